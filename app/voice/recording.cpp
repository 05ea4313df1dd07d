// The cable's recording side as the capture microphone: the probe, the choice of endpoint, and
// the change applied to capture, undone when capture cannot take it.
#include "app/bridge/events.hpp"
#include "app/replay/capture_app.hpp"
#include "app/replay/capture_control.hpp"
#include "app/shell/app.hpp"
#include "app/shell/settings_commit.hpp"
#include "app/voice/voice.hpp"

namespace quenda::app::voice {
namespace {

// A missing or non-boolean "isCable" counts as no cable.
bool is_cable(const json::Value& input) {
  const json::Value* cable = input.find("isCable");
  return cable && cable->is_bool() && cable->as_bool();
}

}  // namespace

// Without an expected id this is a plain choice of the cable as microphone. With one, the cable is
// only followed if the capture microphone still has that id and is not listed as an ordinary
// input.
RecordingInputOutcome find_cable_recording_input(const records::Settings& settings,
                                                 const json::Value& probe,
                                                 const std::optional<std::string>& expected) {
  if (expected && (expected->empty() || *expected != settings.mic_device)) return Unchanged{};
  const json::Value* inputs = probe.find("inputs");
  if (!inputs || !inputs->is_array() || inputs->as_array().empty())
    return Error(std::string(kNoCableInput));
  const json::Array& list = inputs->as_array();
  if (expected) {
    // Any entry with that id that is not a cable means the capture microphone is no cable.
    for (const json::Value& input : list) {
      const json::Value* id = input.find("id");
      if (id && id->is_string() && id->as_string() == *expected && !is_cable(input))
        return Unchanged{};
    }
  }
  for (const json::Value& input : list) {
    const json::Value* id = input.find("id");
    // The recording device saved in the voice settings must be listed and be marked as a cable;
    // another cable is not taken in its place.
    if (!id || !id->is_string() || id->as_string() != settings.voice.recording_device ||
        !is_cable(input))
      continue;
    records::Settings next = settings;
    next.mic_device = id->as_string();
    // A plain choice turns the microphone on at volume 100 with no boost. Following a replaced
    // cable keeps the user's values, such as off, 60 and 6 dB.
    if (!expected) {
      next.mic = true;
      next.mic_volume = 100;
      next.mic_boost_db = 0;
    }
    return next;
  }
  return Error(std::string(kNoCableInput));
}

Result<void> voice_use_recording(VoiceStudio& studio,
                                 const std::optional<std::string>& expected_mic_device) {
  App& app = studio.app;
  AppState& state = app.state();
  // Held to the end, so the probe, the save, the capture change and a possible undo form one step
  // for others that take audio_lock. op_lock is taken inside it and released after the probe.
  std::lock_guard settings_change(state.audio_lock);
  records::Settings snapshot = state.settings();
  Result<json::Value> probe = [&studio] {
    std::lock_guard operation(studio.host.op_lock);
    return voice_probe(studio);
  }();
  if (!probe) return probe.take_error();
  RecordingInputOutcome outcome = find_cable_recording_input(snapshot, *probe, expected_mic_device);
  if (auto* refused = std::get_if<Error>(&outcome)) return std::move(*refused);
  if (std::holds_alternative<Unchanged>(outcome)) return {};
  const records::Settings& chosen = std::get<records::Settings>(outcome);

  records::Settings next;
  {
    std::lock_guard lock(state.settings_mutex);
    // Starts from the live settings, not the snapshot, and copies just the microphone fields, so
    // other settings changed during the probe are kept.
    next = state.live_settings;
    next.mic = chosen.mic;
    next.mic_device = chosen.mic_device;
    next.mic_volume = chosen.mic_volume;
    next.mic_boost_db = chosen.mic_boost_db;
    // Saved before the live copy changes, so a failed save leaves the live settings as they were.
    if (auto saved = app.settings_store().save_settings(next); !saved)
      return Error(saved.error().text());
    state.live_settings = next;
  }
  CaptureApp* capture = app.capture();
  // With no capture attached there is nothing to reconfigure, and this counts as success.
  auto applied = capture ? replay_reconfigure(*capture, snapshot, next)
                         : Result<std::string>(std::string(reconfigure_outcomes::unchanged));
  if (applied) {
    app.emit(events::settings, record_reply(state.settings()));
    return {};
  }
  // Only the microphone fields go back to the snapshot. Capture is then asked to return as well;
  // that result is ignored so the caller gets the first error.
  commit_settings(app, recording_microphone(snapshot.mic, snapshot.mic_device, snapshot.mic_volume,
                                            snapshot.mic_boost_db));
  if (capture) (void)replay_reconfigure(*capture, next, snapshot);
  return Error(applied.error().text());
}

}  // namespace quenda::app::voice
