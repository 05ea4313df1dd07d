#pragma once

// The game capture source the engine registers with libobs under the profile's game capture
// type id. In "any_fullscreen" mode it hooks the window in front when that window covers its
// monitor and its program is not one that is never captured, and gives libobs that window's
// own picture (read through the X server, see WindowGrabber) until the window closes, leaves
// full screen or is no longer in front. Its procedure "get_hooked" fills "hooked" (one byte)
// and "executable". It looks again every "hook_rate" period on a thread of its own; libobs's
// video thread copies the hooked window into a texture once a frame.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

#include "engine/obs/obs.hpp"
#include "engine/system.hpp"

namespace quenda::engine {

struct GameCaptureHost {
  uint32_t fps = 60;                       // frames a second while hooked
  std::function<Foreground()> foreground;  // called from the source's thread
  std::function<void(std::string_view)> log;
};

// Registers the type; call after libobs has started. libobs keeps `obs` until it shuts down.
void register_game_capture(const obs::Obs& obs, GameCaptureHost host);

// The time between two looks for the window in front, for libobs's "hook_rate" (0 slow to 3
// fastest; others as 1, normal).
std::chrono::milliseconds hook_period(int64_t hook_rate);

}  // namespace quenda::engine
