#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/json/value.hpp"
#include "engine/obs/paths.hpp"
#include "engine/output.hpp"
#include "engine/session.hpp"
#include "engine/system.hpp"
#include "platform/capture_access.hpp"

namespace quenda::engine {

using Clock = std::chrono::steady_clock;

// The one replay save that waits for libobs to report its file.
struct PendingSave {
  json::Value id;             // the "save" request's id, unchanged
  Clock::time_point started;  // when the request was handled
  Clock::time_point called;   // when libobs was asked for the save
  std::string game;
  uint32_t seconds = 0;
  AppLists apps;
  // When its muxer, not exited by the save's bound, was ended.
  std::optional<Clock::time_point> muxer_ended;
};

// A stopped recording whose file libobs completes as it releases the output: answered (the
// "record.stop" reply, or the event of a recording that stopped by itself) once released.
struct PendingRecordStop {
  std::optional<json::Value> id;  // the "record.stop" request's id; none for the event
  AppLists apps;
  StoppedRecording stopped;
  Clock::time_point asked;  // when the stop was asked for
  // Past its bound, the muxer that held the release was looked for (and ended).
  bool bound_passed = false;
};

// What the main loop owns, on the main thread only.
struct State {
  obs::Paths paths;
  std::unique_ptr<Session> engine;  // made by "probe" or "start", dropped by "stop"
  std::optional<PendingSave> pending;
  std::optional<PendingRecordStop> record_stop;
  Clock::time_point last_tick;
  Clock::time_point last_health;
  // An output's "stop" signal came while it still read active: checked again on every tick.
  bool replay_stop_signalled = false;
  bool recording_stop_signalled = false;
};

// What the loop and the request handler use of the world around them.
struct Services {
  Backend& backend;
  SystemQueries& system;
  platform::CaptureAccess& capture_access;
  Output& output;
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  // How long "start" waits for the borderless capture answer.
  std::chrono::milliseconds capture_access_wait{3000};
};

}  // namespace quenda::engine
