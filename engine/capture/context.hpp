#pragma once

// What every part of the engine object is given: the system it asks, injected so that tests can
// script it, and the message-posting callbacks for libobs's output signals.

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/app_audio/app_audio.hpp"
#include "engine/obs/functions.hpp"
#include "engine/system.hpp"
#include "platform/monitors.hpp"
#include "platform/processor_wait.hpp"
#include "platform/volume_space.hpp"

namespace quenda::engine {

using Clock = std::chrono::steady_clock;

struct System {
  std::function<std::vector<platform::ScreenRect>()> monitors;  // in "devices" order
  std::function<uint32_t()> high_performance_adapter;
  std::function<Clock::time_point()> now = Clock::now;
  std::function<Foreground()> foreground = [] { return Foreground{}; };
  AppAudioQueries app_audio = {};
  platform::Volumes* volumes = &platform::real_volumes();
  std::function<platform::ProcessorTimes()> processor_times = platform::processor_times;
};

// Called on libobs's threads: they may only post to the main loop.
struct SignalCallbacks {
  obs::SignalCallback saved = nullptr;
  obs::SignalCallback stopped = nullptr;
  obs::SignalCallback rec_stopped = nullptr;
  // Called on the releasing thread, with no data, once a stopped recording is released.
  obs::SignalCallback rec_released = nullptr;
};

// The health watch's frame count and when it last changed.
struct FrameWatch {
  int32_t count = 0;
  Clock::time_point since;

  // Takes a new reading; true when the count has stood still for more than 8 seconds.
  bool stalled(int32_t frames, Clock::time_point now);
};

}  // namespace quenda::engine
