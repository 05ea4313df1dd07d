#pragma once

// The screen recorder's one state per process: its phase, the running session, and the start
// and stop that the commands rec_start and rec_stop run.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/recorder/host.hpp"
#include "app/recorder/session.hpp"
#include "app/settings/requests.hpp"
#include "common/error.hpp"
#include "common/json/value.hpp"

namespace quenda::recorder {

// The region recorded for a request on the frozen monitor: clamped into it, even-sized;
// "That area is too small to record" below 16 pixels either way.
Result<PixelRect> recording_region(const PixelRect& monitor, const records::StartReq& request);

class Recorder {
 public:
  explicit Recorder(RecorderHost host) : host_(std::move(host)) {}
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;
  ~Recorder();

  // Returns once the recording runs, the countdown was cancelled or the start failed; a stop
  // that came while it started finishes the recording as discarded before it returns.
  Result<void> start(const records::StartReq& request);
  // Takes the session and finishes it; without one only asks a start in progress to stop.
  void stop(bool discard);

  // Saves what recordings cut off by the program's end left in the work folder.
  void recover_left();

  // {"phase", "startedAt"}.
  json::Value state_json() const;
  bool active() const { return active_; }

 private:
  void set_phase(const std::string& phase, json::Object extra = {});
  void fail_start(const std::string& text);
  // Hides the overlays and returns to idle.
  void end_recording();
  void finish(RecorderSession session, bool discard);
  // Ends the running session as soon as its capture breaks off (FFmpeg exited, a sound file
  // could not be written); returns once the session is taken by a stop or finished here.
  void watch(std::uint64_t generation);
  void start_watching();
  // Waits for the countdown; false when a stop came during it.
  bool count_down();

  RecorderHost host_;
  mutable std::mutex phase_mutex_;
  std::string phase_;
  mutable std::mutex started_at_mutex_;
  std::uint64_t started_at_ = 0;
  std::atomic<bool> active_ = false;
  std::atomic<bool> stop_requested_ = false;
  std::mutex session_mutex_;
  std::optional<RecorderSession> session_;
  // Counts the sessions put in the slot, so a watcher knows its own; under the session lock.
  std::uint64_t generation_ = 0;
  std::condition_variable session_taken_;
  std::thread watcher_;
};

}  // namespace quenda::recorder
