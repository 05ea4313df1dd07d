/*
 * Walks over bytes one UTF-8 sequence at a time. Both string functions share one decoder: the
 * repair copies good sequences and replaces bad ones, and the check stops at the first bad one.
 */
#include "common/json/utf8.hpp"

namespace quenda::json {

// Reads the lead byte at once, so at must be before end.
std::size_t utf8_sequence(const unsigned char* at, const unsigned char* end, std::size_t& subpart) {
  unsigned char lead = *at;
  subpart = 1;
  if (lead < 0x80) return 1;
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
  } else {
    // Continuation bytes, C0, C1 and F5 to FF can never start a sequence.
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (at + i >= end) return 0;
    unsigned char next = at[i];
    if (next < low || next > high) return 0;
    // Only the second byte has a narrowed range; later ones take 80 to BF.
    low = 0x80;
    high = 0xBF;
    // Counts the bytes accepted so far: for E2 82 x it is 2 when x fails.
    subpart = i + 1;
  }
  return length;
}

std::string sanitize_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  auto* at = reinterpret_cast<const unsigned char*>(text.data());
  auto* end = at + text.size();
  while (at < end) {
    std::size_t subpart;
    std::size_t length = utf8_sequence(at, end, subpart);
    if (length > 0) {
      out.append(reinterpret_cast<const char*>(at), length);
      at += length;
    } else {
      out += "\xEF\xBF\xBD";
      at += subpart;
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view text) {
  auto* at = reinterpret_cast<const unsigned char*>(text.data());
  auto* end = at + text.size();
  while (at < end) {
    std::size_t subpart;
    std::size_t length = utf8_sequence(at, end, subpart);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

}  // namespace quenda::json
