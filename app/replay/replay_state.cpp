/*
 * Publishes the shared capture state and turns what the engine sends into changes of it. The
 * accessors lock briefly and hand out copies; publishing builds its payload under the lock and
 * emits it after release. Events arrive on the engine's reader thread, so work that may stop or
 * restart the engine is passed to spawned tasks. The generation bound into the routing lets
 * reports from a replaced engine be dropped.
 */
#include "app/replay/replay_state.hpp"

#include <optional>

#include "app/replay/capture_control.hpp"
#include "app/replay/json_members.hpp"
#include "app/replay/saving.hpp"
#include "engine-types/protocol.hpp"

namespace quenda::app {

// Copies everything under one lock, so the fields belong to the same moment. `recordingSeconds` is
// lifted out of the last status and is null before there is one.
json::Value replay_state_json(ReplayState& replay) {
  std::lock_guard lock(replay.mutex);
  return json::Object{
      {"caps", replay.caps},
      {"game", json::Value(replay.game)},
      {"lastClip", json::Value(replay.last_clip)},
      {"message", json::Value(replay.message)},
      {"recording", json::Value(replay.recording)},
      {"recordingSeconds", value_member(replay.status, "recordingSeconds")},
      {"saving", json::Value(replay.saving)},
      {"source", json::Value(replay.source)},
      {"state", json::Value(replay.state)},
      {"status", replay.status},
  };
}

// Locks the mutex through replay_state_json, and the mutex is not recursive: callers must have
// released it.
void emit_replay_state(CaptureApp& app) {
  json::Value payload = replay_state_json(app.replay());
  app.emit("replay://state", payload);
  app.replay_state_published(payload);
}

void set_replay_state(CaptureApp& app, std::string_view state, std::string_view message) {
  {
    ReplayState& replay = app.replay();
    std::lock_guard lock(replay.mutex);
    // State and message change together, so an old error text does not outlive its state.
    replay.state = state;
    replay.message = message;
  }
  emit_replay_state(app);
}

// The answer can be outdated as soon as the lock is released; code that goes on to use the engine
// hands the mutex and the pointer to engine_call.
bool engine_running(ReplayState& replay) {
  std::lock_guard lock(replay.mutex);
  return replay.engine != nullptr;
}

bool is_recording(ReplayState& replay) {
  std::lock_guard lock(replay.mutex);
  return replay.recording;
}

void set_last_clip(ReplayState& replay, std::string path) {
  std::lock_guard lock(replay.mutex);
  replay.last_clip = std::move(path);
}

std::string last_clip(ReplayState& replay) {
  std::lock_guard lock(replay.mutex);
  return replay.last_clip;
}

void on_engine_event(CaptureApp& app, std::uint64_t generation, const json::Value& event) {
  ReplayState& replay = app.replay();
  {
    std::lock_guard lock(replay.mutex);
    // From an engine that has been replaced.
    if (generation != replay.generation) return;
  }
  std::optional<engine::Event> name = engine::event_named(text_member(event, "event"));
  if (!name) return;
  switch (*name) {
    case engine::Event::recording: {
      {
        std::lock_guard lock(replay.mutex);
        // Lowered before the file is handled, so a stop that runs at the same time does not file
        // the recording again.
        replay.recording = false;
      }
      finish_recording(app, value_member(event, "path"), value_member(event, "game"), json::Value(),
                       "Recording stopped unexpectedly");
      // This may stop the engine and wait for it, which must not hold up the thread that reads the
      // engine's output.
      app.spawn([&app] { after_recording_ended(app); });
      return;
    }
    case engine::Event::status: {
      json::Value status = value_member(event, "status");
      {
        std::lock_guard lock(replay.mutex);
        // Source and game are replaced along with the status, and become empty when it lacks them.
        // Only the status goes out here, not the full state.
        replay.status = status;
        replay.source = text_member(status, "source");
        replay.game = text_member(status, "game");
      }
      app.emit("replay://status", status);
      return;
    }
    case engine::Event::source:
      // Publishes what is already stored; the `source` field itself is filled from status events.
      emit_replay_state(app);
      return;
    case engine::Event::fault: {
      const json::Value* message = event.find("message");
      std::string reason =
          message && message->is_string() ? message->as_string() : "Capture failed";
      app.spawn([&app, generation, reason] { recover_after_fault(app, generation, reason); });
      return;
    }
    // A save is answered by its reply, and the engine's own start and log lines ask nothing.
    case engine::Event::saved:
    case engine::Event::ready:
    case engine::Event::log:
      return;
  }
}

void on_engine_exit(CaptureApp& app, std::uint64_t generation) {
  ReplayState& replay = app.replay();
  {
    std::lock_guard lock(replay.mutex);
    // An empty pointer means that a recovery or a failed start has already taken the engine, so
    // its end needs no second recovery.
    if (generation != replay.generation || replay.stopping || !replay.engine) return;
  }
  capture_recover(app, generation, std::string(engine_errors::exited));
}

void recover_after_fault(CaptureApp& app, std::uint64_t generation, std::string reason) {
  capture_recover(app, generation, std::move(reason));
}

EngineRouting replay_routing(CaptureApp& app, std::uint64_t generation) {
  return EngineRouting{
      [&app, generation](const json::Value& event) { on_engine_event(app, generation, event); },
      [&app, generation] { app.spawn([&app, generation] { on_engine_exit(app, generation); }); }};
}

}  // namespace quenda::app
