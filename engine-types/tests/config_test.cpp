/*
 * Checks how a Config is read from JSON and written back for a request. Most tests parse a text,
 * pass it to Config::deserialize and compare the whole record, so a member that changed
 * unexpectedly also fails. The refusal tests fix the exact error texts, and the last test sends a
 * record through request_config and reads it again.
 */
#include "engine-types/config.hpp"

#include <gtest/gtest.h>

#include "common/json/parse.hpp"

namespace quenda::engine {
namespace {

Result<Config> read(std::string_view text) {
  Result<json::Value> value = json::parse(text);
  // Non-fatal because ASSERT_TRUE needs a function returning void. The texts passed in are meant
  // to be valid JSON; what is under test is the step after parsing.
  EXPECT_TRUE(value.ok()) << text;
  return Config::deserialize(*value);
}

TEST(Config, EmptyFormsGiveTheDefaults) {
  for (std::string_view text : {"{}", "[]"}) {
    Result<Config> config = read(text);
    ASSERT_TRUE(config.ok()) << text;
    EXPECT_EQ(*config, Config{});
  }
  // Comparing with Config{} cannot notice a changed default, so a few are spelled out.
  Config defaults;
  EXPECT_EQ(defaults.mode, "replay");
  EXPECT_EQ(defaults.buffer_seconds, 300u);
  EXPECT_EQ(defaults.fps, 60u);
  EXPECT_EQ(defaults.audio_tracks, "separate");
  EXPECT_EQ(defaults.audio_bitrate, 192u);
}

TEST(Config, ObjectFormReadsKnownKeysAndIgnoresOthers) {
  // "foo" shows that an unknown key is skipped together with its nested value. The monitor index
  // is 2^64 - 1, which would not survive a detour through a double.
  Result<Config> config =
      read(R"({"fps":30,"foo":{"deep":[1,{"x":null}]},"monitorIndex":18446744073709551615,)"
           R"("captureSource":"Game","systemVolume":500,"outputDir":"/v","mic":true})");
  ASSERT_TRUE(config.ok()) << config.error().text();
  Config expected;
  expected.fps = 30;
  expected.monitor_index = 18446744073709551615u;
  expected.capture_source = "Game";  // read as sent; its meaning applies where it is used
  // Reading checks the type but not a sensible range, so 500 is kept.
  expected.system_volume = 500;
  expected.output_dir = "/v";
  expected.mic = true;
  EXPECT_EQ(*config, expected);
}

TEST(Config, ArrayFormFillsMembersInDeclaredOrder) {
  Result<Config> config = read(R"(["game",false,120])");
  ASSERT_TRUE(config.ok()) << config.error().text();
  Config expected;
  expected.mode = "game";
  expected.replay = false;
  expected.buffer_seconds = 120;
  EXPECT_EQ(*config, expected);

  // Holds the 21 members without the closing bracket, so the same text can end as a complete array
  // or go on to a 22nd element, which is refused.
  std::string full = R"(["replay",true,300,0,"desktop",0,"h264",0,60,"source","separate",)"
                     R"(true,100,"",false,100,0,"","aac",192,"")";
  EXPECT_TRUE(read(full + "]").ok());
  EXPECT_EQ(read(full + ",1]").error().text(),
            "invalid length 22, expected fewer elements in array");
}

TEST(Config, RefusalsNameWhatWasFound) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // A number's written form counts: 6e1 equals 60 but is refused as floating point. 4294967296 is
  // 2^32, one more than a u32 holds. A null is refused, not taken as a missing key, and in [1] the
  // 1 lands on "mode", which wants a string.
  const Case cases[] = {
      {R"({"fps":60.0})", "invalid type: floating point `60.0`, expected u32"},
      {R"({"fps":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"fps":"60"})", "invalid type: string \"60\", expected u32"},
      {R"({"fps":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"fps":6e1})", "invalid type: floating point `60.0`, expected u32"},
      {R"({"monitorIndex":-2})", "invalid value: integer `-2`, expected usize"},
      {R"({"mode":null})", "invalid type: null, expected a string"},
      {R"({"replay":1})", "invalid type: integer `1`, expected a boolean"},
      {R"([1])", "invalid type: integer `1`, expected a string"},
      {"null", "invalid type: null, expected struct Config"},
      {"true", "invalid type: boolean `true`, expected struct Config"},
      {"7", "invalid type: integer `7`, expected struct Config"},
      {R"("x")", "invalid type: string \"x\", expected struct Config"},
  };
  for (const Case& c : cases) {
    Result<Config> config = read(c.text);
    ASSERT_FALSE(config.ok()) << c.text;
    EXPECT_EQ(config.error().text(), c.error) << c.text;
  }
}

TEST(Config, RepeatedKeyInTheRequestLineKeepsTheLast) {
  // The key appears twice, and neither an error nor the first value results.
  Result<Config> config = read(R"({"fps":30,"fps":45})");
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(config->fps, 45u);
}

// The main program leaves "mode" out; everything else comes back as it was sent.
TEST(Config, TheRequestFormCarriesEveryMemberButMode) {
  Config sent;
  // Differs from the default "replay", so a mode that was sent after all would show up in the
  // comparison.
  sent.mode = "recording";
  sent.fps = 30;
  sent.monitor_index = 3;
  sent.output_dir = "/clips";
  const json::Value config = request_config(sent);
  ASSERT_TRUE(config.is_object());
  EXPECT_EQ(config.as_object().size(), 20u);
  EXPECT_EQ(config.find("mode"), nullptr);
  Result<Config> read = Config::deserialize(config);
  ASSERT_TRUE(read.ok()) << read.error().text();
  Config expected = sent;
  expected.mode = Config{}.mode;
  EXPECT_EQ(*read, expected);
}

}  // namespace
}  // namespace quenda::engine
