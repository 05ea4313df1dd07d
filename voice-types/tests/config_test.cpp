/*
 * Checks that sanitize_config() turns any Config into one within limits, field by field. Most
 * tests start from a default Config, spoil one field and look at what comes back. Finite numbers
 * move to the nearest bound, non-finite ones take a fallback, and unknown names and overlong texts
 * are replaced whole. The last test spoils many fields together and requires a second pass to
 * change nothing.
 */
#include "voice-types/config.hpp"

#include <gtest/gtest.h>

#include "voice-types/tests/non_finite.hpp"

#include <limits>
#include <string>

namespace voice_types {
namespace {

using testing::kInf;
using testing::kNaN;

TEST(SanitizeConfig, LeavesTheDefaultsAsTheyAre) {
  EXPECT_EQ(sanitize_config(default_config()), default_config());
}

TEST(SanitizeConfig, HoldsNumbersToTheirRangesAndGivesNonFiniteOnesTheirDefault) {
  struct Case {
    const char* key;
    // A pointer to member, so that one loop can set and read a different field for each row.
    float Config::*field;
    float low;
    float high;
    float fallback;
  };
  const Case cases[] = {
      {"inputDb", &Config::input_db, -24, 24, 0},
      {"outputDb", &Config::output_db, -24, 12, 0},
      {"warmthDb", &Config::warmth_db, -12, 12, 0},
      {"bodyDb", &Config::body_db, -12, 12, 0},
      {"clarityDb", &Config::clarity_db, -12, 12, 0},
      {"highPassHz", &Config::high_pass_hz, 30, 200, 70},
      {"gateDb", &Config::gate_db, -80, -20, -55},
      {"thresholdDb", &Config::threshold_db, -40, -3, -18},
      {"ratio", &Config::ratio, 1, 8, 2},
      {"deEsserDb", &Config::de_esser_db, -50, -6, -24},
      {"monitorVolume", &Config::monitor_volume, 0, 100, 50},
  };
  for (const auto& c : cases) {
    // Starts from a fresh default Config on each call, so no value carries over from the check
    // before.
    const auto sanitized = [&](float value) {
      Config config;
      config.*c.field = value;
      return sanitize_config(config).*c.field;
    };
    EXPECT_EQ(sanitized(c.low - 0.5f), c.low) << c.key;
    EXPECT_EQ(sanitized(c.high + 1000.0f), c.high) << c.key;
    EXPECT_EQ(sanitized(c.low), c.low) << c.key;
    EXPECT_EQ(sanitized(c.high), c.high) << c.key;
    // A value inside the range comes back unrounded: the midpoint for the ratio is (1 + 8) / 2 =
    // 4.5.
    EXPECT_EQ(sanitized((c.low + c.high) / 2), (c.low + c.high) / 2) << c.key;
    // Not the nearer bound: an infinity is no value the user chose.
    EXPECT_EQ(sanitized(kInf), c.fallback) << c.key;
    // For the gate this means -55, not the lower bound of -80.
    EXPECT_EQ(sanitized(-kInf), c.fallback) << c.key;
    EXPECT_EQ(sanitized(kNaN), c.fallback) << c.key;
  }
}

TEST(SanitizeConfig, ReplacesNamesOutsideTheirSets) {
  // Names compare exactly, so a capital letter or a trailing blank is enough to fall back to
  // "rnnoise".
  const std::pair<std::string, std::string> denoisers[] = {
      {"off", "off"},  {"rnnoise", "rnnoise"}, {"deepfilternet3", "deepfilternet3"},
      {"", "rnnoise"}, {"RNNoise", "rnnoise"}, {"off ", "rnnoise"}};
  for (const auto& [given, kept] : denoisers) {
    Config config;
    config.denoiser = given;
    EXPECT_EQ(sanitize_config(config).denoiser, kept) << given;
  }
  // An unknown preset becomes "custom", not the default "natural".
  const std::pair<std::string, std::string> presets[] = {
      {"natural", "natural"}, {"warm", "warm"},   {"broadcast", "broadcast"},
      {"custom", "custom"},   {"Warm", "custom"}, {"", "custom"}};
  for (const auto& [given, kept] : presets) {
    Config config;
    config.preset = given;
    EXPECT_EQ(sanitize_config(config).preset, kept) << given;
  }
}

TEST(SanitizeConfig, LimitsTheInputChannelAndTheVersion) {
  // The range is -1..63, and -1 is itself a valid setting that must survive. The extremes of int
  // check that limiting does not overflow.
  const std::pair<int, int> channels[] = {{-7, -1},
                                          {-1, -1},
                                          {0, 0},
                                          {63, 63},
                                          {64, 63},
                                          {std::numeric_limits<int>::min(), -1},
                                          {std::numeric_limits<int>::max(), 63}};
  for (const auto& [given, kept] : channels) {
    Config config;
    config.input_channel = given;
    EXPECT_EQ(sanitize_config(config).input_channel, kept) << given;
  }
  Config config;
  // The version is set to 1 whatever was read, not limited to a range.
  config.version = 7;
  EXPECT_EQ(sanitize_config(config).version, 1u);
}

TEST(SanitizeConfig, RoundsTheCallEqualiserGains) {
  Config config;
  config.call_eq = {2.5f, -2.5f, 12.7f, -30.0f, 0.4f, 3.0f};
  // Halves round away from zero, and gains beyond 12 either way stop there.
  EXPECT_EQ(sanitize_config(config).call_eq, (BandGains{3, -3, 12, -12, 0, 3}));
  // Non-finite gains become 0, and 11.49 rounds down to 11, so the rounding is to the nearest
  // whole number.
  config.call_eq = {kNaN, kInf, -kInf, 0.5f, -0.5f, 11.49f};
  EXPECT_EQ(sanitize_config(config).call_eq, (BandGains{0, 0, 0, 1, -1, 11}));
}

std::string repeated(const std::string& text, int count) {
  std::string out;
  for (int i = 0; i < count; ++i)
    out += text;
  return out;
}

TEST(SanitizeConfig, CountsTextLimitsInBytes) {
  const std::string e_acute = "\xc3\xa9";
  // The limit is 16 bytes, not characters: eight two-byte letters just fit, while one "p" more
  // makes 17 bytes in only nine characters. An empty name is kept.
  const std::pair<std::string, std::string> presets[] = {
      {repeated("p", 16), repeated("p", 16)},
      {repeated("p", 17), "custom"},
      {"", ""},
      {repeated(e_acute, 8), repeated(e_acute, 8)},
      {"p" + repeated(e_acute, 8), "custom"},
  };
  for (const auto& [given, kept] : presets) {
    Config config;
    config.call_eq_preset = given;
    EXPECT_EQ(sanitize_config(config).call_eq_preset, kept) << given;
  }

  // All four device fields share the limit of 2048 bytes.
  for (std::string Config::*id : {&Config::input_device, &Config::output_device,
                                  &Config::recording_device, &Config::monitor_device}) {
    Config config;
    config.*id = std::string(2048, 'i');
    EXPECT_EQ(sanitize_config(config).*id, std::string(2048, 'i'));
    // 2046 + 2 + 1 = 2049 bytes, though only 2048 characters. The text is emptied, not cut, since
    // a shortened identifier would no longer name the same device.
    config.*id = std::string(2046, 'i') + e_acute + "i";
    EXPECT_EQ(sanitize_config(config).*id, "");
  }
}

TEST(SanitizeConfig, IsIdempotent) {
  Config config;
  config.version = 0;
  config.denoiser = "RNNoise";
  config.preset = "";
  config.input_channel = -9;
  config.gate_db = kInf;
  config.ratio = 0.5f;
  config.output_db = 20.0f;
  config.monitor_volume = 150.0f;
  config.call_eq = {2.5f, -2.5f, 12.7f, -30.0f, 0.4f, kNaN};
  config.call_eq_preset = std::string(40, 'x');
  config.monitor_device = std::string(5000, 'm');
  // Covers each kind of repair at once: limiting, fallback, rounding, and replacing names and long
  // texts. Every replacement must itself be acceptable, or the second pass would change it again.
  const Config once = sanitize_config(config);
  EXPECT_EQ(sanitize_config(once), once);
  EXPECT_EQ(once.gate_db, -55.0f);
  EXPECT_EQ(once.ratio, 1.0f);
  // 20 would fit the input gain's range, but the output gain stops at 12.
  EXPECT_EQ(once.output_db, 12.0f);
  EXPECT_EQ(once.monitor_volume, 100.0f);
}

}  // namespace
}  // namespace voice_types
