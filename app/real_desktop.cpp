/*
 * Gathers the platform's desktop services into one heap object for the app; the shell passed in
 * must outlive it, because the shortcut callback posts through a reference to that shell.
 */
#include "app/real_desktop.hpp"

#include "common/log.hpp"
#include "platform/audio_devices.hpp"
#include "platform/display_power.hpp"
#include "platform/file_manager.hpp"
#include "platform/foreground_window.hpp"
#include "platform/global_shortcuts.hpp"
#include "platform/monitors.hpp"
#include "platform/screen_grab.hpp"
#include "platform/tray.hpp"
#include "platform/work_area.hpp"

namespace quenda::app {

DesktopServices* make_real_desktop(platform::WebViewShell& shell) {
  auto shortcuts = platform::make_global_shortcuts(
      [&shell](std::function<void()> work) { shell.post(std::move(work)); });
  // Missing hotkeys are not fatal: the failure is logged and the last service below is null, so
  // its users must test it. On success release() hands the shortcuts over to the plain pointer.
  if (!shortcuts.ok()) log::warning("No global hotkeys: " + shortcuts.error().text());
  return new DesktopServices{platform::monitors(),
                             platform::foreground_windows(),
                             platform::real_work_areas(),
                             platform::real_screen_grab(),
                             platform::real_display_power(),
                             platform::real_tray(),
                             platform::real_file_manager(),
                             platform::audio_devices(),
                             shortcuts.ok() ? shortcuts.value().release() : nullptr};
}

}  // namespace quenda::app
