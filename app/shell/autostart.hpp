#pragma once

// Whether the program starts when the user logs in: the entry "Quenda", which replaces the
// former "vornkit" one.

#include <string>

#include "common/error.hpp"
#include "platform/autostart.hpp"

namespace quenda::app {

// Fails with the system's sentence when the entry cannot be written.
Result<void> set_autostart(platform::AutostartEntries& entries, bool enabled);
bool autostart_enabled(platform::AutostartEntries& entries);

}  // namespace quenda::app
