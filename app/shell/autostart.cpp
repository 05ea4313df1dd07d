/*
 * Turns start at login on or off through the platform's autostart entries.
 */
#include "app/shell/autostart.hpp"

#include <filesystem>
#include <system_error>

namespace quenda::app {
namespace {

constexpr char kEntry[] = "Quenda";
constexpr char kLegacyEntry[] = "vornkit";

}  // namespace

Result<void> set_autostart(platform::AutostartEntries& entries, bool enabled) {
  if (auto opened = entries.open(); !opened) return opened;
  // Removed whether switching on or off, because autostart_enabled accepts either entry and a
  // leftover would still read as on.
  entries.remove(kLegacyEntry);
  if (!enabled) {
    entries.remove(kEntry);
    return {};
  }
  std::error_code failed;
  // The link resolves to the running executable's own path.
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", failed);
  if (failed) return Error(failed.message());
  return entries.write(kEntry, program, "--background");
}

bool autostart_enabled(platform::AutostartEntries& entries) {
  return entries.command(kEntry).has_value() || entries.command(kLegacyEntry).has_value();
}

}  // namespace quenda::app
