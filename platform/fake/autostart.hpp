/*
 * Keeps autostart entries in one map from name to full command line. A test plants an entry raw
 * through set(), or the caller builds one through write(); command(), has() and remove() then work
 * on that same map. A scripted open failure affects open() alone.
 */
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/autostart.hpp"

namespace quenda::platform::fake {

// Entries held in memory, the command as the Windows Run value would hold it; open() fails as
// scripted.
class FakeAutostart final : public AutostartEntries {
 public:
  void fail_open(Error error) { open_failure_ = std::move(error); }
  void set(const std::string& name, std::string command) { entries_[name] = std::move(command); }
  bool has(const std::string& name) const { return entries_.contains(name); }

  Result<void> open() override {
    // Returns a copy, so the failure stays in force for later opens too.
    if (open_failure_) return *open_failure_;
    return {};
  }
  std::optional<std::string> command(const std::string& name) override {
    auto found = entries_.find(name);
    if (found == entries_.end()) return std::nullopt;
    return found->second;
  }
  Result<void> write(const std::string& name, const std::filesystem::path& program,
                     const std::string& argument) override {
    // Only the program is quoted: C:\q.exe with --tray is stored as "C:\q.exe" --tray.
    entries_[name] = "\"" + program.string() + "\" " + argument;
    return {};
  }
  void remove(const std::string& name) override { entries_.erase(name); }

 private:
  std::optional<Error> open_failure_;
  std::map<std::string, std::string> entries_;
};

}  // namespace quenda::platform::fake
