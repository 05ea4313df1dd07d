#pragma once

// What Instant Replay is doing: the engine held, the state the user sees, what the engine last
// reported, and the flags that keep saves, recordings, stops and recoveries apart across waits.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "app/engine_host/engine_host.hpp"
#include "app/replay/capture_app.hpp"
#include "common/json/value.hpp"

namespace quenda::app {

namespace replay_states {
inline constexpr std::string_view disabled = "disabled";
inline constexpr std::string_view starting = "starting";
inline constexpr std::string_view active = "active";
inline constexpr std::string_view recovering = "recovering";
inline constexpr std::string_view error = "error";
}  // namespace replay_states

// Every field is guarded by `mutex`, which is held only for short sections: never across a wait
// for the engine, an emission or a call into another part.
struct ReplayState {
  std::mutex mutex;

  // The engine of Instant Replay, of the current generation.
  std::unique_ptr<EngineHost> engine;
  std::string state = std::string(replay_states::disabled);
  // The error of "error", the reason of "recovering", else empty.
  std::string message;
  // From the engine's last status.
  std::string source;
  std::string game;
  std::string last_clip;
  json::Value status;
  json::Value caps;
  // Grows by one per engine start; an engine's events carry the value of its start.
  std::uint64_t generation = 0;
  // Recovery attempts since the last successful start.
  std::uint32_t attempts = 0;
  bool saving = false;
  // Set by stop_capture until the next start: a recovery gives way to it.
  bool stopping = false;
  bool recording = false;
  bool recording_change = false;
  // A start is under way: a second one waits for it, so at most one engine is ever held.
  bool starting = false;
  std::condition_variable start_finished;
};

// The published form, the payload of "replay://state" (keys sorted).
json::Value replay_state_json(ReplayState& replay);
// Publishes the state to every window, the indicator and the tray.
void emit_replay_state(CaptureApp& app);
void set_replay_state(CaptureApp& app, std::string_view state, std::string_view message);
bool engine_running(ReplayState& replay);
bool is_recording(ReplayState& replay);
void set_last_clip(ReplayState& replay, std::string path);
std::string last_clip(ReplayState& replay);

// One event of the engine of Instant Replay, on its reader thread.
void on_engine_event(CaptureApp& app, std::uint64_t generation, const json::Value& event);
// The end of that engine's output, as a task.
void on_engine_exit(CaptureApp& app, std::uint64_t generation);
// A fault the engine reported, as a task.
void recover_after_fault(CaptureApp& app, std::uint64_t generation, std::string reason);

// Where the events and the end of an engine of Instant Replay go.
EngineRouting replay_routing(CaptureApp& app, std::uint64_t generation);

}  // namespace quenda::app
