#pragma once

// The seam between the message loop and the capture engine. "probe" and "start" make a
// `Session` through a `Backend`; the loop holds at most one and every call below runs on the
// main thread, one at a time. libobs's log goes through `obs_log_handler` (engine/obs_log.hpp);
// its signal callbacks only post `Msg::Kind::Saved`, `Stopped` or `RecStopped` with `send`
// (engine/channel.hpp). The loop keeps the save time-out, the replies, events and log lines.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/json/value.hpp"
#include "engine-types/config.hpp"
#include "engine/obs/paths.hpp"

namespace quenda::engine {

// What the engine found on this machine when libobs started.
struct Capabilities {
  std::string obs_version;
  std::string adapter;
  std::string vendor;               // hardware encoder family, empty when none matches
  std::vector<std::string> codecs;  // of "h264", "hevc", "av1", in that order

  friend bool operator==(const Capabilities&, const Capabilities&) = default;
};

json::Value to_value(const Capabilities& caps);

// The video encoder the pipeline chose.
struct PipelineChoice {
  std::string encoder_id;
  std::string codec;
  uint32_t bitrate_mbps = 0;
};

struct StoppedRecording {
  std::string path;
  std::string game;
};

// Per per-application slot in slot order, the executables heard; empty without slots.
using AppLists = std::vector<std::vector<std::string>>;

// What an output's "stop" signal turned out to mean.
enum class StopCheck {
  still_active,  // not stopped yet: look again later
  as_asked,      // stopped (or gone) by the engine's own doing, or not wanted running
  by_itself,     // stopped while it should run
};

// The replay buffer.
class ReplayControl {
 public:
  virtual ~ReplayControl() = default;
  // Instant Replay on or off ("replay.set").
  virtual Result<void> set_enabled(bool enabled) = 0;
  // The seconds a save would hold now.
  virtual uint32_t buffered_seconds() const = 0;
  // Asks for the save, which holds what came before it; libobs signals the file later. A new
  // output takes over the buffer at once while the old one writes its file: on encoders opened
  // ahead, so that capture goes on from that moment, or, beside a recording or while encoding
  // falls behind, on the running ones, the old clip ending at their next keyframe. Gives the
  // seconds the clip holds, as the save call fixed them.
  virtual Result<uint32_t> begin_save() = 0;
  // The save is over (its file reported, or it failed or timed out): the old output is stopped
  // and let go only now (on a loaded machine, one stopped while libobs wrote its save never
  // reported the file), and the next save's encoders are made ready.
  virtual void end_save() = 0;
  // The file the last save wrote, checked: an error when it is missing, empty or cut short.
  virtual Result<std::string> saved_path() = 0;
  // Ends the pending save's muxer when it has not exited by the save's bound, so that libobs
  // reports the file; false when there was none.
  virtual bool end_stuck_muxer() = 0;
  // After its "stop" signal, which libobs may send while the output still reads active.
  virtual StopCheck check_stop() const = 0;
};

// The recording, which shares the pipeline's encoders.
class RecordingControl {
 public:
  virtual ~RecordingControl() = default;
  virtual Result<std::string> start() = 0;
  virtual bool active() const = 0;
  // Whole seconds since the running recording started; nothing when none runs.
  virtual std::optional<uint32_t> seconds() const = 0;
  // Stops the recording and hands it to the releasing thread, whose end libobs's muxer needs to
  // complete the file (the callback `rec_released` tells); the path and game of the last one.
  virtual StoppedRecording stop() = 0;
  // Once released: the last recording's file checked, an error when it is missing, empty or
  // cut short.
  virtual Result<void> written() const = 0;
  // Ends the stopped recording's muxer when it holds the release past its bound; false when
  // there was none.
  virtual bool end_stuck_muxer() = 0;
  // After its "stop" signal, which libobs may send while the output still reads active.
  virtual StopCheck check_stop() const = 0;
};

// Following the foreground game and the programs heard.
class FollowingControl {
 public:
  virtual ~FollowingControl() = default;
  // Every refresh: true when what is captured changed.
  virtual bool refresh_capture() = 0;
  virtual void update_app_audio() = 0;
  // "game", "fallback", "waiting" or "desktop".
  virtual std::string source_label() const = 0;
  // The current game's name; empty when none.
  virtual std::string active_game() const = 0;
  // Per slot, the programs heard over the last `seconds`.
  virtual AppLists recent_apps(uint32_t seconds) const = 0;
};

class Session {
 public:
  virtual ~Session() = default;

  virtual const Capabilities& caps() const = 0;
  // Builds the capture pipeline ("start" only); on failure the caller shuts the session down.
  virtual Result<void> start() = 0;
  virtual PipelineChoice pipeline() const = 0;
  // Releases every libobs object and shuts libobs down; nothing is called after it. False when
  // libobs was still busy releasing an output after its bound: it is left as it is, and the
  // session must not be dropped (see `end_session`).
  virtual bool shutdown() = 0;

  // The status object sent as "status" and in replies.
  virtual json::Value status() = 0;
  // True when applied to the running pipeline; false when the change needs a new engine.
  virtual Result<bool> apply_live(const Config& config) = 0;
  // A fault to report, at most every 2 s.
  virtual std::optional<std::string> health() = 0;

  virtual ReplayControl& replay() = 0;
  virtual RecordingControl& recording() = 0;
  virtual FollowingControl& following() = 0;
};

// Drops `session` after its shutdown, or leaves it in memory when the shutdown left libobs busy
// (`shut_down` false): the program is about to end, and unloading libobs under a release that
// runs on would crash it.
void drop_session(std::unique_ptr<Session> session, bool shut_down);
// Shuts `session` (may be null) down and drops it as above.
void end_session(std::unique_ptr<Session> session);

// Loads and starts libobs for "probe" and "start".
class Backend {
 public:
  virtual ~Backend() = default;
  // Loads the library from the runtime; kept until `init` takes it.
  virtual Result<void> load(const obs::Paths& paths) = 0;
  // Starts the loaded library into a session; the library is released when this fails.
  virtual Result<std::unique_ptr<Session>> init(Config config, const obs::Paths& paths) = 0;
};

// The real libobs backend.
Backend& libobs_backend();

}  // namespace quenda::engine
