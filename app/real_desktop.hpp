#pragma once

#include "app/shell/desktop.hpp"
#include "platform/webview.hpp"

namespace quenda::app {

// The machine's own monitors, windows, screen, tray, sound and global hotkeys (their events run
// on the shell's main thread), for the programs that show real windows. Lives as long as the
// process.
DesktopServices* make_real_desktop(platform::WebViewShell& shell);

}  // namespace quenda::app
