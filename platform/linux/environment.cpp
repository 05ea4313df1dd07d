/*
 * Answers questions about environment variables and the user's folders by the XDG rules. Settings
 * and data come from their variable or from a default below the home folder. Videos, pictures and
 * documents are looked up in user-dirs.dirs inside the settings folder, with a default below home
 * as well. Nothing is cached, so each call sees the current variables and file.
 */
#include "platform/environment.hpp"

#include <glib.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace quenda::platform {
namespace {

namespace fs = std::filesystem;

// XDG variables hold absolute paths; an empty or relative value is ignored.
std::optional<fs::path> absolute_path(std::optional<std::string> value) {
  if (!value || value->empty() || value->front() != '/') return std::nullopt;
  return fs::path(*value);
}

// One value of user-dirs.dirs: "$HOME/rest" or "/absolute", with shell backslash escapes.
std::optional<fs::path> user_dir_value(std::string_view quoted, const fs::path& home) {
  std::string text;
  for (size_t i = 0; i < quoted.size(); ++i) {
    // The backslash is dropped and the character after it kept; a lone backslash at the very end
    // stays.
    if (quoted[i] == '\\' && i + 1 < quoted.size()) ++i;
    text += quoted[i];
  }
  constexpr std::string_view home_prefix = "$HOME";
  if (text.starts_with(home_prefix)) {
    std::string_view rest = std::string_view(text).substr(home_prefix.size());
    if (rest.empty()) return home;
    // Refuses names that merely begin like the prefix, such as "$HOMEWORK/x".
    if (rest.front() != '/') return std::nullopt;
    // The slash is cut off because appending an absolute path would replace home instead of
    // extending it. With home "/home/u", "$HOME/Clips" gives "/home/u/Clips".
    return home / rest.substr(1);
  }
  if (text.empty() || text.front() != '/') return std::nullopt;
  return fs::path(text);
}

// Looks KEY="value" up in a user-dirs.dirs file, written to be sourced by a shell.
std::optional<fs::path> user_dir_entry(const fs::path& file, std::string_view key,
                                       const fs::path& home) {
  std::ifstream in(file);
  std::optional<fs::path> found;
  for (std::string line; std::getline(in, line);) {
    std::string_view rest = line;
    // On a blank line the search returns npos, and removing more than the view holds is undefined,
    // hence the cap at its size.
    rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
    if (!rest.starts_with(key)) continue;
    rest.remove_prefix(key.size());
    rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
    // Also passes over longer keys that start with the wanted one.
    if (!rest.starts_with("=")) continue;
    rest.remove_prefix(1);
    rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
    size_t close = rest.rfind('"');
    // A closing position of 0 means the opening quote was the only one found, so the value is
    // unterminated.
    if (!rest.starts_with("\"") || close == 0) continue;
    // A later assignment wins, as it does when the shell sources the file.
    if (auto value = user_dir_value(rest.substr(1, close - 1), home)) found = value;
  }
  return found;
}

class LinuxEnvironment final : public Environment {
 public:
  std::optional<std::string> variable(std::string_view name) const override {
    const char* value = std::getenv(std::string(name).c_str());
    // A value that isn't valid UTF-8 counts as unset here, although has_variable still reports it.
    if (value == nullptr || !g_utf8_validate(value, -1, nullptr)) return std::nullopt;
    return std::string(value);
  }

  // True for an empty value too.
  bool has_variable(std::string_view name) const override {
    return std::getenv(std::string(name).c_str()) != nullptr;
  }

  std::optional<fs::path> folder(KnownFolder which) const override {
    switch (which) {
      case KnownFolder::settings:
        return home_based("XDG_CONFIG_HOME", ".config");
      case KnownFolder::data:
        return home_based("XDG_DATA_HOME", ".local/share");
      case KnownFolder::profile:
        return home();
      case KnownFolder::videos:
        return user_dir("XDG_VIDEOS_DIR", "Videos");
      case KnownFolder::pictures:
        return user_dir("XDG_PICTURES_DIR", "Pictures");
      case KnownFolder::documents:
        return user_dir("XDG_DOCUMENTS_DIR", "Documents");
      case KnownFolder::runtime:
        return absolute_path(variable("XDG_RUNTIME_DIR"));
    }
    // Reached only by a value outside the cases above.
    return std::nullopt;
  }

 private:
  std::optional<fs::path> home() const { return absolute_path(variable("HOME")); }

  std::optional<fs::path> home_based(std::string_view name, std::string_view below_home) const {
    if (auto set = absolute_path(variable(name))) return set;
    if (auto base = home()) return *base / below_home;
    return std::nullopt;
  }

  // Home is required even when the file holds an absolute path. A missing or unreadable file
  // yields no lines, so it leads to the default like a missing key does.
  std::optional<fs::path> user_dir(std::string_view key, std::string_view below_home) const {
    auto base = home();
    if (!base) return std::nullopt;
    if (auto settings = folder(KnownFolder::settings)) {
      if (auto entry = user_dir_entry(*settings / "user-dirs.dirs", key, *base)) return entry;
    }
    return *base / below_home;
  }
};

}  // namespace

Environment& real_environment() {
  static LinuxEnvironment environment;
  return environment;
}

}  // namespace quenda::platform
