#pragma once

// A loaded machine for the capture tests and benchmarks: busy loops at normal priority, as a
// game, its launcher and a build beside it make.

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace quenda::testing {

// `per_core` busy loops on every core this process may run on; ended when dropped, or with
// this process.
class BusyLoops {
 public:
  explicit BusyLoops(int per_core) {
    cpu_set_t cores;
    sched_getaffinity(0, sizeof cores, &cores);
    for (int loop = 0; loop < CPU_COUNT(&cores) * per_core; ++loop) {
      pid_t pid = fork();
      if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        volatile uint64_t spin = 0;
        for (;;)
          spin = spin + 1;
      }
      if (pid > 0) loops_.push_back(pid);
    }
  }
  BusyLoops(const BusyLoops&) = delete;
  BusyLoops& operator=(const BusyLoops&) = delete;
  ~BusyLoops() {
    for (pid_t pid : loops_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }

 private:
  std::vector<pid_t> loops_;
};

}  // namespace quenda::testing
