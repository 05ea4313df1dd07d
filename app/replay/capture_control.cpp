/*
 * Runs the capture engine through its life: start, switch, reconfigure, stop and recover, with
 * ReplayState as the memory shared between calls. start_capture spawns an engine under a new
 * generation number and parks it in the state; whoever moves that pointer out, be it a stop, a
 * recovery or a failed start, owns the engine and ends it. A settings change is offered to the
 * running engine first and falls back to a stop and a start. The mutex is not held across engine
 * waits or emissions, so later steps look at the state again before they act on it.
 */
#include "app/replay/capture_control.hpp"

#include <algorithm>
#include <array>
#include <future>

#include "app/replay/json_members.hpp"
#include "app/replay/replay_state.hpp"
#include "app/replay/saving.hpp"
#include "app/settings/engine_config.hpp"

namespace quenda::app {
namespace {

// Lets the next start in once this one is over, whatever its outcome.
class StartTurn {
 public:
  // Must be built after `starting` was set and before the engine in start_capture: locals die in
  // reverse order, so a host given up on a failed request is gone before a waiting start gets in.
  explicit StartTurn(ReplayState& replay) : replay_(replay) {}
  ~StartTurn() {
    std::lock_guard lock(replay_.mutex);
    // Cleared under the mutex, so a waiter cannot test the flag, miss the notification and sleep
    // on.
    replay_.starting = false;
    replay_.start_finished.notify_all();
  }
  // A copy would clear the flag twice and could let a second start in while another is under way.
  StartTurn(const StartTurn&) = delete;
  StartTurn& operator=(const StartTurn&) = delete;

