#pragma once

#include <algorithm>

#include "platform/running_processes.hpp"

namespace quenda::platform::fake {

// A process table a test writes; `fail` answers as a table that cannot be read.
class FakeRunningProcesses final : public RunningProcesses {
 public:
  std::vector<RunningProcess> processes;
  bool fail = false;

  std::vector<RunningProcess> list() override {
    if (fail) return {};
    return processes;
  }

  std::string executable_path(uint32_t pid) override {
    if (fail) return {};
    auto found = std::find_if(processes.begin(), processes.end(),
                              [&](const RunningProcess& process) { return process.pid == pid; });
    return found != processes.end() ? found->path : std::string();
  }
};

}  // namespace quenda::platform::fake
