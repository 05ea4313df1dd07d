/*
 * Builds small edits of the settings and puts them into force. An edit is applied to the newest
 * live settings under their mutex and sets just its own fields, so commits from several threads do
 * not undo each other. Both public functions share one path and differ only in whether the user
 * hears of a failed save.
 */
#include "app/shell/settings_commit.hpp"

#include "app/bridge/events.hpp"
#include "app/shell/overlays/overlays.hpp"
#include "common/log.hpp"

namespace quenda::app {

SettingsEdit replay_switch(bool enabled) {
  return [enabled](records::Settings& settings) { settings.replay_enabled = enabled; };
}

SettingsEdit codec_replacement(std::string codec) {
  return [codec = std::move(codec)](records::Settings& settings) { settings.codec = codec; };
}

SettingsEdit recording_microphone(bool enabled, std::string device, std::uint32_t volume,
                                  std::uint32_t boost_db) {
  // Captures by value, as the edit may run after the caller's arguments are gone.
  return [=](records::Settings& settings) {
    settings.mic = enabled;
    settings.mic_device = device;
    settings.mic_volume = volume;
    settings.mic_boost_db = boost_db;
  };
}

SettingsEdit voice_monitor(bool enabled) {
  return [enabled](records::Settings& settings) { settings.voice.monitor = enabled; };
}

namespace {

Result<void> commit_and_save(App& app, const SettingsEdit& edit) {
  AppState& state = app.state();
  records::Settings sanitized;
  Result<void> saved;
  {
    std::lock_guard lock(state.settings_mutex);
    records::Settings edited = state.live_settings;
    // The edit must not commit settings itself: this outer copy would then overwrite the inner
    // change.
    edit(edited);
    const auto& environment = app.environment();
    sanitized = records::sanitize_settings(
        std::move(edited), [&environment] { return reply_sound_folder_has_files(environment); });
    state.live_settings = sanitized;
    saved = app.settings_store().save_settings(sanitized);
    if (!saved.ok()) log::warning("The settings could not be saved: " + saved.error().text());
  }
  // Emitted after the lock is released, so no listener is reached while the mutex is held.
  app.emit(events::settings, record_reply(sanitized));
  return saved;
}

}  // namespace

void commit_settings(App& app, const SettingsEdit& edit) {
  (void)commit_and_save(app, edit);
}

void commit_settings_with_toast(App& app, const SettingsEdit& edit) {
  if (auto saved = commit_and_save(app, edit); !saved)
    toast(app, "warning", "Couldn't save settings", saved.error().text());
}

}  // namespace quenda::app
