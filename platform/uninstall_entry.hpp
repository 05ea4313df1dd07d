#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/error.hpp"

namespace quenda::platform {

// The per-user entry that lists the installed program with its version and size.
class UninstallEntry {
 public:
  virtual ~UninstallEntry() = default;
  // The install folder the entry names, as it wrote it; nothing when there is no entry.
  virtual std::optional<std::string> install_location() = 0;
  virtual Result<void> set_version_and_size(const std::string& version, std::uint32_t size_kb) = 0;
};

// The desktop keeps no such entry on Linux: there is never one, and nothing is written.
UninstallEntry& real_uninstall_entry();

}  // namespace quenda::platform
