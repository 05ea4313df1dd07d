/*
 * Repairs a UTF-8 string, then copies it sequence by sequence while counting the UTF-16 units each
 * would take.
 */
#include "platform/top_windows.hpp"

#include "common/json/utf8.hpp"

namespace quenda::platform {

std::string cut_window_title(std::string_view utf8) {
  constexpr std::size_t kUnits = 255;
  const std::string valid = json::sanitize_utf8(utf8);
  std::string cut;
  std::size_t units = 0;
  const auto* at = reinterpret_cast<const unsigned char*>(valid.data());
  const auto* end = at + valid.size();
  while (at < end && units < kUnits) {
    std::size_t subpart = 0;
    const std::size_t length = json::utf8_sequence(at, end, subpart);
    // At 254 units a four-byte sequence would reach 256, so the replacement takes the last unit;
    // shorter sequences still fit.
    if (length == 4 && units + 2 > kUnits) {
      cut += "\xEF\xBF\xBD";  // the high surrogate alone
      break;
    }
    cut.append(reinterpret_cast<const char*>(at), length);
    units += length == 4 ? 2 : 1;
    at += length;
  }
  return cut;
}

}  // namespace quenda::platform
