#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace quenda::updater {

// Bytes from hexadecimal digits of either case; the reason names an odd length or the first
// character that is not a digit.
Result<std::string> decode_hex(std::string_view digits);
std::string encode_hex(std::string_view bytes);

// A manifest path's components, split on "/" and on "\", empty ones dropped.
std::vector<std::string> path_components(std::string_view path);

// The path as a relative path of ordinary names: refused ("unsafe path in manifest: {}") when
// empty, rooted, with a drive prefix, or with a "." or ".." component.
Result<std::filesystem::path> safe_relative_path(std::string_view path);

// Accepted only as exactly one ordinary name (a version folder, an object name).
Result<std::string> safe_name(std::string_view name);

// 64 hexadecimal digits of either case, as a file's SHA-256 must be written.
bool is_sha256_text(std::string_view text);

// Compares hexadecimal texts ignoring the case of ASCII letters.
bool same_digest(std::string_view a, std::string_view b);

}  // namespace quenda::updater
