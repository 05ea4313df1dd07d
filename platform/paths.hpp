#pragma once

#include <filesystem>
#include <string>

namespace quenda::platform {

// The text by which the platform tells paths apart, for keys and comparisons: on Linux the path
// as given, case-sensitive and with "/" separators.
std::string path_key(const std::filesystem::path& path);

inline bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return path_key(a) == path_key(b);
}

// The running program's own file; empty when the system does not tell it.
std::filesystem::path running_program_path();

// A path as messages show it.
inline std::string quoted(const std::filesystem::path& path) {
  return "\"" + path.string() + "\"";
}

}  // namespace quenda::platform
