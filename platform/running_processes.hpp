#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quenda::platform {

struct RunningProcess {
  uint32_t pid = 0;
  std::string path;  // full path of its executable, case kept

  friend bool operator==(const RunningProcess&, const RunningProcess&) = default;
};

// The processes of the machine.
class RunningProcesses {
 public:
  virtual ~RunningProcesses() = default;
  // Every process whose executable can be read; empty when the list cannot be read.
  virtual std::vector<RunningProcess> list() = 0;
  // The full path of a process's executable; empty when it cannot be read.
  virtual std::string executable_path(uint32_t pid) = 0;
  // The command line a process runs, the program first; empty when it cannot be read.
  virtual std::vector<std::string> command_line(uint32_t pid) = 0;
  // The processes `pid` started that have not been reaped; empty when they cannot be read.
  virtual std::vector<uint32_t> children(uint32_t pid) = 0;
};

// The machine's real processes.
RunningProcesses& running_processes();

}  // namespace quenda::platform
