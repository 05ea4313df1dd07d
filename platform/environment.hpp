#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quenda::platform {

// The per-user folders the system keeps its files in or offers to the user.
enum class KnownFolder {
  // Per-user settings: $XDG_CONFIG_HOME, else ~/.config.
  settings,
  // Per-user data and caches: $XDG_DATA_HOME, else ~/.local/share.
  data,
  // The user's home folder: $HOME.
  profile,
  // The user's folders from $XDG_CONFIG_HOME/user-dirs.dirs, else ~/Videos and so on.
  videos,
  pictures,
  documents,
  // Per-session runtime files (sockets, locks): $XDG_RUNTIME_DIR.
  runtime,
};

// Environment variables and known folders, read afresh on every call.
class Environment {
 public:
  virtual ~Environment() = default;

  // The variable's value; nothing when it is unset or not valid UTF-8.
  virtual std::optional<std::string> variable(std::string_view name) const = 0;
  // Whether the variable is set at all, whatever its value.
  virtual bool has_variable(std::string_view name) const = 0;
  // The folder's absolute path; nothing when the environment does not tell it.
  virtual std::optional<std::filesystem::path> folder(KnownFolder which) const = 0;
};

// The process's own environment.
Environment& real_environment();

// The folder named for the program under a known folder; "Quenda" under the working folder
// when the known folder cannot be told.
std::filesystem::path program_folder(const Environment& environment, KnownFolder base);

// Where the settings files live: $XDG_CONFIG_HOME/Quenda. Not created here.
inline std::filesystem::path settings_folder(const Environment& environment) {
  return program_folder(environment, KnownFolder::settings);
}

// Where the per-user data files live: $XDG_DATA_HOME/Quenda. Not created here.
inline std::filesystem::path data_folder(const Environment& environment) {
  return program_folder(environment, KnownFolder::data);
}

}  // namespace quenda::platform
