/*
 * Checks what is derived from the settings for the capture engine: the JSON object made by
 * engine_config and the track titles made by audio_track_titles. The object is compared both as
 * exact text and by whether a changed setting alters it.
 */
#include "app/settings/engine_config.hpp"

#include <gtest/gtest.h>

#include "common/json/write.hpp"

namespace quenda::records {
namespace {

TEST(EngineConfig, TwentyCaptureMembersAndNoMode) {
  const Settings settings = default_settings();
  const json::Value config = engine_config(settings);
  ASSERT_TRUE(config.is_object());
  EXPECT_EQ(config.as_object().size(), 20u);
  EXPECT_EQ(config.find("mode"), nullptr);
  // The members come out in alphabetical order. The output folder depends on the environment, so
  // its expected text is built through json::Value, which also escapes characters such as
  // backslashes.
  EXPECT_EQ(json::to_compact(config),
            R"({"audioBitrate":192,"audioCodec":"aac","audioTracks":"separate","bitrateMbps":0,)"
            R"("bufferSeconds":300,"captureSource":"desktop","codec":"h264","fps":60,)"
            R"("maxSizeMb":0,"mic":false,"micBoostDb":0,"micDevice":"","micVolume":100,)"
            R"("monitorIndex":0,"outputDir":)" +
                json::to_compact(json::Value(settings.output_dir)) +
                R"(,"replay":true,"resolution":"source","systemAudio":true,"systemDevice":"",)"
                R"("systemVolume":100})");
}

TEST(EngineConfig, OnlyCaptureMembersChangeIt) {
  const Settings before = default_settings();
  Settings other = before;
  other.mode = "recording";
  other.hotkey_save = "Alt+S";
  other.show_toasts = false;
  other.voice.muted = true;
  other.audio.enabled = true;
  EXPECT_EQ(engine_config(other), engine_config(before));
  // The reverse check: without it, an engine_config that ignored its input would pass the
  // comparison above.
  Settings replay_off = before;
  replay_off.replay_enabled = false;
  EXPECT_NE(engine_config(replay_off), engine_config(before));
  EXPECT_EQ(*engine_config(replay_off).find("replay"), json::Value(false));
}

TEST(AudioTrackTitles, SixForSeparateOneOtherwise) {
  Settings settings = default_settings();
  EXPECT_EQ(
      audio_track_titles(settings),
      (std::vector<std::string>{"Mixed audio", "System", "Microphone", "App 1", "App 2", "App 3"}));
  // The match is exact, so "Separate" with a capital gets the single mixed track, as an empty
  // value does.
  for (const char* other : {"mixed", "Separate", ""}) {
    settings.audio_tracks = other;
    EXPECT_EQ(audio_track_titles(settings), (std::vector<std::string>{"Mixed audio"})) << other;
  }
}

}  // namespace
}  // namespace quenda::records
