/*
 * Changes the case of UTF-8 text through ICU, which works on UTF-16, and strips ASCII white space.
 * Lower-casing handles pure ASCII text directly and converts only the rest.
 */
#include "common/text_case.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace quenda {
namespace {

icu::UnicodeString from_utf8(std::string_view text) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

std::string to_utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

bool is_ascii(std::string_view text) {
  for (char c : text) {
    // Plain char may be signed, in which case bytes from 0x80 up would compare as negative without
    // the cast.
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

std::string lower_case(std::string_view text) {
  // Paths are mostly ASCII: spare them the round trip through UTF-16.
  if (is_ascii(text)) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  return to_utf8(from_utf8(text).toLower(icu::Locale::getRoot()));
}

std::string upper_case(std::string_view text) {
  return to_utf8(from_utf8(text).toUpper(icu::Locale::getRoot()));
}

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string_view trimmed(std::string_view text) {
  // The emptiness test must come first, since front() is undefined on an empty view. The result
  // points into the caller's text and lives no longer than it.
  while (!text.empty() && is_ascii_space(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back()))
    text.remove_suffix(1);
  return text;
}

}  // namespace quenda
