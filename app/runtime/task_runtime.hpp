#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace quenda::app {

// Threads that run queued jobs. A job may block (on a lock, a child process, another job's
// result): when no thread is idle a new one is started, up to a limit, so a blocked job never
// keeps a queued one from starting while the limit is not reached. Threads above the resident
// count end after a while without work.
class ThreadPool {
 public:
  ThreadPool(std::string name, std::size_t resident, std::size_t limit);
  ~ThreadPool();  // lets queued jobs finish, then joins every thread
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void submit(std::function<void()> job);
  std::size_t threads();
  // Returns once no job is queued or running, also those that running jobs queue.
  void wait_until_idle();

 private:
  void work();

  std::string name_;
  std::size_t resident_;
  std::size_t limit_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  std::size_t live_ = 0;
  bool stopping_ = false;
};

// The task runtime of the main program: command bodies and start-up jobs run as tasks; blocking
// work (media jobs, installers) goes to a pool of its own so it cannot starve the tasks.
class TaskRuntime {
 public:
  TaskRuntime();

  // Starts a task; nothing waits for it.
  void spawn(std::function<void()> task) { tasks_.submit(std::move(task)); }

  // Returns once no task or blocking job is queued or running: what a job holds by reference
  // may then be destroyed.
  void wait_until_idle();

  // Runs blocking work on the blocking pool; the caller may wait for the result.
  template <class F>
  auto spawn_blocking(F work) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto job = std::make_shared<std::packaged_task<R()>>(std::move(work));
    auto result = job->get_future();
    blocking_.submit([job] { (*job)(); });
    return result;
  }

 private:
  ThreadPool tasks_;
  ThreadPool blocking_;
};

}  // namespace quenda::app
