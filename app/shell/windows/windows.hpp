#pragma once

#include <string>
#include <string_view>

#include "app/shell/app.hpp"
#include "common/error.hpp"

namespace quenda::app {

// The eight windows that live for the whole run, built in this order, and the editor.
inline constexpr const char* kStartupWindows[] = {
    "main", "launcher", "hud", "shot", "recframe", "recbar", "indicator", "mic-indicator"};

// Builds the eight start-up windows, "main" first; with show_main, "main" is shown and focused
// before the others are built. Returns the first build error; windows built so far stay.
Result<void> create_windows(App& app, bool show_main);

// "index.html#editor?path=" and the path percent-encoded byte by byte (RFC 3986 unreserved kept).
std::string editor_url(std::string_view clip_path);

// Builds the editor window on a clip; a failure is dropped.
void create_editor_window(App& app, const std::string& clip_path, bool visible);
// Opens a clip in the editor: an existing editor is told by "editor://open" and brought up.
void open_editor_window(App& app, const std::string& clip_path);

void show_main_window(App& app);
void hide_launcher_window(App& app);
void hide_toast_window(App& app);

// The main and editor windows' look: dark, round corners, no border colour, and the translucent
// backdrop unless the user asked for reduced transparency.
void apply_main_window_look(App& app, const std::string& label);
// Overlays let the mouse pass through and stay out of screen capture.
void make_click_through(App& app, const std::string& label);
// Skipped while QUENDA_SHOW_IN_CAPTURE is present (any value, also empty).
void exclude_from_capture(App& app, const std::string& label);

}  // namespace quenda::app
