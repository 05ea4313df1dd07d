#pragma once

// The pure part of building the pipeline: every size, rate and settings object the engine hands
// libobs, worked out from the capture configuration alone.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine-types/config.hpp"
#include "engine/capture/capabilities.hpp"
#include "engine/obs/obs.hpp"

namespace quenda::engine {

struct Size {
  uint32_t width = 0;
  uint32_t height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// A settings object as a list: key and value (integer, text or flag), applied in order.
using SettingValue = std::variant<int64_t, std::string, bool>;
using SettingList = std::vector<std::pair<std::string, SettingValue>>;

// A libobs settings object holding `settings`.
obs::Data make_data(const obs::Obs& obs, const SettingList& settings);

// The encoded picture size: the named resolutions, or the monitor's own size.
Size output_size(std::string_view resolution, Size base);

// The video settings for libobs's video reset.
obs::VideoInfo video_info(const Config& config, Size base, Size output, uint32_t adapter);

// Encoder effort from the frame rate and the pixel rate: 0 favours quality, 2 speed.
int performance_tier(uint32_t fps, Size output);
uint32_t automatic_bitrate(std::string_view codec, int tier);

// The encoders to try for the configured codec: the detected family first, the others in table
// order, and only those whose id is registered (libobs makes a dead placeholder for the rest).
std::vector<EncoderRow> encoder_candidates(std::string_view codec, std::string_view vendor,
                                           const std::vector<std::string>& registered);

// The bitrate in Mbit/s a candidate runs at.
uint32_t encoder_bitrate(const Config& config, const EncoderRow& row, int tier);
SettingList video_encoder_settings(const Config& config, const EncoderRow& row, int tier,
                                   uint32_t bitrate_mbps);
// The seconds between the video encoder's keyframes.
uint32_t keyframe_seconds(const Config& config);
// The frames per second libobs renders.
uint32_t frame_rate(const Config& config);

// Audio tracks and their encoders.
uint32_t track_count(const Config& config);
std::string_view track_name(uint32_t index);
std::string_view audio_encoder_id(const Config& config);
SettingList audio_encoder_settings(const Config& config);

// The file container: extension and whether it is MP4 (which alone gets muxer settings).
std::pair<std::string_view, bool> container(const Config& config);
inline constexpr std::string_view mp4_muxer_settings =
    "movflags=frag_keyframe+empty_moov+delay_moov";

// How saved replays' file names begin; recordings' begin otherwise.
inline constexpr std::string_view replay_file_prefix = "Replay_";
SettingList replay_settings(const Config& config);

// Source gains as linear factors.
float system_gain(const Config& config);
float mic_gain(const Config& config);

// "Recording_YYYY-MM-DD_hh-mm-ss.<ext>" for a broken-down local time.
std::string recording_file_name(const std::tm& local, std::string_view extension);

}  // namespace quenda::engine
