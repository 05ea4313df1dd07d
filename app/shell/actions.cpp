/*
 * Carries out four user actions on the shared App: switching a recording, opening a clip in the
 * editor, and flipping the audio mixer or the key remapper. Both flips commit the setting first
 * and then read the settings again, so what is applied and announced is the stored state and not
 * an earlier copy.
 */
#include "app/shell/actions.hpp"

#include <algorithm>
#include <filesystem>

#include "app/bridge/events.hpp"
#include "app/replay/replay_state.hpp"
#include "app/replay/saving.hpp"
#include "app/shell/key_remap.hpp"
#include "app/shell/overlays.hpp"
#include "app/shell/refresher.hpp"
#include "app/shell/settings_commit.hpp"
#include "app/shell/windows.hpp"

namespace quenda::app {

void toggle_recording_with_toast(App& app) {
  CaptureApp* capture = app.capture();
  if (!capture) return;
  auto toggled = toggle_recording(*capture);
  if (!toggled) toast(app, "error", "Recording", toggled.error().text());
}

void edit_last_clip(App& app) {
  if (CaptureApp* capture = app.capture()) {
    std::string clip = last_clip(capture->replay());
    // Taking an error_code keeps exists from throwing; a path that cannot be checked counts as
    // missing and the search moves on.
    std::error_code unreadable;
    if (!clip.empty() && std::filesystem::exists(clip, unreadable)) {
      open_editor_window(app, clip);
      return;
    }
  }
  auto& newest_clip = app.hooks().newest_clip;
  if (newest_clip) {
    if (auto newest = newest_clip(app.state().settings().output_dir)) {
      open_editor_window(app, newest->string());
      return;
    }
  }
  toast(app, "neutral", "No clips yet", "Save a replay first");
}

void toggle_mixer_action(App& app) {
  records::MixerConfig mixer = app.state().settings().audio;
  // Only a mixer that is off is turned away here; one that is on can still be switched off with an
  // empty device list.
  if (!mixer.enabled && mixer.devices.empty() && !mixer.cable_mode) {
    show_main_window(app);
    app.emit_to("main", events::main_navigate, value_reply(json::Value("audio")));
    toast(app, "neutral", "Audio", "Add a device to play your sound on");
    return;
  }
  commit_settings(
      app, [](records::Settings& settings) { settings.audio.enabled = !settings.audio.enabled; });
  sync_audio_settings(app);
  mixer = app.state().settings().audio;
  if (mixer.enabled) {
    // One is added to the listed devices: two listed give "3 devices", none gives "1 device".
    const std::size_t count = mixer.devices.size() + 1;
    toast(app, "success", "Audio mixer on",
          "Playing on " + std::to_string(count) + " device" + (mixer.devices.empty() ? "" : "s"));
  } else {
    toast(app, "neutral", "Audio mixer off", "Sound plays on Windows' default device only");
  }
}

void toggle_key_remap(App& app) {
  commit_settings(app, [](records::Settings& settings) {
    settings.key_remap_enabled = !settings.key_remap_enabled;
  });
  records::Settings settings = app.state().settings();
  if (KeyRemapper* remapper = app.key_remapper())
    remapper->install_key_remap(settings.key_remap_enabled, settings.key_remaps);
  if (settings.key_remap_enabled) {
    // Only enabled rules count: three rules with one switched off give "2 remaps active", and none
    // enabled gives "0 remaps active".
    auto active = std::count_if(settings.key_remaps.begin(), settings.key_remaps.end(),
                                [](const records::KeyRule& rule) { return rule.enabled; });
    toast(app, "success", "Key Remap on",
          std::to_string(active) + " remap" + (active == 1 ? "" : "s") + " active");
  } else {
    toast(app, "neutral", "Key Remap off", "Your keyboard works normally");
  }
  if (CaptureApp* capture = app.capture()) emit_replay_state(*capture);
}

}  // namespace quenda::app
