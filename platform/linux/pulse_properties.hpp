#pragma once

// What the properties of a PulseAudio stream say, for the platform and the capture engine alike.

#include <pulse/proplist.h>

#include <cstdint>

namespace quenda::platform::pulse {

// The process a stream's client names as its own; 0 when it names none or not as a number.
std::uint32_t process_id(const pa_proplist* properties);

}  // namespace quenda::platform::pulse
