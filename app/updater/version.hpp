#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenda::updater {

// A semantic version: major.minor.patch, then optional "-pre.release" and "+build" parts.
struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;
  std::vector<std::string> build;
};

// Nothing when the text is not a semantic version (a leading "v" included).
std::optional<SemanticVersion> parse_version(std::string_view text);

// Precedence, then build metadata when all else is equal (no build part counts lowest).
int compare_versions(const SemanticVersion& a, const SemanticVersion& b);

// Whether `candidate` is a newer version than `running`; a text that does not parse never is.
bool is_newer_version(std::string_view candidate, std::string_view running);

}  // namespace quenda::updater
