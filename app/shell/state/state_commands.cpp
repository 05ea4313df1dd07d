/*
 * Answers the page commands that read the whole state, replace the settings or change a few
 * capture preferences. Replacing runs in stages: the argument is sanitized and swapped into the
 * stored settings, hotkeys and the start-up entry are applied, and then the result is saved,
 * announced and passed on to the windows, the folder watch and the replay engine. A refusal by the
 * hotkeys or the start-up entry puts the stored copy back, while a later failure leaves the new
 * settings in place. Commands that own single keys can store between these stages, so both the
 * swap and the rollback take those keys from the stored settings.
 */
#include "app/shell/state/state_commands.hpp"

#include <mutex>

#include "app/bridge/events.hpp"
#include "app/replay/capture_control.hpp"
#include "app/replay/replay_state.hpp"
#include "app/settings/requests.hpp"
#include "app/shell/hotkeys/hotkeys.hpp"
#include "app/shell/overlays/overlays.hpp"
#include "app/shell/settings_commit.hpp"
#include "app/shell/shell_commands.hpp"
#include "app/shell/startup.hpp"
#include "app/shell/watchers/folder_watch.hpp"
#include "app/shell/windows/windows.hpp"
#include "common/log.hpp"

namespace quenda::app {
namespace {

// The return value is built before the guard is released, so the copy is made under the lock.
json::Value locked_copy(std::mutex& mutex, const json::Value& value) {
  std::lock_guard lock(mutex);
  return value;
}

records::Settings sanitized(App& app, records::Settings settings) {
  const auto& environment = app.environment();
  return records::sanitize_settings(
      std::move(settings), [&environment] { return reply_sound_folder_has_files(environment); });
}

// Puts back the keys set_settings took from its argument; what other commands stored meanwhile
// stays.
void restore_previous(App& app, const records::Settings& previous) {
  AppState& state = app.state();
  std::lock_guard lock(state.settings_mutex);
  records::Settings restored = previous;
  // The owned keys have to be read before the next line overwrites them, and one lock covers both,
  // so no store by another command falls in between.
  keep_owned_keys(restored, state.live_settings);
  state.live_settings = std::move(restored);
}

bool autostart_entry_exists(App& app) {
  // The port is an optional hook; without one autostart reads as off.
  auto& enabled = app.ports().autostart.enabled;
  return enabled && enabled();
}

Result<void> write_autostart(App& app, bool enabled) {
  auto& set = app.ports().autostart.set;
  if (!set) return Error("this desktop has no start-up entries");
  return set(enabled);
}

Result<JsonText> set_settings(App& app, const CommandCall& call) {
  auto next = call.required<records::Settings>("next");
  if (!next) return next.take_error();
  auto autostart = call.optional<bool>("autostart");
  if (!autostart) return autostart.take_error();
  AppState& state = app.state();
  // Held until the function returns, so two calls run one after the other and the second one's
  // `previous` is what the first one left.
  std::lock_guard capture_apply(state.audio_lock);

  records::Settings previous = state.settings();
  records::Settings applied = sanitized(app, std::move(next).value());
  // Runs while settings_mutex is free, so another command can store settings at this point.
  if (app.hooks().settings_staged) app.hooks().settings_staged();
  {
    // Owned keys come from what is stored now, so a change another command made since the
    // previous copy is not undone.
    std::lock_guard lock(state.settings_mutex);
    keep_owned_keys(applied, state.live_settings);
    state.live_settings = applied;
  }

  // register_hotkeys is given no settings, so the new ones have to be stored before it runs. It
  // returns the refusal text, or nothing when it succeeds.
  if (auto refused = register_hotkeys(app)) {
    // The second registration brings the previous combinations back; its result is dropped so that
    // the reply carries the first refusal.
    restore_previous(app, previous);
    (void)register_hotkeys(app);
    return Error(*refused);
  }
  // The outer check is for the optional: absent or null leaves the entry alone, and so does a
  // value equal to what is there.
  if (*autostart && **autostart != autostart_entry_exists(app)) {
    if (auto written = write_autostart(app, **autostart); !written) {
      restore_previous(app, previous);
      (void)register_hotkeys(app);
      return Error("Quenda could not be set to start when you log in: " + written.error().text());
    }
  }
  // Nothing is rolled back from here on. A failed save replies its error with the new settings in
  // effect, but skips the announcement and the steps below.
  if (auto saved = app.settings_store().save_settings(applied); !saved) return saved.take_error();
  app.emit(events::settings, record_reply(applied));

  if (previous.reduce_transparency != applied.reduce_transparency) {
    // Window work is posted to the main thread, because this command runs as a task; the windows
    // are looked up when the posted work runs.
    app.shell().post([&app] {
      for (const char* label : {"main", "editor"}) {
        if (app.shell().has_window(label)) apply_main_window_look(app, label);
      }
    });
  }
  if (previous.output_dir != applied.output_dir) {
    app.asset_scope().allow_tree(applied.output_dir);
    start_folder_watch(app, applied.output_dir);
  }
  // Without a capture app there is nothing to reconfigure, and the reply stays "unchanged".
  std::string outcome(reconfigure_outcomes::unchanged);
  if (CaptureApp* capture = app.capture()) {
    auto reconfigured = replay_reconfigure(*capture, previous, applied);
    if (!reconfigured) return reconfigured.take_error();
    outcome = std::move(reconfigured).value();
    emit_replay_state(*capture);
  }
  if (app.ports().voice.state) push_mic_indicator(app, app.ports().voice.state());
  return value_reply(json::Object{{"outcome", json::Value(outcome)}});
}

// Each given preference replaces its setting.
SettingsEdit capture_prefs_edit(records::CapturePrefs prefs) {
  // The edit owns its copy of the preferences, so it doesn't depend on the caller's argument; an
  // empty field leaves its setting as it is.
  return [prefs = std::move(prefs)](records::Settings& settings) {
    if (prefs.capture_mode) settings.capture_mode = *prefs.capture_mode;
    if (prefs.rec_fps) settings.rec_fps = *prefs.rec_fps;
    if (prefs.rec_format) settings.rec_format = *prefs.rec_format;
    if (prefs.rec_system_audio) settings.rec_system_audio = *prefs.rec_system_audio;
    if (prefs.rec_mic) settings.rec_mic = *prefs.rec_mic;
    if (prefs.rec_cursor) settings.rec_cursor = *prefs.rec_cursor;
    if (prefs.rec_countdown) settings.rec_countdown = *prefs.rec_countdown;
    if (prefs.rec_online) settings.rec_online = *prefs.rec_online;
  };
}

}  // namespace

// A setting that gets its own command needs a line here, or set_settings would overwrite it with
// the page's older copy.
void keep_owned_keys(records::Settings& settings, const records::Settings& owner) {
  settings.key_remap_enabled = owner.key_remap_enabled;
  settings.key_remaps = owner.key_remaps;
  settings.shot_save = owner.shot_save;
  settings.shot_dir = owner.shot_dir;
  settings.voice = owner.voice;
  settings.mirror = owner.mirror;
  settings.audio = owner.audio;
  settings.show_mic_indicator = owner.show_mic_indicator;
  settings.capture_mode = owner.capture_mode;
  settings.rec_fps = owner.rec_fps;
  settings.rec_format = owner.rec_format;
  settings.rec_system_audio = owner.rec_system_audio;
  settings.rec_mic = owner.rec_mic;
  settings.rec_cursor = owner.rec_cursor;
  settings.rec_countdown = owner.rec_countdown;
  settings.rec_online = owner.rec_online;
}

json::Value state_snapshot(App& app) {
  AppState& state = app.state();
  records::Settings settings = state.settings();
  CaptureApp* capture = app.capture();
  auto& ports = app.ports();
  json::Object snapshot;
  snapshot.set("settings", record::to_value(settings));
  snapshot.set("replay", capture ? replay_state_json(capture->replay()) : json::Value(nullptr));
  // The caches are only read here, so both values stay null until something has filled them.
  snapshot.set("caps", locked_copy(state.caps_mutex, state.caps_cache));
  snapshot.set("devices", locked_copy(state.devices_mutex, state.devices_cache));
  snapshot.set("autostart", json::Value(autostart_entry_exists(app)));
  snapshot.set("disk",
               ports.clips.disk_info ? ports.clips.disk_info(settings.output_dir) : json::Value());
  snapshot.set("version", json::Value(kVersion));
  snapshot.set("voice", voice_state(ports));
  snapshot.set("audio", json::Value());
  return snapshot;
}

void register_state_commands(App& app) {
  auto& bridge = app.bridge();
  bridge.add("get_state", CommandKind::sync, [&app](const CommandCall& call) -> Result<JsonText> {
    // A pause left by an earlier load of the main page ends when that page reads the state again;
    // other windows leave it alone.
    if (call.label() == "main") clear_key_remap_pause(app);
    return value_reply(state_snapshot(app));
  });
  bridge.add("set_settings", CommandKind::task,
             [&app](const CommandCall& call) { return set_settings(app, call); });
  bridge.add("set_capture_prefs", CommandKind::sync,
             [&app](const CommandCall& call) -> Result<JsonText> {
               auto prefs = call.required<records::CapturePrefs>("prefs");
               if (!prefs) return prefs.take_error();
               commit_settings_with_toast(app, capture_prefs_edit(std::move(prefs).value()));
               // Read back after the commit, so the page gets the values as stored: a recFps of
               // 1000 comes back as 60.
               return record_reply(app.state().settings());
             });
}

}  // namespace quenda::app
