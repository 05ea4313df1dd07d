/*
 * Parses semantic versions and orders them, which decides whether a release counts as newer than
 * the running program. Parsing peels the text from its end: the build part, then the pre-release,
 * then the three numbers. Comparing goes the other way and stops at the first difference.
 */
#include "app/updater/version.hpp"

#include <algorithm>
#include <charconv>

namespace quenda::updater {
namespace {

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_characters(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

std::optional<std::uint64_t> number(std::string_view text) {
  // "0" is a number, but "01" is refused.
  if (!all_digits(text) || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A value above 64 bits, such as 18446744073709551616, is reported as an error here instead of
  // wrapping to 0.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::vector<std::string>> identifiers(std::string_view text, bool numbers_strict) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = text.find('.', start);
    std::string_view part = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    // An empty part fails, so "1.0.0-" and "1.0.0-a..b" are both refused.
    if (!identifier_characters(part)) return std::nullopt;
    // In strict lists "01" is refused, and so is a number beyond 64 bits; build parts may hold
    // both.
    if (numbers_strict && all_digits(part) && !number(part)) return std::nullopt;
    parts.emplace_back(part);
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// Identifiers of digits compare as numbers and rank below others; others compare as ASCII.
int compare_identifier(const std::string& a, const std::string& b) {
  bool a_number = all_digits(a), b_number = all_digits(b);
  if (a_number && b_number) {
    // Pre-release numbers have no leading zeros, so more digits mean a larger value: "9" ranks
    // below "10", which plain text order would reverse.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  if (a_number != b_number) return a_number ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

int compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t at = 0; at < a.size() && at < b.size(); ++at) {
    if (int order = compare_identifier(a[at], b[at]); order != 0) return order;
  }
  if (a.size() == b.size()) return 0;
  // When all shared parts are equal the longer list wins: "alpha" ranks below "alpha.1".
  return a.size() < b.size() ? -1 : 1;
}

int compare_numbers(std::uint64_t a, std::uint64_t b) {
  return a == b ? 0 : (a < b ? -1 : 1);
}

}  // namespace

std::optional<SemanticVersion> parse_version(std::string_view text) {
  SemanticVersion version;
  // The plus is cut off before the dash is looked for, because a build part may hold dashes:
  // "1.2.3+a-b" has no pre-release.
  std::size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    auto build = identifiers(text.substr(plus + 1), false);
    if (!build) return std::nullopt;
    version.build = std::move(*build);
    text = text.substr(0, plus);
  }
  std::size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    auto pre = identifiers(text.substr(dash + 1), true);
    if (!pre) return std::nullopt;
    version.pre_release = std::move(*pre);
    text = text.substr(0, dash);
  }
  std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
  for (int index = 0; index < 3; ++index) {
    std::size_t dot = text.find('.');
    if ((index < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto value = number(text.substr(0, dot));
    if (!value) return std::nullopt;
    *fields[index] = *value;
    text = index < 2 ? text.substr(dot + 1) : std::string_view();
  }
  return version;
}

int compare_versions(const SemanticVersion& a, const SemanticVersion& b) {
  if (int order = compare_numbers(a.major, b.major); order != 0) return order;
  if (int order = compare_numbers(a.minor, b.minor); order != 0) return order;
  if (int order = compare_numbers(a.patch, b.patch); order != 0) return order;
  // A release outranks its pre-releases.
  if (a.pre_release.empty() != b.pre_release.empty()) return a.pre_release.empty() ? 1 : -1;
  if (int order = compare_lists(a.pre_release, b.pre_release); order != 0) return order;
  // Build parts count too, so "1.3.0+1" is newer than "1.3.0".
  if (a.build.empty() != b.build.empty()) return a.build.empty() ? -1 : 1;
  return compare_lists(a.build, b.build);
}

bool is_newer_version(std::string_view candidate, std::string_view running) {
  auto newer = parse_version(candidate);
  auto current = parse_version(running);
  return newer && current && compare_versions(*newer, *current) > 0;
}

}  // namespace quenda::updater
