#pragma once

// Toasts, the replay and microphone indicators, the screen recorder's frame and bar, and
// displays off. The entry points for other threads only hand their data to the main thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/app.hpp"
#include "common/json/value.hpp"

namespace quenda::app {

// Edges in physical pixels.
struct PixelRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

struct PixelPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const PixelPoint&, const PixelPoint&) = default;
};

// A logical length at a scale: truncated toward zero, held to 32 bits, not-a-number as 0.
std::int32_t scaled(double logical, double scale);

// An indicator of `size` in the corner named ("top-right" for any unknown text), `margin` from
// the edges and moved `shift` toward the screen's centre.
PixelPoint corner_position(std::string_view corner, PixelRect area, std::int32_t size,
                           std::int32_t margin, std::int32_t shift);

// The record bar beside the recorded area: below it, else above it, else inside near its
// bottom; centred on it but kept on the monitor (at the left margin when the monitor is
// narrower than the bar).
PixelPoint record_bar_position(PixelRect monitor, PixelRect area, std::int32_t width,
                               std::int32_t height, std::int32_t margin);

// The display the user works on (that of the active window, else the primary one) and its work
// area.
struct ActiveDisplay {
  PixelRect monitor;
  PixelRect work_area;
};
std::optional<ActiveDisplay> active_display(App& app);

// From any thread.
void toast(App& app, std::string_view kind, std::string_view title, std::string_view detail);
void toast_with_image(App& app, std::string_view kind, std::string_view title,
                      std::string_view detail, std::string_view image);
void push_indicator_state(App& app, const json::Value& replay_state);
void push_mic_indicator(App& app, const json::Value& voice_state);
void start_displays_off(App& app);

// On the main thread.
void show_toast(App& app, const json::Value& toast);
void update_indicator_window(App& app, const json::Value& replay_state);
void update_mic_indicator_window(App& app, const json::Value& voice_state);
void show_rec_area(App& app, PixelRect monitor, PixelRect area);
void set_rec_overlays_visible(App& app);

}  // namespace quenda::app
