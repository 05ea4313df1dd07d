/*
 * Builds the default settings and brings any settings record into a usable state. The sanitiser
 * makes a fresh default record, replaces or bounds the plain values against it, carries the older
 * mirroring over into the mixer, and leaves the voice, mixer and key remap parts to their own
 * sanitisers. The order matters, because the carried-over devices are only bounded by the mixer's
 * sanitiser that runs after them. The declaration at the end uses the same defaults for keys that
 * a record lacks.
 */
#include "app/settings/settings.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>

#include "app/settings/allowed_values.hpp"
#include "app/settings/text.hpp"

namespace quenda::records {

namespace {

// Both limits count bytes, so a text with characters beyond ASCII reaches them with fewer
// characters.
constexpr std::size_t kMaxFolderBytes = 1024;
constexpr std::size_t kMaxHotkeyBytes = 64;

// "Quenda" in the given user folder; without one, in that folder's name under the root, as the
// profile folder would be the root of the system drive.
std::string quenda_folder_in(const platform::Environment& environment, platform::KnownFolder which,
                             std::string_view name) {
  // The fallback keeps the kind of folder apart: without a videos folder the clips go to "Quenda"
  // inside "Videos" under the root, and not next to the screenshots.
  const std::filesystem::path parent =
      environment.folder(which).value_or(std::filesystem::path("/") / name);
  return (parent / "Quenda").string();
}

// The table's type may differ from the value's, so std::string settings are compared with
// string_view tables. The fallback must belong to another object than the value, which is moved
// from in the call.
template <class T, class U, std::size_t N>
void keep_in_set(T& value, const std::array<U, N>& allowed, const T& fallback) {
  value = one_of_or(std::move(value), allowed, fallback);
}

// Callers name T themselves, because a plain literal such as 63 is an int and would clash with the
// unsigned type of the value.
template <class T>
void keep_at_most(T& value, T bound) {
  value = std::min(value, bound);
}

// Blank or over-long texts take the default; anything else stays exactly as it is.
void keep_usable_text(std::string& value, const std::string& fallback, std::size_t max_bytes) {
  if (is_blank(value) || value.size() > max_bytes) value = fallback;
}

// A folder setting that is unusable takes the default as well.
void keep_usable_folder(std::string& value, const std::string& fallback) {
  // This step adds the length limit; the refusal test below then catches relative paths and NUL
  // characters.
  keep_usable_text(value, fallback, kMaxFolderBytes);
  if (folder_setting_refusal(value)) value = fallback;
}

using Words = std::array<std::string_view, 2>;

// Choices outside their set take the default and not the nearest choice, so 100 fps becomes the
// default rate, not 120. Plain amounts are cut to their upper bound instead, so a system volume of
// 250 becomes 200. Each member is handled on its own, and one bad value does not reset the others.
void apply_sets_and_bounds(Settings& s, const Settings& d) {
  keep_in_set(s.mode, Words{"replay", "recording"}, d.mode);
  keep_in_set(s.buffer_seconds, std::array<std::uint32_t, 8>{15, 30, 60, 120, 300, 600, 900, 1200},
              d.buffer_seconds);
  keep_in_set(s.max_size_mb, std::array<std::uint32_t, 7>{0, 250, 500, 1000, 2000, 5000, 10000},
              d.max_size_mb);
  keep_in_set(s.capture_source, Words{"desktop", "game"}, d.capture_source);
  // An index above 63 becomes 63; whether such a monitor exists is not asked here.
  keep_at_most<std::uint64_t>(s.monitor_index, 63);
  keep_in_set(s.codec, std::array<std::string_view, 3>{"h264", "hevc", "av1"}, d.codec);
  keep_in_set(s.bitrate_mbps, std::array<std::uint32_t, 7>{0, 10, 20, 30, 50, 80, 120},
              d.bitrate_mbps);
  keep_in_set(s.fps, std::array<std::uint32_t, 5>{30, 60, 120, 144, 240}, d.fps);
  keep_in_set(s.resolution,
              std::array<std::string_view, 5>{"source", "720p", "1080p", "1440p", "2160p"},
              d.resolution);
  keep_in_set(s.audio_tracks, Words{"separate", "mixed"}, d.audio_tracks);
  keep_at_most<std::uint32_t>(s.system_volume, 200);
  keep_at_most<std::uint32_t>(s.mic_volume, 200);
  keep_at_most<std::uint32_t>(s.mic_boost_db, 20);
  keep_in_set(s.audio_codec, Words{"aac", "opus"}, d.audio_codec);
  keep_in_set(s.audio_bitrate, std::array<std::uint32_t, 5>{128, 160, 192, 256, 320},
              d.audio_bitrate);

  keep_usable_folder(s.shot_dir, d.shot_dir);
  keep_usable_folder(s.output_dir, d.output_dir);

  keep_in_set(s.capture_mode, Words{"shot", "record"}, d.capture_mode);
  keep_in_set(s.rec_fps, std::array<std::uint32_t, 3>{15, 30, 60}, d.rec_fps);
  keep_in_set(s.rec_format, Words{"mp4", "gif"}, d.rec_format);
  keep_in_set(s.rec_online, std::array<std::string_view, 4>{"", "discord", "messenger", "nitro"},
              d.rec_online);
  keep_in_set(s.launcher_style, Words{"radial", "grid"}, d.launcher_style);
  keep_in_set(
      s.indicator_corner,
      std::array<std::string_view, 4>{"top-left", "top-right", "bottom-left", "bottom-right"},
      d.indicator_corner);

  // Pairs each hotkey with its own default, so an unusable one is reset alone. The array size has
  // to match the number of rows: a larger size would leave null member pointers that the loop
  // below dereferences. The pointers refer into the default record, which outlives the loop.
  const std::array<std::pair<std::string Settings::*, const std::string*>, 10> hotkeys = {{
      {&Settings::hotkey_save, &d.hotkey_save},
      {&Settings::hotkey_toggle, &d.hotkey_toggle},
      {&Settings::hotkey_launcher, &d.hotkey_launcher},
      {&Settings::hotkey_edit_last, &d.hotkey_edit_last},
      {&Settings::hotkey_record, &d.hotkey_record},
      {&Settings::hotkey_shot_full, &d.hotkey_shot_full},
      {&Settings::hotkey_shot_area, &d.hotkey_shot_area},
      {&Settings::hotkey_capture, &d.hotkey_capture},
      {&Settings::hotkey_rec_screen, &d.hotkey_rec_screen},
      {&Settings::hotkey_displays_off, &d.hotkey_displays_off},
  }};
  for (const auto& [member, fallback] : hotkeys) {
    // Only blankness and length count here; two hotkeys with the same text both stay.
    keep_usable_text(s.*member, *fallback, kMaxHotkeyBytes);
  }

  keep_at_most<std::uint32_t>(s.player_volume, 100);
}

// The older mirroring settings become the mixer's devices once; "mirror" itself stays as read.
void migrate_mirror(Settings& s) {
  // The flag is what protects the mixer: while it is false, the on-off switch and the device list
  // are overwritten, even by a mirror that is off and has no targets. Once it is set, later
  // changes to the mixer survive every further run.
  if (s.audio.migrated) return;
  s.audio.migrated = true;
  s.audio.enabled = s.mirror.enabled;
  // The converted list may hold repeated or too many devices and loud volumes, so this has to
  // happen before the mixer's sanitiser.
  s.audio.devices = legacy_targets_to_channels(s.mirror.targets);
}

}  // namespace

// Only the two folders depend on the user's environment; everything else stays as the members of
// Settings initialise it. Taking the environment as a parameter lets a caller supply folders of
// its own.
Settings default_settings(const platform::Environment& environment) {
  Settings settings;
  settings.output_dir = quenda_folder_in(environment, platform::KnownFolder::videos, "Videos");
  settings.shot_dir = quenda_folder_in(environment, platform::KnownFolder::pictures, "Pictures");
  return settings;
}

Settings default_settings() {
  return default_settings(platform::real_environment());
}

// Returns a sentence to show as the reason, or nothing if the folder can be used as a setting. The
// disk is not touched, so a folder that does not exist yet passes.
std::optional<std::string> folder_setting_refusal(std::string_view folder) {
  // Tested first, because system calls that take C strings would end the name at the NUL and mean
  // another folder.
  if (folder.find('\0') != std::string_view::npos)
    return "The folder's name holds a NUL character, which no folder name can hold.";
  // On Windows a full path needs both the drive and the root: "C:\clips" passes, while "clips" and
  // "C:clips" are refused, since they depend on the current directory.
  if (!std::filesystem::path(folder).is_absolute())
    return "The folder must be a full path, starting at the root of the file system.";
  return std::nullopt;
}

Settings sanitize_settings(Settings settings, const ReplySoundCheck& has_reply_sounds) {
  // Built anew on each call, so a replaced folder follows the user's present videos and pictures
  // folders.
  const Settings defaults = default_settings();
  apply_sets_and_bounds(settings, defaults);
  settings.voice = voice_types::sanitize_config(std::move(settings.voice));
  // Must stay between the bounds above and the mixer below. With five distinct mirror targets that
  // differ from the speakers, the migration makes five devices and the next step keeps the first
  // three.
  migrate_mirror(settings);
  // The sound check is only handed through; it is the clip-by-voice upgrade inside the mixer that
  // may call it.
  settings.audio = sanitize_mixer_config(std::move(settings.audio), has_reply_sounds);
  settings.key_remaps = sanitize_key_rules(std::move(settings.key_remaps));
  return settings;
}

}  // namespace quenda::records

namespace quenda::records {

static const auto& declaration(record::of<Settings>) {
  using S = Settings;
  // A record from before a setting existed gets that setting's default, including the user's own
  // folders. The key names are what saved records hold: after renaming one, the value stored under
  // the old name would no longer reach its member. "mirror" has to stay listed, as the migration
  // reads the older targets from it.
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

const record::Codec<Settings>& record_codec(record::of<Settings>) {
  return record::compiled<Settings>;
}

}  // namespace quenda::records
