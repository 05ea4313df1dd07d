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
inline const auto& declaration(record::of<Settings>) {
  using S = Settings;
  static const auto fields = record::with_defaults_from<S>(
      "Settings", default_settings, record::field("replayEnabled", &S::replay_enabled),
      record::field("mode", &S::mode), record::field("bufferSeconds", &S::buffer_seconds),
      record::field("maxSizeMb", &S::max_size_mb),
      record::field("captureSource", &S::capture_source),
      record::field<record::usize>("monitorIndex", &S::monitor_index),
      record::field("codec", &S::codec), record::field("bitrateMbps", &S::bitrate_mbps),
      record::field("fps", &S::fps), record::field("resolution", &S::resolution),
      record::field("audioTracks", &S::audio_tracks),
      record::field("systemAudio", &S::system_audio),
      record::field("systemVolume", &S::system_volume),
      record::field("systemDevice", &S::system_device), record::field("mic", &S::mic),
      record::field("micVolume", &S::mic_volume), record::field("micBoostDb", &S::mic_boost_db),
      record::field("micDevice", &S::mic_device), record::field("audioCodec", &S::audio_codec),
      record::field("audioBitrate", &S::audio_bitrate), record::field("outputDir", &S::output_dir),
      record::field("organizeByGame", &S::organize_by_game),
      record::field("warnGameReplayOff", &S::warn_game_replay_off),
      record::field("showIndicator", &S::show_indicator),
      record::field("showMicIndicator", &S::show_mic_indicator),
      record::field("indicatorCorner", &S::indicator_corner),
      record::field("showToasts", &S::show_toasts), record::field("hotkeySave", &S::hotkey_save),
      record::field("hotkeyToggle", &S::hotkey_toggle),
      record::field("hotkeyLauncher", &S::hotkey_launcher),
      record::field("hotkeyEditLast", &S::hotkey_edit_last),
      record::field("hotkeyRecord", &S::hotkey_record),
      record::field("reduceTransparency", &S::reduce_transparency),
      record::field("reduceMotion", &S::reduce_motion),
      record::field("playerVolume", &S::player_volume),
      record::field("firstRunDone", &S::first_run_done),
      record::field("checkUpdates", &S::check_updates),
      record::field("keyRemapEnabled", &S::key_remap_enabled),
      record::field("keyRemaps", &S::key_remaps),
      record::field("hotkeyShotFull", &S::hotkey_shot_full),
      record::field("hotkeyShotArea", &S::hotkey_shot_area),
      record::field("shotSave", &S::shot_save), record::field("shotDir", &S::shot_dir),
      record::field("launcherStyle", &S::launcher_style),
      record::field("hotkeyCapture", &S::hotkey_capture),
      record::field("hotkeyRecScreen", &S::hotkey_rec_screen),
      record::field("captureMode", &S::capture_mode), record::field("recFps", &S::rec_fps),
      record::field("recFormat", &S::rec_format),
      record::field("recSystemAudio", &S::rec_system_audio), record::field("recMic", &S::rec_mic),
      record::field("recCursor", &S::rec_cursor), record::field("recCountdown", &S::rec_countdown),
      record::field("recOnline", &S::rec_online),
      record::field("hotkeyDisplaysOff", &S::hotkey_displays_off),
      record::field("voice", &S::voice), record::field("mirror", &S::mirror),
      record::field("audio", &S::audio));
  return fields;
}

// Why the text cannot be kept as a folder setting, or nothing when it can: the system would cut
// a path holding a NUL byte there and reach another folder, and a relative one would follow the
// working folder of whichever process reads it.
std::optional<std::string> folder_setting_refusal(std::string_view folder);

// Brings every member within its allowed values (a value outside its set becomes the default, a
// number above its bound the bound) and carries the old mirror settings into the mixer once.
Settings sanitize_settings(Settings settings, const ReplySoundCheck& has_reply_sounds);

}  // namespace quenda::records
