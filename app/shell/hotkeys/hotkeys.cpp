/*
 * Binds the rows of the shared action table to global shortcuts and opens the launcher over a
 * still picture of the display nearest the pointer. register_hotkeys gives each shortcut a
 * callback into on_hotkey, which runs a press through the action table and reports a release for
 * the launcher alone. launcher_press has the JPEG stored in the mutex-guarded frame slot before it
 * sends the open event, so a page that asks for the frame on that event finds the new one.
 */
#include "app/shell/hotkeys/hotkeys.hpp"

#include <chrono>
#include <vector>

#include "app/bridge/events.hpp"
#include "app/replay/replay_state.hpp"
#include "app/shell/hotkeys/actions.hpp"
#include "app/shell/overlays/overlays.hpp"

namespace quenda::app {
namespace {

constexpr int kLauncherJpegQuality = 78;

std::uint64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before 1970 gives a negative count, which the cast would turn into a huge stamp,
  // so it becomes 0.
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

platform::ScreenPoint pointer(DesktopServices& desktop) {
  return desktop.screen.cursor().value_or(platform::ScreenPoint{0, 0});
}

}  // namespace

std::optional<std::string> register_hotkeys(App& app) {
  DesktopServices* desktop = app.desktop();
  if (!desktop) return std::nullopt;  // a program without a desktop has no hotkeys
  records::Settings settings = app.state().settings();
  platform::GlobalShortcuts* shortcuts = desktop->shortcuts;
  // Runs before the loop because keys still held from an earlier call would clash with their own
  // new registration.
  if (shortcuts) shortcuts->unregister_all();
  std::vector<std::string> errors;
  for (const Action& action : actions()) {
    // A null id marks a row that other surfaces offer but that has no hotkey.
    if (!action.hotkey.id) continue;
    const std::string& text = settings.*action.hotkey.key;
    auto hotkey = platform::parse_hotkey(text);
    if (!hotkey) {
      errors.push_back(text + " is not a valid hotkey");
      continue;
    }
    if (!shortcuts) {
      errors.push_back(text + " is already used by another application (no global hotkeys here)");
      continue;
    }
    // The callback holds app by reference, so app must outlive the registrations; the id is copied
    // into a string the callback owns.
    auto registered = shortcuts->register_shortcut(
        *hotkey, [&app, id = std::string(action.hotkey.id)](const platform::ShortcutEvent& event) {
          on_hotkey(app, id, event);
        });
    if (!registered)
      errors.push_back(text + " is already used by another application (" +
                       registered.error().text() + ")");
  }
  if (errors.empty()) return std::nullopt;
  std::string joined = errors.front();
  for (std::size_t i = 1; i < errors.size(); ++i)
    joined += "; " + errors[i];
  return joined;
}

void on_hotkey(App& app, const std::string& action_id, const platform::ShortcutEvent& event) {
  if (event.state == platform::ShortcutState::released) {
    // The hold is the keyboard's: the page learns of the release later than it happened.
    if (action_id == "launcher") {
      app.emit_to("launcher", events::launcher_release,
                  value_reply(json::Object{{"heldMs", event.held.count()}}));
    }
    return;
  }
  if (const Action* action = find_action(ActionSurface::hotkey, action_id))
    run_on_main(app, *action);
}

LauncherCapture capture_launcher_frame(App& app) {
  LauncherCapture capture;
  DesktopServices* desktop = app.desktop();
  std::string picture;
  if (desktop) {
    auto display = platform::display_nearest(desktop->monitors.list(), pointer(*desktop));
    if (display) {
      capture.display = display->rect;
      if (auto image = desktop->screen.half_size(display->rect);
          image && image->width > 0 && image->height > 0) {
        auto jpeg = platform::encode_jpeg(*image, kLauncherJpegQuality);
        if (jpeg) picture = std::move(jpeg).value();
      }
    }
  }
  {
    // Stored even when empty, so a failed grab replaces the previous picture instead of leaving it
    // to be served. The lock covers the move alone, not the slower grab and encoding.
    std::lock_guard lock(app.slots().launcher_frame_mutex);
    app.slots().launcher_frame = std::move(picture);
  }
  capture.stamp_ms = now_ms();
  return capture;
}

std::string launcher_frame(App& app) {
  std::lock_guard lock(app.slots().launcher_frame_mutex);
  return app.slots().launcher_frame;
}

void launcher_press(App& app) {
  auto& shell = app.shell();
  const std::string label = "launcher";
  if (!shell.has_window(label)) return;
  if (shell.is_visible(label)) {
    // The page is asked to close; the window is not hidden here.
    app.emit_to(label, events::launcher_close, null_reply());
    return;
  }
  // Grabbed while the launcher is still hidden, so it does not appear in its own picture.
  LauncherCapture capture = capture_launcher_frame(app);
  const platform::ScreenRect& display = capture.display;
  (void)shell.move(label, display.x, display.y);
  (void)shell.resize(label, static_cast<int>(display.width), static_cast<int>(display.height));
  platform::ScreenPoint cursor{0, 0};
  if (DesktopServices* desktop = app.desktop()) cursor = pointer(*desktop);
  CaptureApp* capture_app = app.capture();
  // The cursor is sent relative to the display's corner, since the window is moved there, and the
  // subtraction is done in 64 bits. Without a capture app, "replay" is null.
  json::Value payload = json::Object{
      {"cursor", json::Object{{"x", static_cast<std::int64_t>(cursor.x) - display.x},
                              {"y", static_cast<std::int64_t>(cursor.y) - display.y}}},
      {"frame", capture.stamp_ms},
      {"replay", capture_app ? replay_state_json(capture_app->replay()) : json::Value()},
      {"size", json::Object{{"h", display.height}, {"w", display.width}}},
      {"style", app.state().settings().launcher_style}};
  app.emit_to(label, events::launcher_open, value_reply(payload));
  (void)shell.show(label);
  (void)shell.focus(label);
}

}  // namespace quenda::app
