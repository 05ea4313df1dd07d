#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings/key_rules.hpp"
#include "app/settings/mixer.hpp"
#include "common/json/record.hpp"
#include "platform/environment.hpp"
#include "voice-types/config.hpp"

namespace quenda::records {

// The application settings, stored in "settings.json". Members in the file's order.
struct Settings {
  bool replay_enabled = true;
  std::string mode = "replay";
  std::uint32_t buffer_seconds = 300;
  std::uint32_t max_size_mb = 0;  // 0 = no size limit
  std::string capture_source = "desktop";
  std::uint64_t monitor_index = 0;
  std::string codec = "h264";
  std::uint32_t bitrate_mbps = 0;  // 0 = automatic
  std::uint32_t fps = 60;
  std::string resolution = "source";
  std::string audio_tracks = "separate";
  bool system_audio = true;
  std::uint32_t system_volume = 100;
  std::string system_device;
  bool mic = false;
  std::uint32_t mic_volume = 100;
  std::uint32_t mic_boost_db = 0;
  std::string mic_device;
  std::string audio_codec = "aac";
  std::uint32_t audio_bitrate = 192;  // kbit/s
  std::string output_dir;
  bool organize_by_game = false;
  bool warn_game_replay_off = true;
  bool show_indicator = true;
  bool show_mic_indicator = true;
  std::string indicator_corner = "top-right";
  bool show_toasts = true;
  std::string hotkey_save = "Ctrl+Shift+F10";
  std::string hotkey_toggle = "Ctrl+Shift+F9";
  std::string hotkey_launcher = "Alt+Q";
  std::string hotkey_edit_last = "Alt+E";
  std::string hotkey_record = "Ctrl+Shift+F11";
  bool reduce_transparency = false;
  bool reduce_motion = false;
  std::uint32_t player_volume = 100;
  bool first_run_done = false;
  bool check_updates = true;
  bool key_remap_enabled = true;
  std::vector<KeyRule> key_remaps = default_key_rules();
  std::string hotkey_shot_full = "Alt+Shift+3";
  std::string hotkey_shot_area = "Alt+Shift+4";
  bool shot_save = true;
  std::string shot_dir;
  std::string launcher_style = "radial";
  std::string hotkey_capture = "Alt+Shift+5";
  std::string hotkey_rec_screen = "Alt+Shift+6";
  std::string capture_mode = "shot";
  std::uint32_t rec_fps = 60;
  std::string rec_format = "mp4";
  bool rec_system_audio = true;
  bool rec_mic = false;
  bool rec_cursor = true;
  bool rec_countdown = true;
  std::string rec_online;
  std::string hotkey_displays_off = "Alt+Shift+0";
  voice_types::Config voice = voice_types::default_config();
  LegacyMirror mirror;
  MixerConfig audio = default_mixer_config();

  friend bool operator==(const Settings&, const Settings&) = default;
};

inline constexpr std::size_t kSettingsKeyCount = 58;

// The default record; its clip and captures folders are "Quenda" under the user's Videos and
// Pictures folders as the environment tells them at this call.
Settings default_settings(const platform::Environment& environment);

// The same with the process's own environment (the record readers' default).
Settings default_settings();

// The record readers call default_settings() once per record read, also when no key is missing.
const record::Codec<Settings>& record_codec(record::of<Settings>);

// Why the text cannot be kept as a folder setting, or nothing when it can: the system would cut
// a path holding a NUL byte there and reach another folder, and a relative one would follow the
// working folder of whichever process reads it.
std::optional<std::string> folder_setting_refusal(std::string_view folder);

// Brings every member within its allowed values (a value outside its set becomes the default, a
// number above its bound the bound) and carries the old mirror settings into the mixer once.
Settings sanitize_settings(Settings settings, const ReplySoundCheck& has_reply_sounds);

}  // namespace quenda::records
