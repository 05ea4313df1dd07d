/*
 * Turns text from an update manifest into values the updater can use: bytes from hexadecimal
 * digits, and relative paths or single names free of "." and ".." steps. The path checks share one
 * splitting routine that treats "/" and "\" alike, so a path is judged the same whichever
 * separator it uses.
 */
#include "app/updater/manifest_checks.hpp"

#include <algorithm>

#include "app/settings/text.hpp"

namespace quenda::updater {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

Error unsafe(std::string_view path) {
  return Error("unsafe path in manifest: " + std::string(path));
}

}  // namespace

Result<std::string> decode_hex(std::string_view digits) {
  // Characters are checked before the length, so "1g3" is reported for the "g" at position 1 and
  // not for its odd length.
  for (std::size_t at = 0; at < digits.size(); ++at) {
    if (hex_value(digits[at]) < 0)
      return Error("Invalid character '" + std::string(1, digits[at]) + "' at position " +
                   std::to_string(at));
  }
  if (digits.size() % 2 != 0) return Error("Odd number of digits");
  std::string bytes;
  bytes.reserve(digits.size() / 2);
  // The first digit is the high half: "a7" gives 10 * 16 + 7 = 167.
  for (std::size_t at = 0; at < digits.size(); at += 2)
    bytes.push_back(static_cast<char>(hex_value(digits[at]) * 16 + hex_value(digits[at + 1])));
  return bytes;
}

std::string encode_hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 15]);
  }
  return text;
}

std::vector<std::string> path_components(std::string_view path) {
  std::vector<std::string> components;
  std::size_t start = 0;
  // Runs one step past the last character, so that the end closes a component as a separator does:
  // "a//b" gives "a" and "b".
  for (std::size_t at = 0; at <= path.size(); ++at) {
    if (at < path.size() && !is_separator(path[at])) continue;
    if (at > start) components.emplace_back(path.substr(start, at - start));
    start = at + 1;
  }
  return components;
}

Result<std::filesystem::path> safe_relative_path(std::string_view path) {
  if (path.empty() || is_separator(path.front())) return unsafe(path);
  auto components = path_components(path);
  if (components.empty()) return unsafe(path);
  // "C:x" is relative to the drive's current folder; any colon in the first name is a prefix.
  if (components.front().find(':') != std::string::npos) return unsafe(path);
  std::filesystem::path relative;
  for (const auto& component : components) {
    // A zero byte would cut the name short wherever it is passed on as a C string.
    if (component == "." || component == ".." || component.find('\0') != std::string::npos)
      return unsafe(path);
    relative /= component;
  }
  return relative;
}

Result<std::string> safe_name(std::string_view name) {
  auto relative = safe_relative_path(name);
  if (!relative.ok()) return relative.take_error();
  // Counting components isn't enough: "name/" also splits into just one, so a separator anywhere
  // refuses the name.
  if (path_components(name).size() != 1 || name.find_first_of("/\\") != std::string_view::npos)
    return unsafe(name);
  return std::string(name);
}

bool is_sha256_text(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return hex_value(c) >= 0; });
}

bool same_digest(std::string_view a, std::string_view b) {
  return records::equal_ignoring_ascii_case(a, b);
}

}  // namespace quenda::updater
