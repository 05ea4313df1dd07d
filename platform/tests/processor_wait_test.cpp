#include "platform/processor_wait.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <atomic>
#include <thread>

namespace quenda::platform {
namespace {

TEST(ProcessorWait, ThreadsInBothReadingsCountAndOnesThatRanNothingGiveNone) {
  struct Case {
    ProcessorTimes before, after;
    std::optional<double> expected;
  };
  const Case cases[] = {
      {{{1, {100, 50}}}, {{1, {300, 450}}}, 2.0},
      // Thread 2 began after the first reading and thread 3 ended before the second.
      {{{1, {0, 0}}, {3, {0, 0}}}, {{1, {100, 100}}, {2, {900, 0}}}, 1.0},
      // Thread 4's id was taken again by a thread that has run less.
      {{{1, {0, 0}}, {4, {900, 900}}}, {{1, {100, 300}}, {4, {10, 0}}}, 3.0},
      {{{1, {100, 50}}}, {{1, {100, 80}}}, std::nullopt},
      {{}, {}, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(waiting_per_running(c.before, c.after), c.expected);
}

double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Two threads that spin on one processor: each is ready while the other runs, so that they wait
// at least about as long as they run, whatever else the machine does.
TEST(ProcessorWait, ThreadsSharingOneProcessorWaitAsLongAsTheyRun) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  int processor = 0;
  while (!CPU_ISSET(processor, &allowed))
    ++processor;
  std::atomic<bool> started{false};
  std::atomic<int> halfway{0};
  auto spin = [&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(processor, &one);
    pthread_setaffinity_np(pthread_self(), sizeof one, &one);
    while (!started)
      std::this_thread::yield();
    const double start = thread_cpu_seconds();
    while (thread_cpu_seconds() < start + 0.15) {
    }
    ++halfway;
    while (thread_cpu_seconds() < start + 0.3) {
    }
  };
  std::thread first(spin), second(spin);
  ProcessorTimes before = processor_times();
  started = true;
  // Read while both still exist: a thread that ended takes its times with it.
  while (halfway < 2)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ProcessorTimes after = processor_times();
  first.join();
  second.join();
  ASSERT_FALSE(after.empty()) << "the kernel keeps no schedstat";
  std::optional<double> waiting = waiting_per_running(before, after);
  ASSERT_TRUE(waiting);
  EXPECT_GT(*waiting, 0.5);
}

}  // namespace
}  // namespace quenda::platform
