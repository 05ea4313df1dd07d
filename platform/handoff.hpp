#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace quenda::platform {

// A program started to outlive this one: in a session of its own, standard streams on the null
// device, no descriptor of this process, no death signal.
struct DetachedStart {
  std::filesystem::path program;
  std::vector<std::string> arguments;
  std::filesystem::path working_folder;
};

// Hands work over from one process to the next, as an update does.
class ProcessHandoff {
 public:
  virtual ~ProcessHandoff() = default;
  // Fails with the system's reason when the program cannot be started; nobody waits for it.
  virtual Result<void> start_detached(const DetachedStart& start) = 0;
  // Returns when the process has ended, at once when it does not exist, or when the limit
  // passes first.
  virtual void wait_for_process(std::uint32_t id, std::chrono::milliseconds limit) = 0;
};

ProcessHandoff& real_process_handoff();

}  // namespace quenda::platform
