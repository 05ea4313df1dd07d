#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "engine/session.hpp"

namespace quenda::engine {

// One video encoder: the codec it makes, its encoder family and its libobs id.
struct EncoderRow {
  std::string_view codec;
  std::string_view vendor;
  std::string_view id;
};

// The encoders of the Linux plug-ins, hardware families first. x264 comes last so capture works
// on any machine; its family is never an adapter's, so it is always the last resort.
inline constexpr std::array<EncoderRow, 4> encoder_table = {{
    {"h264", "nvenc", "ffmpeg_nvenc"},
    {"h264", "vaapi", "ffmpeg_vaapi"},
    {"hevc", "nvenc", "ffmpeg_hevc_nvenc"},
    {"h264", "x264", "obs_x264"},
}};

inline constexpr std::array<std::string_view, 3> codec_order = {"h264", "hevc", "av1"};

// The encoder family that goes with an adapter, by substrings of its name in lower case.
std::string vendor_for_adapter(std::string_view adapter_name);

// The codecs for which a table encoder is among the registered encoder ids.
std::vector<std::string> codecs_from(const std::vector<std::string>& registered);

}  // namespace quenda::engine
