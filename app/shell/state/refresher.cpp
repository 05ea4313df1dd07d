/*
 * Keeps the audio routing in step with the devices, the voice and the replay by polling once a
 * second. Each pass boils all that matters down to one string and compares it with the last; only
 * a difference leads to the costlier sync_audio_settings. The thread lives in the app's slots and
 * ends when its stop token is triggered.
 */
#include "app/shell/state/refresher.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include "app/replay/json_members.hpp"
#include "app/replay/replay_state.hpp"
#include "app/shell/settings_commit.hpp"
#include "common/json/write.hpp"

namespace quenda::app {
namespace {

std::string state_part(const json::Value& object) {
  const json::Value* state = object.find("state");
  // A missing state reads the same as a JSON null, so a change between the two is not noticed.
  return state ? json::to_compact(*state) : "null";
}

json::Value replay_state(App& app) {
  CaptureApp* capture = app.capture();
  return capture ? replay_state_json(capture->replay()) : json::Value();
}

}  // namespace

std::string state_fingerprint(App& app) {
  // Only the two voice fields are copied under the settings lock: the sound-system round trips
  // and the Voice Studio host's own locks are reached without it.
  std::string recording_device;
  std::string input_device;
  {
    std::lock_guard lock(app.state().settings_mutex);
    recording_device = app.state().live_settings.voice.recording_device;
    input_device = app.state().live_settings.voice.input_device;
  }
  auto& audio = app.ports().audio;
  std::string cable = audio.pc_cable_render_id ? audio.pc_cable_render_id() : std::string();
  std::string default_recording, default_playback;
  if (DesktopServices* desktop = app.desktop()) {
    default_recording = desktop->audio.endpoints(platform::AudioDirection::Input).default_id;
    default_playback = desktop->audio.default_output();
  }
  // With cable c, default input m, voice active, replay disabled, output s and configured devices
  // r and i this gives c|m|"active"|"disabled"|s|r|i.
  return cable + "|" + default_recording + "|" + state_part(voice_state(app.ports())) + "|" +
         state_part(replay_state(app)) + "|" + default_playback + "|" + recording_device + "|" +
         input_device;
}

bool refresh_once(App& app, std::string& previous) {
  // Taken before the sync, so a change that the sync itself brings about differs at the next pass
  // and causes one more sync.
  std::string fingerprint = state_fingerprint(app);
  if (fingerprint == previous) return false;
  sync_audio_settings(app);
  previous = std::move(fingerprint);
  return true;
}

void start_state_refresher(App& app) {
  app.slots().refresher = std::jthread([&app](std::stop_token stop) {
    // Starts empty, which no fingerprint can equal because of its separators, so the first pass
    // always syncs.
    std::string previous;
    std::mutex mutex;
    std::condition_variable_any pause;
    while (!stop.stop_requested()) {
      refresh_once(app, previous);
      std::unique_lock lock(mutex);
      // The predicate is never true: the wait ends after a second or at once on a stop request.
      // The mutex guards no data; the wait just needs a lock.
      pause.wait_for(lock, stop, std::chrono::seconds(1), [] { return false; });
    }
  });
}

void sync_audio_settings(App& app) {
  records::Settings snapshot = app.state().settings();
  auto& audio = app.ports().audio;
  const bool voice_active = text_member(voice_state(app.ports()), "state") == "active";
  if (audio.apply_mixer) {
    if (auto applied = audio.apply_mixer(snapshot.audio, snapshot.voice, voice_active)) {
      // Sets only the two fields the mixer reported, so settings changed since the snapshot are
      // kept. Capturing by reference is fine, as the commit runs the edit before it returns.
      commit_settings(app, [&applied](records::Settings& settings) {
        settings.audio.speakers.id = applied->speakers.id;
        settings.audio.restore_device = applied->restore_device;
      });
    }
  }
  const bool replay_active = text_member(replay_state(app), "state") == "active";
  // The recording device counts only while the voice is active and one is named; with the voice
  // idle, or the name empty, the input device is used.
  const std::string& microphone = voice_active && !snapshot.voice.recording_device.empty()
                                      ? snapshot.voice.recording_device
                                      : snapshot.voice.input_device;
  if (audio.apply_clip_voice)
    audio.apply_clip_voice(snapshot.audio.clip_voice, microphone, replay_active);
}

}  // namespace quenda::app
