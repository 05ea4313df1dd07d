/*
 * Places, shows and hides the small windows over the desktop: toasts, the replay and microphone
 * indicators, and the frame and bar around a recorded area. The toast and push functions only post
 * a task to the shell; the posted function then reads the current settings, checks that its window
 * exists, finds the active display and scales logical sizes to pixels. Positions are computed by
 * functions that work on plain rectangles. The microphone indicator also remembers its last
 * placement in the shell slots, under a mutex.
 */
#include "app/shell/overlays/overlays.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "app/bridge/events.hpp"
#include "app/replay/json_members.hpp"
#include "app/replay/replay_state.hpp"
#include "app/shell/windows/windows.hpp"

namespace quenda::app {
namespace {

PixelRect edges_of(const platform::ScreenRect& rect) {
  // Turns origin and size into edges, with right and bottom just past the last pixel: x 1920 and
  // width 1920 give right 3840. The sums are formed in 64 bits before they are narrowed.
  return {rect.x, rect.y, static_cast<std::int32_t>(rect.x + static_cast<std::int64_t>(rect.width)),
          static_cast<std::int32_t>(rect.y + static_cast<std::int64_t>(rect.height))};
}

// Falls back to 1.0 for a zero, negative or non-finite factor, which would otherwise give sizes
// that cannot be used.
double scale_of(App& app, const std::string& label) {
  double scale = app.shell().scale_factor(label);
  return std::isfinite(scale) && scale > 0 ? scale : 1.0;
}

// Topmost, shown without taking the focus (the windows are built so).
void move_and_size(App& app, const std::string& label, PixelPoint at, std::int32_t width,
                   std::int32_t height) {
  (void)app.shell().move(label, at.x, at.y);
  (void)app.shell().resize(label, width, height);
}

void place(App& app, const std::string& label, PixelPoint at, std::int32_t width,
           std::int32_t height) {
  // Moved and sized before it is shown, so the window does not appear at its old place first.
  move_and_size(app, label, at, width, height);
  (void)app.shell().show(label);
}

json::Value current_replay_state(App& app) {
  CaptureApp* capture = app.capture();
  return capture ? replay_state_json(capture->replay()) : json::Value();
}

json::Value toast_object(std::string_view kind, std::string_view title, std::string_view detail) {
  return json::Object{{"detail", detail}, {"kind", kind}, {"title", title}};
}

void hand_toast(App& app, json::Value object) {
  // The task owns the toast object but holds the app by reference, so the app has to outlive tasks
  // still waiting.
  app.shell().post([&app, object = std::move(object)] { show_toast(app, object); });
}

}  // namespace

std::int32_t scaled(double logical, double scale) {
  // Cuts toward zero: 44 at a scale of 1.1 is 48.4 and becomes 48.
  double value = std::trunc(logical * scale);
  if (std::isnan(value)) return 0;
  // Converting a double outside the range of the integer type is undefined in C++, so NaN and both
  // limits are dealt with before the cast.
  if (value >= std::numeric_limits<std::int32_t>::max())
    return std::numeric_limits<std::int32_t>::max();
  if (value <= std::numeric_limits<std::int32_t>::min())
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

PixelPoint corner_position(std::string_view corner, PixelRect area, std::int32_t size,
                           std::int32_t margin, std::int32_t shift) {
  // The shift moves the window inward from whichever side it is on. With an area 1920 wide, size
  // 44 and margin 12, the right-hand x is 1864, and a shift of 48 makes it 1816.
  const std::int32_t left = area.left + margin + shift;
  const std::int32_t right = area.right - size - margin - shift;
  const std::int32_t top = area.top + margin;
  const std::int32_t bottom = area.bottom - size - margin;
  if (corner == "top-left") return {left, top};
  if (corner == "bottom-left") return {left, bottom};
  if (corner == "bottom-right") return {right, bottom};
  // Also the answer for a corner name that is not known.
  return {right, top};
}

// Centres the bar on the area, within the monitor's margins. It tries below the area, then above
// it, then inside its lower edge. On a 1920 by 1080 monitor with an area from 400,200 to 1200,800,
// a 340 by 60 bar with margin 10 lands at 630,810.
PixelPoint record_bar_position(PixelRect monitor, PixelRect area, std::int32_t width,
                               std::int32_t height, std::int32_t margin) {
  const std::int32_t lo = monitor.left + margin;
  const std::int32_t hi = monitor.right - width - margin;
  const std::int32_t centre = (area.left + area.right) / 2 - width / 2;
  PixelPoint at;
  // hi is below lo when the bar and its margins are wider than the monitor; the left margin then
  // wins.
  if (hi < lo || centre < lo) {
    at.x = lo;
  } else {
    at.x = centre > hi ? hi : centre;
  }
  at.y = area.bottom + margin;
  if (area.bottom + margin + height > monitor.bottom - margin) {
    at.y = area.top - margin - height;
    // For an area filling a 1080 high monitor, below would start at 1090 and above at -70, so the
    // bar goes inside at 1080 - 60 - 30 = 990.
    if (at.y < monitor.top + margin) at.y = area.bottom - height - 3 * margin;
  }
  return at;
}

// Picks the display nearest to the centre of the foreground window, or the primary one when there
// is no such window. Gives nothing without desktop services or displays, and callers then leave
// their window where it is.
std::optional<ActiveDisplay> active_display(App& app) {
  DesktopServices* desktop = app.desktop();
  if (!desktop) return std::nullopt;
  auto displays = desktop->monitors.list();
  if (displays.empty()) return std::nullopt;
  std::optional<platform::DisplayMonitor> chosen;
  if (auto window = desktop->foreground.current(); window && window->rect.width > 0) {
    platform::ScreenPoint centre{
        static_cast<std::int32_t>(window->rect.x +
                                  static_cast<std::int64_t>(window->rect.width) / 2),
        static_cast<std::int32_t>(window->rect.y +
                                  static_cast<std::int64_t>(window->rect.height) / 2)};
    chosen = platform::display_nearest(displays, centre);
  }
  if (!chosen) {
    // The first display stands in when none is marked primary.
    chosen = displays.front();
    for (const auto& display : displays)
      if (display.primary) chosen = display;
  }
  return ActiveDisplay{edges_of(chosen->rect),
                       edges_of(desktop->work_areas.work_area(chosen->rect))};
}

void toast(App& app, std::string_view kind, std::string_view title, std::string_view detail) {
  hand_toast(app, toast_object(kind, title, detail));
}

void toast_with_image(App& app, std::string_view kind, std::string_view title,
                      std::string_view detail, std::string_view image) {
  json::Value object = toast_object(kind, title, detail);
  object.as_object().set("image", image);
  hand_toast(app, std::move(object));
}

void show_toast(App& app, const json::Value& toast) {
  if (!app.state().settings().show_toasts) return;
  if (!app.shell().has_window("hud")) return;
  auto display = active_display(app);
  double scale = scale_of(app, "hud");
  // Sent before the display is checked, so the page receives the toast even when there is nowhere
  // to place the window.
  app.emit_to("hud", events::hud_toast, value_reply(toast));
  if (!display) return;
  std::int32_t width = scaled(408, scale);
  std::int32_t height = scaled(120, scale);
  std::int32_t margin = scaled(8, scale);
  // Top right of the work area. At a scale of 1.5 the window is 612 by 180 with margin 12, so a
  // right edge of 1920 gives x 1296.
  place(app, "hud", {display->work_area.right - width - margin, display->work_area.top + margin},
        width, height);
}

void push_indicator_state(App& app, const json::Value& replay_state) {
  // The state is copied into the task, since the caller's reference may be gone by the time it
  // runs.
  app.shell().post([&app, replay_state] { update_indicator_window(app, replay_state); });
}

void update_indicator_window(App& app, const json::Value& replay_state) {
  const std::string label = "indicator";
  if (!app.shell().has_window(label)) return;
  records::Settings settings = app.state().settings();
  // Recording alone is enough to show the indicator when replay is off, but a state of "disabled",
  // which also stands for a missing or non-text state, hides it in either case.
  bool visible = settings.show_indicator &&
                 (settings.replay_enabled || json::holds_true(replay_state, "recording"));
  const json::Value* state = replay_state.find("state");
  std::string name = state && state->is_string() ? state->as_string() : "disabled";
  if (!visible || name == "disabled") {
    (void)app.shell().hide(label);
    return;
  }
  app.emit_to(label, events::indicator_state,
              value_reply(json::Object{{"recording", value_member(replay_state, "recording")},
                                       {"saving", value_member(replay_state, "saving")},
                                       {"state", name}}));
  auto display = active_display(app);
  if (!display) return;
  double scale = scale_of(app, label);
  std::int32_t size = scaled(44, scale);
  place(app, label,
        corner_position(settings.indicator_corner, display->work_area, size, scaled(12, scale), 0),
        size, size);
  make_click_through(app, label);
}

void push_mic_indicator(App& app, const json::Value& voice_state) {
  app.shell().post([&app, voice_state] { update_mic_indicator_window(app, voice_state); });
}

void update_mic_indicator_window(App& app, const json::Value& voice_state) {
  const std::string label = "mic-indicator";
  if (!app.shell().has_window(label)) return;
  records::Settings settings = app.state().settings();
  ShellSlots& slots = app.slots();
  // Held to the end of the function, so that comparing with the last placement, moving the window
  // and storing the new placement form one step.
  std::lock_guard lock(slots.mic_placement_mutex);
  MicIndicatorPlacement& placement = slots.mic_placement;
  if (!(settings.show_mic_indicator && json::holds_true(voice_state, "enabled"))) {
    // Hides only on the change from shown to hidden; repeated updates while it is hidden make no
    // call to the shell.
    if (placement.shown) {
      placement.shown = false;
      (void)app.shell().hide(label);
    }
    return;
  }
  make_click_through(app, label);
  json::Value replay_state = current_replay_state(app);
  auto display = active_display(app);
  // The stored placement stays as it was, so the next update tries again.
  if (!display) return;
  double scale = scale_of(app, label);
  std::int32_t size = scaled(44, scale);
  // Repeats the visibility test of update_indicator_window, and the two have to be changed
  // together. If they disagree, the two indicators overlap or a gap is left in the corner.
  bool replay_indicator_shown =
      settings.show_indicator &&
      (settings.replay_enabled || json::holds_true(replay_state, "recording")) &&
      text_member(replay_state, "state") != "disabled";
  // Both windows share the corner, so this one moves over by the other's 44 plus a gap of 4.
  std::int32_t shift = replay_indicator_shown ? scaled(48, scale) : 0;
  PixelPoint at = corner_position(settings.indicator_corner, display->work_area, size,
                                  scaled(12, scale), shift);
  // Voice updates that change nothing visible stop here, without moving or showing the window
  // again.
  if (placement.shown && placement.x == at.x && placement.y == at.y && placement.size == size)
    return;
  place(app, label, at, size, size);
  placement = {true, at.x, at.y, size};
}

void show_rec_area(App& app, PixelRect monitor, PixelRect area) {
  auto& shell = app.shell();
  if (shell.has_window("recframe")) {
    // The frame window spans the whole monitor, and everything but a band around the area is cut
    // away. The band and the event use coordinates relative to the monitor: on one starting at
    // 1920, an area at 2020 has x 100.
    move_and_size(app, "recframe", {monitor.left, monitor.top}, monitor.right - monitor.left,
                  monitor.bottom - monitor.top);
    make_click_through(app, "recframe");
    double scale = scale_of(app, "recframe");
    // The drawn frame (its outline and shadow) lies wholly outside the area, so that none of
    // it is recorded. Cut before the window shows, so that not even for a moment does it cover
    // the screen (or the bar, which then stayed black without a compositor).
    (void)shell.keep_frame_only(
        "recframe",
        platform::FrameBand{area.left - monitor.left, area.top - monitor.top,
                            area.right - area.left, area.bottom - area.top, scaled(4, scale), 0});
    (void)shell.show("recframe");
    app.emit_to("recframe", events::recframe_area,
                value_reply(json::Object{{"full", area == monitor},
                                         {"h", area.bottom - area.top},
                                         {"w", area.right - area.left},
                                         {"x", area.left - monitor.left},
                                         {"y", area.top - monitor.top}}));
  }
  if (shell.has_window("recbar")) {
    double scale = scale_of(app, "recbar");
    std::int32_t width = scaled(340, scale);
    std::int32_t height = scaled(60, scale);
    place(app, "recbar", record_bar_position(monitor, area, width, height, scaled(10, scale)),
          width, height);
  }
}

// Takes no state and only hides the two windows; show_rec_area brings them back.
void set_rec_overlays_visible(App& app) {
  for (const char* label : {"recframe", "recbar"}) {
    if (app.shell().has_window(label)) (void)app.shell().hide(label);
  }
}

void start_displays_off(App& app) {
  DesktopServices* desktop = app.desktop();
  if (!desktop) return;
  // The detached thread keeps a reference to this object and nobody waits for the thread, so the
  // desktop services must stay alive until the displays have been turned off.
  platform::DisplayPower& power = desktop->display_power;
  // The pause lets the hotkey's own key-up reach the system before the displays sleep.
  std::thread([&power] {
    // Sleeping on a thread of its own lets the caller return at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    power.turn_off();
  }).detach();
}

}  // namespace quenda::app
