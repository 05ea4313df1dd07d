#pragma once

// The ten global hotkeys and the launcher press.

#include <cstdint>
#include <optional>
#include <string>

#include "app/shell/app.hpp"
#include "platform/global_shortcuts.hpp"

namespace quenda::app {

// Registers the ten hotkeys of the current settings again; the failures joined by "; ", or
// nothing when all ten hold.
std::optional<std::string> register_hotkeys(App& app);

void on_hotkey(App& app, const std::string& action_id, const platform::ShortcutEvent& event);

// The launcher hotkey pressed: closes a visible launcher, else opens it over a frozen picture.
void launcher_press(App& app);

// The half-size JPEG of the display under the pointer, into the launcher frame slot; returns
// that display's rectangle and the frame's time stamp.
struct LauncherCapture {
  platform::ScreenRect display;
  std::uint64_t stamp_ms = 0;
};
LauncherCapture capture_launcher_frame(App& app);

// The picture of the last launcher opening (empty when none was made).
std::string launcher_frame(App& app);

}  // namespace quenda::app
