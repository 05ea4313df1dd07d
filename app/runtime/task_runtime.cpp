#include "app/runtime/task_runtime.hpp"

#include <pthread.h>

#include <chrono>
#include <exception>

#include "common/log.hpp"

namespace quenda::app {

namespace {

constexpr auto kIdleEnd = std::chrono::seconds(10);

// A job that throws ends itself, never the program.
void run_job(const std::string& pool, const std::function<void()>& job) {
  try {
    job();
  } catch (const std::exception& failure) {
    log::error("A job of " + pool + " failed: " + failure.what());
  } catch (...) {
    log::error("A job of " + pool + " failed with an exception that is not an error");
  }
}

}  // namespace

ThreadPool::ThreadPool(std::string name, std::size_t resident, std::size_t limit)
    : name_(std::move(name)), resident_(resident), limit_(limit < 1 ? 1 : limit) {}

ThreadPool::~ThreadPool() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    threads.swap(threads_);
  }
  wake_.notify_all();
  for (auto& thread : threads)
    thread.join();
}

void ThreadPool::submit(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    if (idle_ < jobs_.size() && live_ < limit_) {
      ++live_;
      threads_.emplace_back([this] { work(); });
    }
  }
  wake_.notify_one();
}

void ThreadPool::wait_until_idle() {
  std::unique_lock lock(mutex_);
  while (!jobs_.empty() || idle_ < live_) {
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    lock.lock();
  }
}

std::size_t ThreadPool::threads() {
  std::lock_guard lock(mutex_);
  return live_;
}

void ThreadPool::work() {
  pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    bool woke = wake_.wait_for(lock, kIdleEnd, [this] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (jobs_.empty() && (stopping_ || (!woke && live_ > resident_))) break;
    if (jobs_.empty()) continue;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    run_job(name_, job);
    job = nullptr;
    lock.lock();
  }
  --live_;
  // A thread that ends on its own leaves its std::thread to be joined by the destructor; detach
  // it here instead, since nothing else will.
  if (!stopping_) {
    for (auto it = threads_.begin(); it != threads_.end(); ++it) {
      if (it->get_id() == std::this_thread::get_id()) {
        it->detach();
        threads_.erase(it);
        break;
      }
    }
  }
}

TaskRuntime::TaskRuntime()
    : tasks_("quenda: task", 4, 256), blocking_("quenda: blocking", 0, 512) {}

void TaskRuntime::wait_until_idle() {
  // A task may queue blocking work and the other way round: the tasks are looked at again last.
  tasks_.wait_until_idle();
  blocking_.wait_until_idle();
  tasks_.wait_until_idle();
}

}  // namespace quenda::app
