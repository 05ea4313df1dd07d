#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/error.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"

namespace quenda::platform {

// The programs the desktop starts when the user logs in, each a named entry with its command.
class AutostartEntries {
 public:
  virtual ~AutostartEntries() = default;
  // Makes the place of the entries ready for writing; fails with the system's sentence.
  virtual Result<void> open() = 0;
  // The entry's command; nothing when the entry is missing or cannot be read as one.
  virtual std::optional<std::string> command(const std::string& name) = 0;
  // Writes the entry, replacing an earlier one: the program quoted, then the argument.
  virtual Result<void> write(const std::string& name, const std::filesystem::path& program,
                             const std::string& argument) = 0;
  // Removes the entry; a missing one is no failure, and nothing is reported.
  virtual void remove(const std::string& name) = 0;
};

// The freedesktop.org autostart folder, $XDG_CONFIG_HOME/autostart: an entry "Name" is the
// desktop entry "name.desktop", written atomically.
class XdgAutostart final : public AutostartEntries {
 public:
  XdgAutostart(const Environment& environment, Files& files)
      : environment_(environment), files_(files) {}

  Result<void> open() override;
  std::optional<std::string> command(const std::string& name) override;
  Result<void> write(const std::string& name, const std::filesystem::path& program,
                     const std::string& argument) override;
  void remove(const std::string& name) override;

 private:
  std::filesystem::path folder() const;
  std::filesystem::path entry(const std::string& name) const;

  const Environment& environment_;
  Files& files_;
};

// The Exec value that runs the program with one argument that needs no quoting: the path in
// double quotes with `"`, `` ` ``, `$` and `\` escaped, "%" doubled, then the desktop entry's
// string escapes.
std::string desktop_exec_value(const std::filesystem::path& program, const std::string& argument);

}  // namespace quenda::platform
