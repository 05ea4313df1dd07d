#pragma once

// A loaded machine for the tests and benchmarks: busy loops at normal priority, as a game and a
// build beside it make.

#include <sched.h>

#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace quenda {

// `per_core` busy loops on each of the cores (by default those this process may run on), each
// held to its core, until dropped.
class BusyLoops {
 public:
  explicit BusyLoops(int per_core = 1) : BusyLoops(allowed_cores(), per_core) {}

  BusyLoops(const cpu_set_t& cores, int per_core) {
    for (int core = 0; core < CPU_SETSIZE; ++core) {
      if (!CPU_ISSET(core, &cores)) continue;
      ++cores_;
      for (int loop = 0; loop < per_core; ++loop)
        threads_.emplace_back([this, core] { spin_on(core); });
    }
  }

  BusyLoops(const BusyLoops&) = delete;
  BusyLoops& operator=(const BusyLoops&) = delete;

  ~BusyLoops() {
    stop_.store(true);
    for (auto& thread : threads_)
      thread.join();
  }

  std::size_t cores() const { return cores_; }

 private:
  static cpu_set_t allowed_cores() {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    sched_getaffinity(0, sizeof cores, &cores);
    return cores;
  }

  void spin_on(int core) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(core, &one);
    sched_setaffinity(0, sizeof one, &one);
    volatile double sink = 1.0;
    while (!stop_.load(std::memory_order_relaxed))
      sink = sink * 1.0000001 + 1e-9;
  }

  std::atomic<bool> stop_{false};
  std::size_t cores_ = 0;
  std::vector<std::thread> threads_;
};

}  // namespace quenda
