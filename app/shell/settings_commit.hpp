#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/shell/app.hpp"

namespace quenda::app {

// One change of a few settings made outside the settings page.
using SettingsEdit = std::function<void(records::Settings&)>;

SettingsEdit replay_switch(bool enabled);
SettingsEdit codec_replacement(std::string codec);
SettingsEdit recording_microphone(bool enabled, std::string device, std::uint32_t volume,
                                  std::uint32_t boost_db);
SettingsEdit voice_monitor(bool enabled);

// Applies the edit to the live settings, sanitises them, saves them (a failed save is logged and
// otherwise ignored: the live settings keep the edit) all under the settings lock, then emits
// "app://settings" with the sanitised record. Callable from any thread.
void commit_settings(App& app, const SettingsEdit& edit);
// The same for a change the user asked for: a failed save is also shown as a warning toast, as
// the change then lasts only until the program ends.
void commit_settings_with_toast(App& app, const SettingsEdit& edit);

}  // namespace quenda::app
