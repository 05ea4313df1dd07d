/*
 * Decodes UTF-8 strictly, one character at a time, and builds trimming and the blank test on that.
 * Malformed bytes decode to U+FFFD, which is not white space, so trimming stops at them and keeps
 * them. The case-blind comparison works on bytes and decodes nothing.
 */
#include "app/settings/text.hpp"

namespace quenda::records {

namespace {
constexpr char32_t kNotUtf8 = 0xFFFD;
}  // namespace

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Needs pos < text.size(), since the first byte is read unchecked. Every path advances pos by at
// least one, so loops over a text end.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  std::size_t length = 0;
  char32_t value = 0;
  if (lead < 0x80) {
    pos += 1;
    return lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
  }
  // Length is still 0 for stray continuation bytes and for leads such as C0 or F5 that start no
  // valid sequence.
  if (length == 0 || pos + length > text.size()) {
    pos += 1;
    return kNotUtf8;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[pos + i]);
    if ((next & 0xC0) != 0x80) {
      pos += 1;
      return kNotUtf8;
    }
    value = (value << 6) | (next & 0x3F);
  }
  // E0 80 AF gives 0x2F, below 0x800, so it is refused as overlong.
  const bool overlong = (length == 3 && value < 0x800) || (length == 4 && value < 0x10000);
  const bool out_of_range = value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF);
  if (overlong || out_of_range) {
    pos += 1;
    return kNotUtf8;
  }
  pos += length;
  return value;
}

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_unicode_space(next_code_point(text, next))) break;
    begin = next;
  }
  // Moves only past non-space characters: for "a b  " it ends at 3, keeping the inner space. The
  // result points into the caller's text.
  std::size_t end = begin;
  std::size_t pos = begin;
  while (pos < text.size()) {
    const bool space = is_unicode_space(next_code_point(text, pos));
    if (!space) end = pos;
  }
  return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) {
  return trim_unicode_space(text).empty();
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

}  // namespace quenda::records
