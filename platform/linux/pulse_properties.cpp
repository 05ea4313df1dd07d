/*
 * Turns the process id text in a client's property list into a number.
 */
#include "platform/linux/pulse_properties.hpp"

#include <charconv>
#include <string_view>

namespace quenda::platform::pulse {

std::uint32_t process_id(const pa_proplist* properties) {
  const char* text = pa_proplist_gets(properties, PA_PROP_APPLICATION_PROCESS_ID);
  if (text == nullptr) return 0;
  std::string_view digits(text);
  std::uint32_t pid = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  // Parsing must reach the end of the text, so "123abc" gives 0, not 123.
  return error == std::errc() && end == digits.data() + digits.size() ? pid : 0;
}

}  // namespace quenda::platform::pulse