 private:
  ReplayState& replay_;
};

// A failed start shows "error", unless a stop came in meanwhile and owns the state.
Error fail_start(CaptureApp& app, Error error) {
  bool stopped;
  {
    std::lock_guard lock(app.replay().mutex);
    stopped = app.replay().stopping;
  }
  // set_replay_state locks the mutex itself, hence the separate scope for reading the flag. The
  // caller gets the error either way.
  if (!stopped) set_replay_state(app, replay_states::error, error.text());
  return error;
}

// The engine's codecs hold none that the settings name: take the one the engine chose.
void adopt_engine_codec(CaptureApp& app, const records::Settings& settings, const json::Value& caps,
                        const json::Value& status) {
  const json::Value* codecs = caps.find("codecs");
  if (!codecs || !codecs->is_array()) return;
  app.reload_caps(caps);
  const json::Value* chosen = status.find("codec");
  if (!chosen || !chosen->is_string() || chosen->as_string().empty()) return;
  // With settings naming "a", codecs ["b", "c"] and status codec "b", the live setting becomes
  // "b". An empty codec list offers nothing, so the engine's choice is taken then too.
  bool offered = std::any_of(codecs->as_array().begin(), codecs->as_array().end(),
                             [&](const json::Value& codec) {
                               return codec.is_string() && codec.as_string() == settings.codec;
                             });
  if (offered) return;
  std::string codec = chosen->as_string();
  // Changes the one field on the live settings; writing back the `settings` snapshot would undo
  // edits made since the start began.
  app.commit_settings([&](records::Settings& live) { live.codec = codec; });
}

// Runs the blocking stop on the pool and waits here for the engine's reply. The promise and the
// host sit in shared pointers because a lambda that captures either directly is move-only.
std::optional<json::Value> stop_on_blocking_pool(CaptureApp& app,
                                                 std::unique_ptr<EngineHost> engine) {
  auto done = std::make_shared<std::promise<std::optional<json::Value>>>();
  auto stopped = done->get_future();
  auto held = std::make_shared<std::unique_ptr<EngineHost>>(std::move(engine));
  app.engines().run_blocking(
      [done, held] { done->set_value(stop_engine_blocking(std::move(*held))); });
  try {
    return stopped.get();
  } catch (const std::future_error&) {
    return std::nullopt;  // the pool dropped the job
  }
}

// Turning off with nothing recorded: stops a held engine, and a recovery under way too.
void stop_unless_disabled(CaptureApp& app) {
  bool busy;
  {
    std::lock_guard lock(app.replay().mutex);
    // "error" without an engine counts as busy too, so turning off clears a shown error. During a
    // recovery's wait no engine is held, and only the state tells that there is something to stop.
    busy = app.replay().engine || app.replay().state != replay_states::disabled;
  }
  if (busy) stop_capture(app);
}

}  // namespace

Result<void> start_capture(CaptureApp& app) {
  records::Settings settings = app.current_settings();
  ReplayState& replay = app.replay();
  std::uint64_t generation;
  {
    std::unique_lock lock(replay.mutex);
    // A start that waited here looks for an engine next: if the first start succeeded there is
    // nothing left to do, if it failed this one makes its own try.
    replay.start_finished.wait(lock, [&] { return !replay.starting; });
    if (replay.engine) return {};
    // Raised before the spawn, because the routing captures the number. From here on, events of
    // earlier engines no longer match and are dropped.
    generation = ++replay.generation;
    replay.stopping = false;
    replay.starting = true;
    replay.state = replay_states::starting;
    replay.message.clear();
  }
  StartTurn turn(replay);
  emit_replay_state(app);

  auto spawned = spawn_engine(app.engines(), replay_routing(app, generation));
  if (!spawned) return fail_start(app, spawned.take_error());
  std::unique_ptr<EngineHost> engine = std::move(*spawned);
  auto receiver = engine_request(*engine, engine::Operation::start,
                                 json::Object{{"config", records::engine_config(settings)}});
  // Released, the engine ends by itself once its input closes.
  if (!receiver) return fail_start(app, receiver.take_error());
  // Kept only to compare identity. Once the engine is in the shared state, another task may take
  // and destroy it, so this pointer must not be dereferenced.
  EngineHost* ours = engine.get();
  {
    std::lock_guard lock(replay.mutex);
    // Handed over before the reply arrives, so that a stop can take the engine while this start
    // still waits.
    replay.engine = std::move(engine);
  }

  auto reply = engine_request_timeout(*receiver, engine_timeouts::start);
  if (!reply) {
    std::unique_ptr<EngineHost> failed;
    {
      std::lock_guard lock(replay.mutex);
      // If the pointer has changed, a stop or a recovery has moved the engine out and ends it;
      // killing it here as well would touch a host this call no longer owns.
      if (replay.engine.get() == ours) failed = std::move(replay.engine);
    }
    if (failed) kill_engine(*failed);
    return fail_start(app, reply.take_error());
  }
  json::Value caps = value_member(*reply, "caps");
  json::Value status = value_member(*reply, "status");
  {
    std::lock_guard lock(replay.mutex);
    replay.status = status;
    replay.caps = caps;
    // Ends the run of failed attempts: the next fault waits 3 seconds again.
    replay.attempts = 0;
  }
  // Calls into settings and caps, so it runs without the lock; the engine may be taken during it,
  // which is why ownership is checked afterwards.
  adopt_engine_codec(app, settings, caps, status);
  {
    std::lock_guard lock(replay.mutex);
    // A stop or a recovery took the engine meanwhile and owns the state now.
    if (replay.engine.get() != ours) return {};
  }
  set_replay_state(app, replay_states::active, "");
  return {};
}

void stop_capture(CaptureApp& app) {
  ReplayState& replay = app.replay();
  std::unique_ptr<EngineHost> engine;
  {
    std::lock_guard lock(replay.mutex);
    // Set in the same locked section that takes the engine, so on_engine_exit does not mistake the
    // engine's end for a crash and start a recovery.
    replay.stopping = true;
    engine = std::move(replay.engine);
  }
  std::optional<json::Value> reply;
  if (engine) reply = stop_on_blocking_pool(app, std::move(engine));
  bool was_recording;
  {
    std::lock_guard lock(replay.mutex);
    // Read after the stop, not before: if the engine reported the recording's end meanwhile,
    // on_engine_event has lowered the flag and handled the file, and it must not be filed twice.
    was_recording = replay.recording;
    replay.recording = false;
  }
  if (reply && was_recording)
    finish_recording(app, value_member(*reply, "recordingPath"), value_member(*reply, "game"),
                     json::Value(), "Recording saved");
  {
    std::lock_guard lock(replay.mutex);
    // Cleared only after finish_recording, which reads `recordingSeconds` from this status to
    // judge the file's length.
    replay.status = json::Value();
    replay.source.clear();
    replay.game.clear();
    replay.saving = false;
  }
  set_replay_state(app, replay_states::disabled, "");
}

Result<void> apply_replay_enabled(CaptureApp& app, bool enabled) {
  app.commit_settings([enabled](records::Settings& live) { live.replay_enabled = enabled; });
  ReplayState& replay = app.replay();
  if (enabled && !engine_running(replay)) return start_capture(app);
  // The engine serves both the buffer and a recording. Turning on with an engine that only
  // records, or turning off during a recording, therefore switches just the buffer and leaves the
  // engine running. If the call fails, the new setting stays stored.
  if (enabled || is_recording(replay)) {
    auto set =
        engine_call(replay.mutex, replay.engine, engine::Operation::replay_set,
                    json::Object{{"enabled", json::Value(enabled)}}, engine_timeouts::replay_set);
    if (!set) return set.take_error();
    emit_replay_state(app);
    return {};
  }
  stop_unless_disabled(app);
  return {};
}

void toggle_replay(CaptureApp& app) {
  bool enabled = !app.current_settings().replay_enabled;
  if (!apply_replay_enabled(app, enabled)) return;
  if (enabled) {
    app.toast("success", "Instant Replay is on",
              "Buffer: last " + format_buffer_length(app.current_settings().buffer_seconds));
    return;
  }
  app.toast("neutral", "Instant Replay is off",
            is_recording(app.replay()) ? "Recording continues" : "Nothing is being captured");
}

Result<std::string> replay_reconfigure(CaptureApp& app, const records::Settings& before,
                                       const records::Settings& after) {
  ReplayState& replay = app.replay();
  // Remembered now because stop_capture clears the flag before the restart below needs it.
  bool recording = is_recording(replay);
  if (!recording && !after.replay_enabled) {
    stop_unless_disabled(app);
    return std::string(reconfigure_outcomes::disabled);
  }
  if (!engine_running(replay)) {
    // start_capture reads the live settings, not `after`, so the change must be committed before
    // this function is called.
    auto started = start_capture(app);
    if (!started) return started.take_error();
    return std::string(reconfigure_outcomes::started);
  }
  json::Value config = records::engine_config(after);
  // Compares what the engine would be given rather than the settings themselves: a change that
  // does not reach its configuration leaves capture alone.
  if (records::engine_config(before) == config) return std::string(reconfigure_outcomes::unchanged);
  auto configured = engine_call(replay.mutex, replay.engine, engine::Operation::configure,
                                json::Object{{"config", config}}, engine_timeouts::configure);
  // A failed call, a missing "live" or any value but true leads to the restart below.
  if (configured && value_member(*configured, "live") == json::Value(true)) {
    emit_replay_state(app);
    return std::string(reconfigure_outcomes::live);
  }
  stop_capture(app);
  auto started = start_capture(app);
  if (!started) return started.take_error();
  if (recording) {
    // The stop ended the old recording, so this one goes on in a new file.
    auto recorded = start_engine_recording(app);
    if (!recorded) return recorded.take_error();
  }
  return std::string(reconfigure_outcomes::restarted);
}

void capture_recover(CaptureApp& app, std::uint64_t generation, std::string reason) {
  ReplayState& replay = app.replay();
  std::unique_ptr<EngineHost> engine;
  std::uint32_t attempts;
  {
    std::lock_guard lock(replay.mutex);
    // Turns away an engine already replaced, a stop by the user, and a second report of the same
    // failure, such as a fault followed by the engine's exit.
    if (generation != replay.generation || replay.stopping ||
        replay.state == replay_states::recovering)
      return;
    attempts = ++replay.attempts;
    replay.state = replay_states::recovering;
    replay.message = reason;
    engine = std::move(replay.engine);
  }
  bool was_recording = is_recording(replay);
  emit_replay_state(app);
  if (engine) kill_engine(*engine);
  engine.reset();

  std::chrono::seconds delay = recovery_delay(attempts);
  app.toast("warning", "Recovering capture",
            reason + " \u00b7 retry in " + std::to_string(delay.count()) + " sec");
  // Sleeps without the lock, so a stop or a new start can come in during the delay.
  app.engines().clock.sleep_for(delay);
  {
    std::lock_guard lock(replay.mutex);
    // A stop came in meanwhile, or a stop and a new start: that start owns capture now.
    if (replay.stopping || replay.generation != generation) return;
    replay.state = replay_states::starting;
  }
  auto started = start_capture(app);
  if (!started) {
    std::uint64_t current;
    {
      std::lock_guard lock(replay.mutex);
      // The failed start raised the generation, so the next attempt needs the new number to pass
      // the check at the top. If generation 4 faults, attempt 1 waits 3 s and its start fails as
      // generation 5; attempt 2 then runs for 5 and waits 5 s.
      current = replay.generation;
    }
    std::string failure = started.error().text();
    // A new task instead of a direct call, so repeated failures do not nest ever deeper.
    app.spawn([&app, current, failure] { recover_after_fault(app, current, failure); });
    return;
  }
  if (was_recording) {
    {
      std::lock_guard lock(replay.mutex);
      // The flag still stands for the killed engine's recording; start_engine_recording raises it
      // again once the new engine confirms.
      replay.recording = false;
    }
    (void)start_engine_recording(app);
  }
  app.toast("success", "Capture recovered",
            was_recording ? "Recording continues in a new file" : "The buffer is recording again");
}

std::chrono::seconds recovery_delay(std::uint32_t attempts) {
  constexpr std::array<int, 4> delays{3, 5, 10, 30};
  // Zero is caught before the subtraction, which would wrap on an unsigned value. Attempt 2 gives
  // index 1, 5 s; attempt 7 gives 6, capped at 3, so 30 s.
  std::uint32_t index = std::min<std::uint32_t>(attempts == 0 ? 0 : attempts - 1, 3);
  return std::chrono::seconds(delays[index]);
}

std::string format_buffer_length(std::uint64_t seconds) {
  if (seconds <= 59) return std::to_string(seconds) + " sec";
  // 65 leaves "5", padded to "05", giving "1:05". Minutes are not split into hours: 3725 gives
  // "62:05".
  std::string rest = std::to_string(seconds % 60);
  if (rest.size() < 2) rest.insert(0, "0");
  return std::to_string(seconds / 60) + ":" + rest;
}

}  // namespace quenda::app
