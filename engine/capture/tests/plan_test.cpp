/*
 * Checks the pure decisions behind a capture: how a Config, a screen size and the list of
 * registered encoders become output size, frame rate, encoder choice and the settings handed to
 * libobs. Each test fills its own Config or passes plain values, calls the planning functions and
 * compares what they return, so no test depends on another or on a running engine. Encoder
 * settings come back as name and value pairs, read through two small lookup helpers. Most cases
 * sit at or beyond a limit, because values outside the range are meant to be corrected rather than
 * refused. The Capabilities tests cover how adapter and encoder names are turned into what is
 * reported.
 */
#include "engine/capture/plan.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "common/json/value.hpp"

namespace {

using namespace quenda::engine;
using quenda::json::Array;
using quenda::json::Object;

// Returns the first entry with this name. A missing key is recorded as a failure and the test goes
// on; without that record, a check that expects false would pass on an absent setting.
SettingValue setting(const SettingList& settings, const std::string& key) {
  for (const auto& [name, value] : settings) {
    if (name == key) return value;
  }
  ADD_FAILURE() << "no setting " << key;
  return false;
}

// For checks that a setting is absent, where setting() would itself fail the test.
bool has_setting(const SettingList& settings, const std::string& key) {
  for (const auto& entry : settings) {
    if (entry.first == key) return true;
  }
  return false;
}

TEST(Plan, OutputSizeFollowsTheResolutionWord) {
  struct Case {
    const char* resolution;
    Size base, output;
  };
  // The word alone fixes the size: an ultrawide 3440x1440 base still gives 1920x1080 for 1080p,
  // and a 1080p base is scaled up for 1440p. Words that are not recognised, including 1080P with a
  // capital, fall back to the base size.
  for (const Case& c :
       {Case{"1080p", {2560, 1440}, {1920, 1080}}, Case{"1080p", {3440, 1440}, {1920, 1080}},
        Case{"720p", {1920, 1080}, {1280, 720}}, Case{"1440p", {1920, 1080}, {2560, 1440}},
        Case{"2160p", {1920, 1080}, {3840, 2160}}, Case{"source", {3440, 1440}, {3440, 1440}},
        Case{"4k", {1920, 1080}, {1920, 1080}}, Case{"1080P", {2560, 1440}, {2560, 1440}}}) {
    EXPECT_EQ(output_size(c.resolution, c.base), c.output) << c.resolution;
  }
}

TEST(Plan, VideoInfoBoundsTheRateAndPicksTheScaler) {
  struct Case {
    uint32_t fps, rate;
    int scale;
  };
  // A rate of 10 is raised to 15 and 300 is lowered to 240. The pair 119 and 120 pins the exact
  // rate at which the scaler changes.
  for (const Case& c : {Case{10, 15, 2}, Case{119, 119, 2}, Case{120, 120, 3}, Case{300, 240, 3}}) {
    Config config;
    config.fps = c.fps;
    auto info = video_info(config, {2560, 1440}, {1920, 1080}, 1);
    EXPECT_EQ(info.fps_num, c.rate) << c.fps;
    EXPECT_EQ(info.fps_den, 1u);
    EXPECT_EQ(info.scale_type, c.scale) << c.fps;
    EXPECT_EQ(info.base_width, 2560u);
    EXPECT_EQ(info.output_height, 1080u);
    EXPECT_EQ(info.adapter, 1u);
    EXPECT_STREQ(info.graphics_module, "libobs-opengl.so.1");
  }
}

TEST(Plan, TiersAndAutomaticBitrates) {
  EXPECT_EQ(performance_tier(60, {1920, 1080}), 0);
  EXPECT_EQ(performance_tier(120, {1920, 1080}), 1);
  EXPECT_EQ(performance_tier(60, {2560, 1440}), 1);
  // Tiers do not follow pixels per second alone: 1280x720 at 240 and 2560x1440 at 60 both come to
  // about 221 million, yet the first is tier 2 and the second tier 1.
  EXPECT_EQ(performance_tier(240, {1280, 720}), 2);
  EXPECT_EQ(performance_tier(120, {3840, 2160}), 2);
  EXPECT_EQ(automatic_bitrate("hevc", 1), 45u);
  EXPECT_EQ(automatic_bitrate("av1", 2), 50u);
  EXPECT_EQ(automatic_bitrate("H264", 0), 25u);
}

TEST(Plan, OnlyRegisteredEncodersAreCandidatesDetectedFamilyFirstX264Last) {
  // Registered with x264 first and an audio encoder among them, so the expected orders below
  // cannot come from simply filtering this list.
  std::vector<std::string> all = {"obs_x264", "ffmpeg_vaapi", "ffmpeg_nvenc", "ffmpeg_aac"};
  auto ids = [](const std::vector<EncoderRow>& rows) {
    std::vector<std::string_view> found;
    for (const auto& row : rows)
      found.push_back(row.id);
    return found;
  };
  using Ids = std::vector<std::string_view>;
  EXPECT_EQ(ids(encoder_candidates("h264", "vaapi", all)),
            (Ids{"ffmpeg_vaapi", "ffmpeg_nvenc", "obs_x264"}));
  EXPECT_EQ(ids(encoder_candidates("h264", "", all)),
            (Ids{"ffmpeg_nvenc", "ffmpeg_vaapi", "obs_x264"}));
  // Unregistered hardware encoders would come back from libobs as dead placeholders.
  EXPECT_EQ(ids(encoder_candidates("h264", "nvenc", {"obs_x264"})), (Ids{"obs_x264"}));
  // Only H.264 has a software fallback here, so a caller must be ready for an empty list.
  EXPECT_TRUE(encoder_candidates("hevc", "nvenc", {"obs_x264"}).empty());
}

TEST(Plan, VideoEncoderSettingsByFamilyAndTier) {
  Config config;
  config.codec = "hevc";
  EncoderRow nvenc{"hevc", "nvenc", "ffmpeg_hevc_nvenc"};
  // The last two arguments are the tier and the rate in Mbps; libobs is given kbps, so 18 becomes
  // 18000.
  auto hevc = video_encoder_settings(config, nvenc, 0, 18);
  EXPECT_EQ(setting(hevc, "bf"), SettingValue(int64_t{0}));
  EXPECT_EQ(setting(hevc, "profile"), SettingValue(std::string("main")));
  EXPECT_EQ(setting(hevc, "tune"), SettingValue(std::string("hq")));
  EXPECT_EQ(setting(hevc, "keyint_sec"), SettingValue(int64_t{2}));
  EXPECT_EQ(setting(hevc, "bitrate"), SettingValue(int64_t{18000}));
  config.codec = "h264";
  // With a size limit set, the keyframe interval expected below is 1 s instead of 2.
  config.max_size_mb = 500;
  auto h264 = video_encoder_settings(config, {"h264", "nvenc", "ffmpeg_nvenc"}, 0, 25);
  EXPECT_EQ(setting(h264, "bf"), SettingValue(int64_t{2}));
  EXPECT_EQ(setting(h264, "keyint_sec"), SettingValue(int64_t{1}));
  EXPECT_EQ(setting(h264, "profile"), SettingValue(std::string("high")));
  // At tier 2 speed comes first: a faster preset and no adaptive quantization.
  auto fast = video_encoder_settings(config, {"h264", "nvenc", "ffmpeg_nvenc"}, 2, 80);
  EXPECT_EQ(setting(fast, "preset"), SettingValue(std::string("p2")));
  EXPECT_EQ(setting(fast, "adaptive_quantization"), SettingValue(false));
  auto x264 = video_encoder_settings(config, {"h264", "x264", "obs_x264"}, 0, 25);
  EXPECT_EQ(setting(x264, "preset"), SettingValue(std::string("veryfast")));
  EXPECT_EQ(setting(x264, "rate_control"), SettingValue(std::string("CBR")));
  EXPECT_FALSE(has_setting(x264, "tune"));
}

TEST(Plan, BitrateIsConfiguredOrAutomaticAndCappedForQuickSync) {
  Config config;
  config.codec = "hevc";
  // No bitrate is configured yet, so the automatic HEVC rate for tier 1 applies.
  EXPECT_EQ(encoder_bitrate(config, {"hevc", "nvenc", ""}, 1), 45u);
  config.codec = "h264";
  EXPECT_EQ(encoder_bitrate(config, {"h264", "qsv", ""}, 2), 65u);
  config.bitrate_mbps = 12;
  // A configured rate wins over the automatic one, whatever the tier.
  EXPECT_EQ(encoder_bitrate(config, {"h264", "x264", ""}, 2), 12u);
}

TEST(Plan, TracksContainerAndAudioEncoders) {
  Config config;
  EXPECT_EQ(track_count(config), 6u);
  EXPECT_EQ(track_name(0), "Mixed audio");
  EXPECT_EQ(track_name(2), "Microphone");
  // Indexes count from zero and the application tracks begin at 3, so index 5 is the third
  // application.
  EXPECT_EQ(track_name(5), "App 3");
  config.audio_tracks = "mixed";
  EXPECT_EQ(track_count(config), 1u);
  EXPECT_EQ(audio_encoder_id(config), "ffmpeg_aac");
  EXPECT_EQ(container(config), std::make_pair(std::string_view("mp4"), true));
  config.audio_codec = "opus";
  // This platform's muxer carries AAC only: Opus is asked for, AAC in MKV is written.
  EXPECT_EQ(audio_encoder_id(config), "ffmpeg_aac");
  EXPECT_EQ(container(config), std::make_pair(std::string_view("mkv"), false));
  config.audio_codec = "OPUS";
  EXPECT_EQ(audio_encoder_id(config), "ffmpeg_aac");
  // Audio bitrates are held between 64 and 512; a value inside that range passes unchanged.
  for (auto [sent, used] : {std::pair{32u, 64}, std::pair{640u, 512}, std::pair{192u, 192}}) {
    config.audio_bitrate = sent;
    EXPECT_EQ(setting(audio_encoder_settings(config), "bitrate"), SettingValue(int64_t{used}));
  }
}

TEST(Plan, ReplaySettings) {
  Config config;
  // Buffer lengths are held between 5 s and one hour: 2 becomes 5 here, and 7200 becomes 3600
  // below.
  config.buffer_seconds = 2;
  config.output_dir = "/clips";
  auto mp4 = replay_settings(config);
  EXPECT_EQ(setting(mp4, "max_time_sec"), SettingValue(int64_t{5}));
  EXPECT_EQ(setting(mp4, "max_size_mb"), SettingValue(int64_t{0}));
  EXPECT_EQ(setting(mp4, "directory"), SettingValue(std::string("/clips")));
  EXPECT_EQ(setting(mp4, "format"), SettingValue(std::string("Replay_%CCYY-%MM-%DD_%hh-%mm-%ss")));
  EXPECT_EQ(setting(mp4, "extension"), SettingValue(std::string("mp4")));
  EXPECT_EQ(setting(mp4, "allow_spaces"), SettingValue(false));
  EXPECT_EQ(setting(mp4, "muxer_settings"), SettingValue(std::string(mp4_muxer_settings)));
  config.buffer_seconds = 7200;
  config.max_size_mb = 500;
  config.audio_codec = "opus";
  auto mkv = replay_settings(config);
  EXPECT_EQ(setting(mkv, "max_time_sec"), SettingValue(int64_t{3600}));
  EXPECT_EQ(setting(mkv, "max_size_mb"), SettingValue(int64_t{500}));
  EXPECT_EQ(setting(mkv, "extension"), SettingValue(std::string("mkv")));
  // The muxer options belong to MP4 and must not reach an MKV file.
  EXPECT_FALSE(has_setting(mkv, "muxer_settings"));
}

TEST(Plan, GainsAreBoundedBeforeUse) {
  Config config;
  config.system_volume = 500;
  EXPECT_FLOAT_EQ(system_gain(config), 2.0f);
  config.mic_volume = 300;
  config.mic_boost_db = 30;
  // A volume of 200% is a factor of 2 and a boost of 20 dB a factor of 10, which gives 20.
  // Unbounded, 300% with 30 dB would come to about 95.
  EXPECT_FLOAT_EQ(mic_gain(config), 20.0f);
  config.mic_volume = 50;
  config.mic_boost_db = 6;
  // 6 dB is 10^(6/20), about 1.995, so half volume with this boost ends just under 1.
  EXPECT_NEAR(mic_gain(config), 0.5 * std::pow(10.0, 0.3), 1e-6);
}

TEST(Plan, RecordingFileNameIsZeroPadded) {
  std::tm local{};
  // std::tm counts years from 1900 and months from zero, so month 0 is written as 01.
  local.tm_year = 2026 - 1900;
  local.tm_mon = 0;
  local.tm_mday = 5;
  local.tm_hour = 7;
  local.tm_min = 3;
  local.tm_sec = 9;
  EXPECT_EQ(recording_file_name(local, "mp4"), "Recording_2026-01-05_07-03-09.mp4");
}

TEST(Capabilities, VendorFromTheAdapterName) {
  struct Case {
    const char* adapter;
    const char* vendor;
  };
  // Names are matched by substring and without regard to case, which is why Lamdaware, holding
  // "amd", counts as AMD. NVIDIA is tried before Intel when both appear, and a software renderer
  // yields no vendor.
  for (const Case& c :
       {Case{"NVIDIA GeForce RTX 4070", "nvenc"}, Case{"AMD Radeon RX 7800", "vaapi"},
        Case{"RADEON", "vaapi"}, Case{"Intel(R) UHD Graphics 770", "vaapi"},
        Case{"llvmpipe (LLVM 15.0.6, 256 bits)", ""}, Case{"NVIDIA with Intel", "nvenc"},
        Case{"Lamdaware", "vaapi"}, Case{"", ""}}) {
    EXPECT_EQ(vendor_for_adapter(c.adapter), c.vendor) << c.adapter;
  }
}

TEST(Capabilities, CodecsFromRegisteredEncodersInFixedOrder) {
  using Codecs = std::vector<std::string>;
  // HEVC is registered first but listed second: the order is fixed, not taken from the input.
  EXPECT_EQ(codecs_from({"ffmpeg_hevc_nvenc", "obs_x264"}), (Codecs{"h264", "hevc"}));
  EXPECT_EQ(codecs_from({"ffmpeg_aac", "ffmpeg_svt_av1"}), Codecs{});
  EXPECT_EQ(codecs_from({"ffmpeg_hevc_nvenc"}), (Codecs{"hevc"}));
}

TEST(Capabilities, SerializedWithSortedKeys) {
  Capabilities caps{"29.0.2", "llvmpipe", "", {"h264"}};
  quenda::json::Value value = to_value(caps);
  ASSERT_TRUE(value.is_object());
  std::vector<std::string> keys;
  for (const auto& member : value.as_object())
    keys.push_back(member.key);
  // An empty vendor still has its key, so readers of this object can rely on all four.
  EXPECT_EQ(keys, (std::vector<std::string>{"adapter", "codecs", "obsVersion", "vendor"}));
  EXPECT_EQ(*value.find("codecs"), quenda::json::Value(Array{"h264"}));
}

}  // namespace
