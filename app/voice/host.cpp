// The host state: publishing it, the worker's events, turning Voice Studio on and off, the
// device probe, and the watchdog that ends a silent worker and retries with a back-off.
#include <pthread.h>

#include <mutex>
#include <thread>

#include "app/bridge/events.hpp"
#include "app/replay/capture_app.hpp"
#include "app/replay/replay_state.hpp"
#include "app/shell/overlays/overlays.hpp"
#include "app/shell/settings_commit.hpp"
#include "app/shell/tray/tray.hpp"
#include "app/voice/voice.hpp"
#include "common/json/record.hpp"

namespace quenda::app::voice {
namespace {

constexpr auto kDeviceLookDelay = std::chrono::seconds(5);
constexpr auto kStallLimit = std::chrono::seconds(4);
constexpr auto kSteadyActive = std::chrono::seconds(60);

// A missing key and a value that isn't a string both give the fallback.
std::string text_or(const json::Value& object, std::string_view key, std::string fallback) {
  const json::Value* found = object.find(key);
  return found && found->is_string() ? found->as_string() : fallback;
}

void monitor_setting_off(VoiceStudio& studio) {
  commit_settings(studio.app, voice_monitor(false));
}

// A probe without the list, or with something other than an array there, counts as not having the
// device.
bool lists_id(const json::Value& probe, std::string_view list, const std::string& id) {
  const json::Value* entries = probe.find(list);
  if (!entries || !entries->is_array()) return false;
  for (const json::Value& entry : entries->as_array()) {
    const json::Value* found = entry.find("id");
    if (found && found->is_string() && found->as_string() == id) return true;
  }
  return false;
}

}  // namespace

std::chrono::seconds retry_backoff(std::uint32_t failures) {
  static constexpr int kSeconds[] = {3, 5, 10, 30, 30};
  // One failure waits 3 seconds, two 5, three 10, and four or more 30. Zero is handled apart
  // because the unsigned subtraction would wrap and pick the longest wait.
  std::uint32_t index = failures == 0 ? 0 : std::min<std::uint32_t>(failures - 1, 4);
  return std::chrono::seconds(kSeconds[index]);
}

json::Value voice_state_json(VoiceStudio& studio) {
  VoiceHost& host = studio.host;
  // Takes the host mutex so that all fields come from one moment; callers must not hold it
  // already.
  std::lock_guard lock(host.mutex);
  return json::Object{
      {"state", json::Value(host.state)},
      {"message", json::Value(host.message)},
      {"enabled", json::Value(host.enabled)},
      {"devices", host.devices},
      {"meters", host.meters},
      {"activeConfig", host.active_config ? record::to_value(*host.active_config) : json::Value()}};
}

void emit_voice_state(VoiceStudio& studio) {
  json::Value state = voice_state_json(studio);
  App& app = studio.app;
  app.emit(events::voice_state, value_reply(state));
  push_mic_indicator(app, state);
  if (CaptureApp* capture = app.capture())
    schedule_update_tray(app, replay_state_json(capture->replay()));
}

void on_voice_event(VoiceStudio& studio, std::uint64_t generation, const json::Value& event) {
  VoiceHost& host = studio.host;
  std::string name = text_or(event, "event", "");
  bool monitor_off = false;
  {
    std::unique_lock lock(host.mutex);
    // The generation is raised when a worker is given up, so a late event from the old one can't
    // overwrite the state of its successor.
    if (host.generation != generation) return;
    if (name == "meters") {
      host.meters = event;
      host.last_event = studio.clock.now();
      // Meters take a short way out: only their own event is sent, without the full state or a
      // tray update, and with the mutex free.
      lock.unlock();
      studio.app.emit(events::voice_meters, value_reply(event));
      return;
    }
    if (name == "state") {
      host.message = text_or(event, "message", "");
      std::string state = text_or(event, "state", "error");
      if (state == "fault") {
        host.failures += 1;
        // Once the count reaches the limit the state becomes "error", which the watchdog doesn't
        // retry; "recovering" is tried again from retry_at on.
        host.state = host.failures >= kFailuresForError ? "error" : "recovering";
        host.retry_at = studio.clock.now() + kRetryDelay;
        host.active_config.reset();
        monitor_off = true;
      } else {
        host.state = state;
        host.active_config.reset();
        const json::Value* config = event.find("config");
        if (state == "active") {
          if (config) {
            auto read = record::read_value<voice_types::Config>(*config);
            // A config that can't be read leaves active_config empty, but the worker still counts
            // as active.
            if (read) host.active_config = std::move(read).value();
          }
          // Starts the stall count afresh; otherwise an old time could make the new worker look
          // silent at once.
          host.last_event = studio.clock.now();
          const json::Value* monitor = config ? config->find("monitor") : nullptr;
          // The worker runs but sends a message and has its monitor off, so the stored setting is
          // switched off to match.
          monitor_off =
              !host.message.empty() && monitor && monitor->is_bool() && !monitor->as_bool();
        }
      }
    }
  }
  // Done after the block because emit_voice_state locks the host mutex again. Events with other
  // names also get here and just publish the unchanged state.
  if (monitor_off) monitor_setting_off(studio);
  emit_voice_state(studio);
}

Result<json::Value> set_voice_enabled(VoiceStudio& studio, bool enabled) {
  VoiceHost& host = studio.host;
  // Keeps turning on or off, watchdog passes and shutdown apart. It is taken before the host mutex
  // throughout; the reverse order could deadlock. Worker calls are made with only this lock held,
  // so on_voice_event can still update the state.
  std::lock_guard operation(host.op_lock);
  {
    std::lock_guard lock(host.mutex);
    host.enabled = enabled;
    host.failures = 0;
    host.message.clear();
    host.state = enabled ? "starting" : "disabled";
  }
  emit_voice_state(studio);
  if (enabled) {
    voice_types::Config config = studio.app.state().settings().voice;
    auto started = voice_call(studio, "start", json::Object{{"config", record::to_value(config)}});
    if (!started) {
      {
        std::lock_guard lock(host.mutex);
        // A failed start by request also turns voice off, so the watchdog won't retry it, unlike a
        // failed restart of its own.
        host.enabled = false;
        host.state = "error";
        host.message = started.error().message();
      }
      emit_voice_state(studio);
      return started.take_error();
    }
    emit_voice_state(studio);
    return voice_state_json(studio);
  }
  bool running;
  {
    std::lock_guard lock(host.mutex);
    running = host.link != nullptr;
  }
  // The result is ignored: the state becomes "disabled" even if the stop fails.
  if (running) (void)voice_call(studio, "stop", json::Object{});
  {
    std::lock_guard lock(host.mutex);
    host.state = "disabled";
    host.active_config.reset();
    host.meters = json::Value();
  }
  monitor_setting_off(studio);
  emit_voice_state(studio);
  return voice_state_json(studio);
}

Result<json::Value> voice_probe(VoiceStudio& studio) {
  // Runs without taking op_lock, because the watchdog calls this while holding it. A failed probe
  // keeps the previous device list.
  auto probed = voice_call(studio, "probe", json::Object{});
  if (!probed) return probed;
  {
    std::lock_guard lock(studio.host.mutex);
    studio.host.devices = *probed;
  }
  emit_voice_state(studio);
  return probed;
}

void voice_watchdog_pass(VoiceStudio& studio, Clock::TimePoint& active_since) {
  VoiceHost& host = studio.host;
  push_mic_indicator(studio.app, voice_state_json(studio));
  // Only tries the lock: while voice is being turned on or off this pass is skipped, and the next
  // one comes about a second later.
  std::unique_lock operation(host.op_lock, std::try_to_lock);
  if (!operation.owns_lock()) return;
  bool due;
  std::unique_ptr<VoiceLink> stalled;
  {
    std::lock_guard lock(host.mutex);
    Clock::TimePoint now = studio.clock.now();
    if (host.enabled && host.state == "active" && now - host.last_event > kStallLimit) {
      host.failures += 1;
      host.generation += 1;
      // Moved out here but destroyed after the block, so ending the worker doesn't hold the host
      // mutex. Raising the generation beforehand shuts out its late events.
      stalled = std::move(host.link);
      host.active_config.reset();
      host.state = host.failures < kFailuresForError ? "recovering" : "error";
      host.message = "Audio worker stopped responding";
      host.retry_at = now + kRetryDelay;
    }
    if (host.state == "active") {
      // Failures are forgotten only after more than 60 seconds of activity. A worker that starts
      // well but soon fails each time therefore keeps its count and ends in "error".
      if (now - active_since > kSteadyActive) host.failures = 0;
    } else {
      active_since = now;
    }
    due = host.enabled && (host.state == "recovering" || host.state == "waitingForDevice") &&
          now >= host.retry_at;
  }
  // The ended worker's reader publishes the new state when its output closes.
  stalled.reset();
  if (!due) return;
  {
    std::lock_guard lock(host.mutex);
    if (!host.enabled) return;
  }
  voice_types::Config config = studio.app.state().settings().voice;
  // The copy was read before the stored setting is switched off below, so it needs its own change
  // for this restart to run without the monitor.
  config.monitor = false;
  monitor_setting_off(studio);
  // A failed probe doesn't end the attempt; the start is tried all the same, and its result
  // decides the state.
  if (auto probe = voice_probe(studio)) {
    if (!lists_id(*probe, "inputs", config.input_device) ||
        !lists_id(*probe, "outputs", config.output_device)) {
      {
        std::lock_guard lock(host.mutex);
        // A missing device is not counted as a failure, so waiting for it can go on without ever
        // reaching "error". The next look comes 5 seconds later.
        host.state = "waitingForDevice";
        host.message = "Waiting for the selected microphone and virtual cable to reconnect";
        host.retry_at = studio.clock.now() + kDeviceLookDelay;
      }
      emit_voice_state(studio);
      return;
    }
  }
  auto started = voice_call(studio, "start", json::Object{{"config", record::to_value(config)}});
  {
    std::lock_guard lock(host.mutex);
    if (started) {
      host.state = "active";
      host.message.clear();
      active_since = studio.clock.now();
    } else {
      host.failures += 1;
      host.message = started.error().message();
      host.state = host.failures < kFailuresForError ? "recovering" : "error";
      host.retry_at = studio.clock.now() + retry_backoff(host.failures);
    }
  }
  emit_voice_state(studio);
}

void voice_watchdog(VoiceStudio& studio) {
  Clock::TimePoint active_since = studio.clock.now();
  for (;;) {
    studio.clock.sleep_for(std::chrono::seconds(1));
    voice_watchdog_pass(studio, active_since);
  }
}

void start_voice_watchdog(VoiceStudio& studio) {
  // There is one watchdog for the whole program, so later calls do nothing, even with another
  // studio. The detached thread keeps a reference, so the studio must live as long as the thread
  // runs.
  static std::once_flag started;
  std::call_once(started, [&studio] {
    std::thread([&studio] {
      ::pthread_setname_np(::pthread_self(), "voice-watchdog");
      voice_watchdog(studio);
    }).detach();
  });
}

// Turns voice on without looking at a setting, so the caller decides whether to call it. A failure
// is dropped here because it is already in the published state.
void start_voice_at_launch(VoiceStudio& studio) {
  (void)set_voice_enabled(studio, true);
}

void shutdown_voice_studio(VoiceStudio& studio) {
  VoiceHost& host = studio.host;
  std::lock_guard operation(host.op_lock);
  // Declared after the operation lock, so the worker's link is destroyed while that lock is still
  // held but the host mutex is free. A watchdog pass can't restart voice in between, and
  // afterwards finds it disabled.
  std::unique_ptr<VoiceLink> discarded;
  {
    std::lock_guard lock(host.mutex);
    host.enabled = false;
    host.generation += 1;
    discarded = std::move(host.link);
  }
}

}  // namespace quenda::app::voice
