#pragma once

#include "platform/uninstall_entry.hpp"

namespace quenda::platform::fake {

// An entry in memory: its location, version and size as last written.
class FakeUninstallEntry final : public UninstallEntry {
 public:
  std::optional<std::string> location;
  std::string display_version = "1.2.1";
  std::uint32_t estimated_size = 0;
  int writes = 0;

  std::optional<std::string> install_location() override { return location; }
  Result<void> set_version_and_size(const std::string& version, std::uint32_t size_kb) override {
    display_version = version;
    estimated_size = size_kb;
    ++writes;
    return {};
  }
};

}  // namespace quenda::platform::fake
