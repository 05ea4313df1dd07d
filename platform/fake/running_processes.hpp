/*
 * Answers questions about running processes from plain containers that the test fills in. The list
 * of processes decides what exists: the path, command line and children of a pid are given only
 * while that pid is listed, and setting `fail` makes every query come back empty.
 */
#pragma once

#include <algorithm>
#include <map>

#include "platform/running_processes.hpp"

namespace quenda::platform::fake {

// A process table a test writes; `fail` answers as a table that cannot be read.
class FakeRunningProcesses final : public RunningProcesses {
 public:
  std::vector<RunningProcess> processes;
  std::map<uint32_t, std::vector<std::string>> command_lines;  // by pid, of listed processes
  std::map<uint32_t, std::vector<uint32_t>> children_of;       // by pid, of listed processes
  bool fail = false;

  std::vector<RunningProcess> list() override {
    if (fail) return {};
    return processes;
  }

  std::string executable_path(uint32_t pid) override {
    const RunningProcess* process = find(pid);
    return process != nullptr ? process->path : std::string();
  }

  std::vector<std::string> command_line(uint32_t pid) override {
    auto found = command_lines.find(pid);
    // A command line written for pid 7 stays hidden until a process with pid 7 is listed, so
    // removing the process is enough to make it vanish.
    return find(pid) != nullptr && found != command_lines.end() ? found->second
                                                                : std::vector<std::string>();
  }

  std::vector<uint32_t> children(uint32_t pid) override {
    auto found = children_of.find(pid);
    return find(pid) != nullptr && found != children_of.end() ? found->second
                                                              : std::vector<uint32_t>();
  }

 private:
  // The pointer leads into `processes` and holds only until that vector changes. If a pid is
  // listed twice, the first entry counts.
  const RunningProcess* find(uint32_t pid) const {
    if (fail) return nullptr;
    auto found = std::find_if(processes.begin(), processes.end(),
                              [&](const RunningProcess& process) { return process.pid == pid; });
    return found != processes.end() ? &*found : nullptr;
  }
};

}  // namespace quenda::platform::fake
