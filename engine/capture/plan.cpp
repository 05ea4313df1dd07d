/*
 * Turns the configuration into the values libobs is given, with functions that keep no state
 * between calls. The clamped rate from frame_rate feeds video_info, and performance_tier reduces
 * rate and picture size to a number from 0 to 2 that indexes the bitrate and preset tables.
 * Encoder candidates are filtered and ordered first, then each row gets its bitrate and its
 * settings. Settings stay plain lists until make_data copies them into a libobs object. Replays
 * and recordings both take their extension from container, so the two agree for one configuration.
 */
#include "engine/capture/plan.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "engine/obs/profile.hpp"

namespace quenda::engine {

obs::Data make_data(const obs::Obs& obs, const SettingList& settings) {
  obs::Data data(obs);
  // A variant holds one alternative at a time, so one of the three tests matches and one setter
  // runs per entry. A type added to SettingValue needs its own line here, or its entries are
  // dropped silently.
  for (const auto& [key, value] : settings) {
    if (const auto* number = std::get_if<int64_t>(&value)) data.integer(key, *number);
    if (const auto* text = std::get_if<std::string>(&value)) data.text(key, *text);
    if (const auto* flag = std::get_if<bool>(&value)) data.boolean(key, *flag);
  }
  return data;
}

// Names match exactly, and any other text keeps the base size. Named sizes ignore the base's
// shape: "1080p" on a 1920x1200 base still gives 1920x1080.
Size output_size(std::string_view resolution, Size base) {
  if (resolution == "720p") return {1280, 720};
  if (resolution == "1080p") return {1920, 1080};
  if (resolution == "1440p") return {2560, 1440};
  if (resolution == "2160p") return {3840, 2160};
  return base;
}

obs::VideoInfo video_info(const Config& config, Size base, Size output, uint32_t adapter) {
  // These numbers are the values of libobs's own enums, so they must not be renumbered.
  constexpr int nv12 = 2, rec709 = 2, partial_range = 1, bicubic = 2, bilinear = 3;
  return obs::VideoInfo{.graphics_module = obs::profile::graphics_module.data(),
                        .fps_num = frame_rate(config),
                        .fps_den = 1,
                        .base_width = base.width,
                        .base_height = base.height,
                        .output_width = output.width,
                        .output_height = output.height,
                        .output_format = nv12,
                        .adapter = adapter,
                        .gpu_conversion = true,
                        .colorspace = rec709,
                        .range = partial_range,
                        .scale_type = config.fps < 120 ? bicubic : bilinear};
}

// Either limit alone raises the tier. 1920x1080 at 60 is 124,416,000 pixels a second, tier 0;
// 2560x1440 at 60 is 221,184,000, tier 1; 1920x1080 at 120 is tier 1 by its frame rate alone.
int performance_tier(uint32_t fps, Size output) {
  // Widening the first factor makes the whole product 64-bit: 7680x4320 at 240 is 7,962,624,000,
  // too large for 32 bits.
  uint64_t pixel_rate = uint64_t{output.width} * output.height * fps;
  if (fps > 239 || pixel_rate > 600'000'000) return 2;
  if (fps > 119 || pixel_rate > 220'000'000) return 1;
  return 0;
}

// In Mbit/s. The tier indexes the tables unchecked, so it must be 0, 1 or 2. A codec other than
// "hevc" or "av1" takes the H.264 row.
uint32_t automatic_bitrate(std::string_view codec, int tier) {
  constexpr uint32_t h264[] = {25, 55, 80}, hevc[] = {18, 45, 65}, av1[] = {15, 35, 50};
  if (codec == "hevc") return hevc[tier];
  if (codec == "av1") return av1[tier];
  return h264[tier];
}

std::vector<EncoderRow> encoder_candidates(std::string_view codec, std::string_view vendor,
                                           const std::vector<std::string>& registered) {
  std::vector<EncoderRow> candidates;
  for (const auto& row : encoder_table) {
    bool known = std::find(registered.begin(), registered.end(), row.id) != registered.end();
    if (row.codec == codec && known) candidates.push_back(row);
  }
  // The vendor only orders the rows and removes none, so other families remain as fallbacks. The
  // sort must be stable to keep table order within both groups.
  std::stable_sort(candidates.begin(), candidates.end(), [&](const auto& a, const auto& b) {
    return (a.vendor == vendor ? 0 : 1) < (b.vendor == vendor ? 0 : 1);
  });
  return candidates;
}

// A configured bitrate of 0 means automatic. The qsv cap applies to both sources: a configured 80
// and the automatic 80 of H.264 at tier 2 both become 65.
uint32_t encoder_bitrate(const Config& config, const EncoderRow& row, int tier) {
  uint32_t bitrate =
      config.bitrate_mbps != 0 ? config.bitrate_mbps : automatic_bitrate(config.codec, tier);
  if (row.vendor == "qsv") bitrate = std::min<uint32_t>(bitrate, 65);
  return bitrate;
}

// The lower bound also keeps the result above zero, which the replay buffer relies on when it
// divides a second by it to get a frame's length.
uint32_t frame_rate(const Config& config) {
  return std::clamp<uint32_t>(config.fps, 15, 240);
}

// The encoder's setting and the replay buffer's keyframe prediction both come from here and must
// agree: 2 seconds at 60 frames per second is a keyframe every 120 frames.
uint32_t keyframe_seconds(const Config& config) {
  return config.max_size_mb != 0 ? 1 : 2;
}

SettingList video_encoder_settings(const Config& config, const EncoderRow& row, int tier,
                                   uint32_t bitrate_mbps) {
  // libobs takes kbit/s, so 25 Mbit/s becomes 25000. A vendor without a branch below gets just
  // these four settings.
  SettingList settings = {
      {"bitrate", int64_t{bitrate_mbps} * 1000},
      {"keyint_sec", int64_t{keyframe_seconds(config)}},
      {"rate_control", std::string("CBR")},
      {"profile", std::string(config.codec == "h264" ? "high" : "main")},
  };
  auto add = [&](std::string key, SettingValue value) {
    settings.emplace_back(std::move(key), std::move(value));
  };
  bool quality = tier == 0;
  if (row.vendor == "nvenc") {
    const char* presets[] = {"p4", "p3", "p2"};
    add("preset", std::string(presets[tier]));
    add("tune", std::string(quality ? "hq" : "ll"));
    add("multipass", std::string("disabled"));
    add("lookahead", false);
    add("adaptive_quantization", quality);
    // B-frames are used at tier 0 only, and for nvenc not with HEVC.
    add("bf", int64_t{quality && config.codec != "hevc" ? 2 : 0});
  } else if (row.vendor == "vaapi") {
    add("bf", int64_t{quality ? 2 : 0});
  } else if (row.vendor == "x264") {
    const char* presets[] = {"veryfast", "superfast", "ultrafast"};
    add("preset", std::string(presets[tier]));
    // Keyframes only every interval: a save on the running encoders is timed by them.
    add("x264opts", std::string("scenecut=0"));
  }
  return settings;
}

// The 6 matches the number of names in track_name; change both together.
uint32_t track_count(const Config& config) {
  return config.audio_tracks == "separate" ? 6 : 1;
}

std::string_view track_name(uint32_t index) {
  constexpr std::string_view names[] = {"Mixed audio", "System", "Microphone",
                                        "App 1",       "App 2",  "App 3"};
  return index < 6 ? names[index] : std::string_view();
}

// Opus needs both the request and a muxer that carries it; otherwise the encoder is AAC.
std::string_view audio_encoder_id(const Config& config) {
  bool opus = config.audio_codec == "opus" && obs::profile::muxer_carries_opus;
  return opus ? "ffmpeg_opus" : "ffmpeg_aac";
}

SettingList audio_encoder_settings(const Config& config) {
  return {{"bitrate", int64_t{std::clamp<uint32_t>(config.audio_bitrate, 64, 512)}}};
}

std::pair<std::string_view, bool> container(const Config& config) {
  if (config.audio_codec == "opus") return {"mkv", false};
  return {"mp4", true};
}

// The file name starts with replay_file_prefix because end_stuck_muxer in the replay buffer looks
// for its muxer by that text.
SettingList replay_settings(const Config& config) {
  auto [extension, is_mp4] = container(config);
  SettingList settings = {
      {"max_time_sec", int64_t{std::clamp<uint32_t>(config.buffer_seconds, 5, 3600)}},
      {"max_size_mb", int64_t{config.max_size_mb}},
      {"directory", config.output_dir},
      {"format", std::string(replay_file_prefix) + "%CCYY-%MM-%DD_%hh-%mm-%ss"},
      {"extension", std::string(extension)},
      {"allow_spaces", false},
  };
  if (is_mp4) settings.emplace_back("muxer_settings", std::string(mp4_muxer_settings));
  return settings;
}

float system_gain(const Config& config) {
  return static_cast<float>(std::min<uint32_t>(config.system_volume, 200)) / 100.0f;
}

// Decibels become an amplitude factor by 10^(dB/20), so 20 dB is 10. With volume capped at 200 and
// boost at 20, the largest gain is 2.0 * 10 = 20.
float mic_gain(const Config& config) {
  double volume = std::min<uint32_t>(config.mic_volume, 200) / 100.0;
  double boost = std::pow(10.0, std::min<uint32_t>(config.mic_boost_db, 20) / 20.0);
  return static_cast<float>(volume * boost);
}

std::string recording_file_name(const std::tm& local, std::string_view extension) {
  char stamp[64];
  // tm_year counts from 1900 and tm_mon from 0, hence the two additions.
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d_%02d-%02d-%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return "Recording_" + std::string(stamp) + "." + std::string(extension);
}

}  // namespace quenda::engine
