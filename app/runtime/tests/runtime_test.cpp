/*
 * Checks the order in which FifoMutex grants its lock, and that ThreadPool and TaskRuntime keep
 * going when jobs block, pile up or throw. The tests force their interleavings through promises
 * and the waiting() count instead of sleeping, so a broken guarantee mostly shows as a hang, not
 * as a failed comparison.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/runtime/fifo_mutex.hpp"
#include "app/runtime/task_runtime.hpp"
#include "common/log.hpp"

namespace quenda::app {
namespace {

// Spins with no time limit, so a condition that never comes true hangs the test.
void wait_until(const std::function<bool()>& condition) {
  while (!condition())
    std::this_thread::yield();
}

TEST(FifoMutex, GrantsTheLockInTheOrderItWasAskedFor) {
  FifoMutex lock;
  lock.lock();
  std::mutex order_mutex;
  std::vector<int> order;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 8; ++i) {
    waiters.emplace_back([&, i] {
      std::lock_guard held(lock);
      std::lock_guard guard(order_mutex);
      order.push_back(i);
    });
    // The next waiter starts only once this one is queued, so arrival order is known.
    wait_until([&] { return lock.waiting() == static_cast<std::uint64_t>(i + 1); });
  }
  EXPECT_FALSE(lock.try_lock());
  lock.unlock();
  for (auto& waiter : waiters)
    waiter.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_TRUE(lock.try_lock());
  lock.unlock();
}

TEST(FifoMutex, TryLockDoesNotJumpTheQueue) {
  FifoMutex lock;
  lock.lock();
  std::thread waiter([&] {
    lock.lock();
    lock.unlock();
  });
  wait_until([&] { return lock.waiting() == 1; });
  lock.unlock();
  waiter.join();
  EXPECT_EQ(lock.waiting(), 0u);
}

TEST(ThreadPool, AJobWaitingForALaterJobDoesNotDeadlock) {
  // The limit leaves room for a second thread. With a limit of 1 the first job would hold the only
  // thread while waiting for a value that the queued job sets.
  ThreadPool pool("test", 1, 8);
  std::promise<int> later;
  std::promise<int> done;
  pool.submit([&] { done.set_value(later.get_future().get() + 1); });
  pool.submit([&] { later.set_value(41); });
  EXPECT_EQ(done.get_future().get(), 42);
}

TEST(ThreadPool, QueuedJobsStillRunAtTheThreadLimit) {
  std::atomic<int> ran = 0;
  {
    // The inner scope matters: the pool's destructor runs the remaining jobs and joins the
    // threads, so the count is final when it is compared with 100.
    ThreadPool pool("test", 0, 2);
    for (int i = 0; i < 100; ++i)
      pool.submit([&] { ++ran; });
    EXPECT_LE(pool.threads(), 2u);
  }
  EXPECT_EQ(ran, 100);
}

TEST(ThreadPool, AJobThatThrowsIsLoggedAndThePoolGoesOn) {
  std::vector<std::string> errors;
  std::mutex errors_mutex;
  log::set_sink([&](const log::Entry& entry) {
    std::lock_guard lock(errors_mutex);
    if (entry.level == log::Level::error) errors.emplace_back(entry.message);
  });
  {
    // One thread runs the jobs in order, so once the third has answered, both failures have been
    // logged.
    ThreadPool pool("test", 1, 1);
    pool.submit([] { throw std::runtime_error("broken job"); });
    pool.submit([] { throw 7; });
    std::promise<int> after;
    pool.submit([&] { after.set_value(1); });
    EXPECT_EQ(after.get_future().get(), 1) << "the thread that ran the failed jobs goes on";
  }
  // The sink above refers to local variables, so it is replaced before they go out of scope.
  log::set_sink(log::line_sink([](std::string_view line) { std::cerr << line << "\n"; }));
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], "A job of test failed: broken job");
  EXPECT_EQ(errors[1], "A job of test failed with an exception that is not an error");
}

TEST(TaskRuntime, BlockingWorkGivesItsResultToTheTask) {
  TaskRuntime runtime;
  std::promise<std::string> outcome;
  // The task blocks on the future while the work runs in the other pool.
  runtime.spawn([&] {
    auto value = runtime.spawn_blocking([] { return std::string("from the blocking pool"); });
    outcome.set_value(value.get());
  });
  EXPECT_EQ(outcome.get_future().get(), "from the blocking pool");
}

}  // namespace
}  // namespace quenda::app
