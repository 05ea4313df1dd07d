/*
 * Stands in where the platform keeps no uninstall entry: no install location is known, and setting
 * version and size succeeds without effect.
 */
#include "platform/uninstall_entry.hpp"

namespace quenda::platform {
namespace {

class NoUninstallEntry final : public UninstallEntry {
 public:
  std::optional<std::string> install_location() override { return std::nullopt; }
  Result<void> set_version_and_size(const std::string&, std::uint32_t) override { return {}; }
};

}  // namespace

UninstallEntry& real_uninstall_entry() {
  static NoUninstallEntry entry;
  return entry;
}

}  // namespace quenda::platform
