#pragma once

#include "app/shell/desktop.hpp"
#include "platform/global_shortcuts.hpp"

namespace quenda::app {

// The machine's own monitors, windows, screen, tray and sound, for the programs that show real
// windows; `shortcuts` may be null. Lives as long as the process.
DesktopServices* make_real_desktop(platform::GlobalShortcuts* shortcuts);

}  // namespace quenda::app
