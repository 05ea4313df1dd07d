/*
 * Checks how a Config is read from and written to JSON, by two routes that must agree: directly
 * between record and text, and through a parsed JSON value. The helpers turn a read into either a
 * Config or its error message, so that the tests can compare whole records or exact wording.
 * Reading checks types and shapes only; ranges and allowed names are left to sanitize_config(),
 * which one test applies after reading.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "common/json/parse.hpp"
#include "common/json/record.hpp"
#include "common/json/write.hpp"
#include "voice-types/config.hpp"

namespace voice_types {
namespace {

namespace json = quenda::json;
namespace record = quenda::record;

// The exact text expected, so key order and number style count too: floats carry a decimal point
// (0.0), integers do not (0).
const std::string kDefaultCompact =
    R"({"version":1,"inputDevice":"","outputDevice":"","recordingDevice":"","inputChannel":0,)"
    R"("denoiser":"rnnoise","preset":"natural","inputDb":0.0,"outputDb":0.0,"warmthDb":0.0,)"
    R"("bodyDb":0.0,"clarityDb":0.0,"highPass":true,"highPassHz":70.0,"expander":true,)"
    R"("gateDb":-55.0,"compressor":true,"thresholdDb":-18.0,"ratio":2.0,"deEsser":true,)"
    R"("deEsserDb":-24.0,"eq":true,"bypass":false,"muted":false,"monitor":false,)"
    R"("monitorDevice":"","monitorVolume":50.0,"startWithApp":false,"callEqOn":true,)"
    R"("callEqPreset":"flat","callEq":[0.0,0.0,0.0,0.0,0.0,0.0]})";

// EXPECT_TRUE records a failure but does not stop the test, so a refused text gives a default
// Config here instead of reaching for a value that is not there.
Config read(const std::string& text) {
  auto config = record::read_text<Config>(text);
  EXPECT_TRUE(config.ok()) << text << ": " << (config.ok() ? "" : config.error().text());
  return config.ok() ? *config : Config{};
}

// The error from the text reader, which ends with the line and column; callers therefore compare
// only its beginning.
std::string refusal(const std::string& text) {
  const auto config = record::read_text<Config>(text);
  return config.ok() ? "accepted" : config.error().text();
}

// Takes the route through a parsed value, so the text must itself be valid JSON. The error then
// comes from the conversion alone and has no position, which lets callers compare it whole.
std::string value_refusal(const std::string& text) {
  const auto value = json::parse(text);
  EXPECT_TRUE(value.ok()) << text;
  const auto config = record::read_value<Config>(*value);
  return config.ok() ? "accepted" : config.error().text();
}

TEST(ConfigJson, WritesTheDefaultsInDeclaredOrder) {
  EXPECT_EQ(record::to_compact(default_config()), kDefaultCompact);
  EXPECT_EQ(read(kDefaultCompact), default_config());
}

// An empty object and an empty array both stand for a record with nothing given. The unknown keys
// hold nested data, which has to be skipped as a whole.
TEST(ConfigJson, MissingKeysTakeTheirDefaults) {
  EXPECT_EQ(read("{}"), default_config());
  EXPECT_EQ(read(" [ ] \n"), default_config());

  Config off = default_config();
  off.denoiser = "off";
  EXPECT_EQ(read(R"({"denoiser":"off"})"), off);

  // Keys compare exactly: "Version" is some other key and is skipped.
  EXPECT_EQ(read(R"({"Version":7,"callEqON":false,"extra":{"a":[1,2,{}]}})"), default_config());

  // An array gives the fields by position in declared order: version, input device, output device.
  // Those after its end keep their defaults.
  Config array_form = default_config();
  array_form.input_device = "mic";
  array_form.output_device = "cable";
  EXPECT_EQ(read(R"([1,"mic","cable"])"), array_form);
}

TEST(ConfigJson, ReadsValuesAsWrittenAndLeavesLimitsToTheSanitiser) {
  // 1e39 is valid JSON but lies beyond the largest float, about 3.4e38, so it is read as infinity
  // and not refused.
  const Config config = read(R"({"inputChannel":-7,"gateDb":1e39,"ratio":0.5,"denoiser":"RNNoise",
      "callEq":[2.5,-2.5,12.7,-30,0.4,3],"monitorVolume":150})");
  EXPECT_EQ(config.input_channel, -7);
  EXPECT_EQ(config.gate_db, std::numeric_limits<float>::infinity());
  EXPECT_EQ(config.denoiser, "RNNoise");

  // The sanitiser treats the two bad numbers differently: the infinite gate goes back to its
  // default of -55, while the finite ratio 0.5 moves to the nearest bound, 1.
  const Config sanitized = sanitize_config(config);
  EXPECT_EQ(sanitized.input_channel, -1);
  EXPECT_EQ(sanitized.gate_db, -55.0f);
  EXPECT_EQ(sanitized.ratio, 1.0f);
  EXPECT_EQ(sanitized.denoiser, "rnnoise");
  EXPECT_EQ(sanitized.monitor_volume, 100.0f);
  const std::string written = record::to_compact(sanitized);
  // Gains become whole numbers within -12..12, halves going away from zero: 2.5 gives 3, -2.5
  // gives -3 and 12.7 gives 12.
  EXPECT_NE(written.find(R"("callEq":[3.0,-3.0,12.0,-12.0,0.0,3.0])"), std::string::npos)
      << written;
  EXPECT_NE(written.find(R"("inputChannel":-1,)"), std::string::npos) << written;
}

TEST(ConfigJson, RefusesValuesOfTheWrongTypeOrShape) {
  // Numbers are not converted between kinds: 5.0 is no integer although its value is whole.
  // 4294967296 is 2^32, one more than a u32 holds.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"inputChannel":5.0})", "invalid type: floating point `5.0`, expected i32"},
      {R"({"version":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"version":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"muted":null})", "invalid type: null, expected a boolean"},
      {R"({"gateDb":"-40"})", "invalid type: string \"-40\", expected f32"},
      {R"({"callEq":null})", "invalid type: null, expected an array of length 6"},
      {R"({"callEq":[1,2,3,4,5]})", "invalid length 5, expected an array of length 6"},
      {R"({"eq":true,"eq":true})", "duplicate field `eq`"},
      {R"("voice")", "invalid type: string \"voice\", expected struct Config"},
  };
  for (const auto& [text, message] : cases) {
    EXPECT_TRUE(refusal(text).starts_with(message + " at line 1 column ")) << refusal(text);
    // A parsed value holds a repeated key once, so only the text reader meets duplicates.
    if (!message.starts_with("duplicate")) {
      EXPECT_EQ(value_refusal(text), message) << text;
    }
  }
  EXPECT_EQ(value_refusal("null"), "invalid type: null, expected struct Config");
  EXPECT_EQ(value_refusal(R"({"callEq":[1,2,3,4,5,6,7]})"),
            "invalid length 7, expected fewer elements in array");
  // The same seven gains fail differently as text: the reader has its six values and meets more
  // input where the array should close, whereas a parsed value already knows its length.
  EXPECT_TRUE(refusal(R"({"callEq":[1,2,3,4,5,6,7]})").starts_with("trailing characters"));
  EXPECT_TRUE(refusal(R"({"callEq":[1,2,3,4,5,6,]})").starts_with("trailing comma"));
}

TEST(ConfigJson, RefusesAnArrayFormLongerThanTheRecord) {
  // The 31 default values as an array, then one more.
  std::string array =
      "[1,\"\",\"\",\"\",0,\"rnnoise\",\"natural\",0,0,0,0,0,true,70,true,-55,true,"
      "-18,2,true,-24,true,false,false,false,\"\",50,false,true,\"flat\","
      "[0,0,0,0,0,0]";
  // Whole numbers are accepted for float fields here, such as 70 for the high-pass frequency; only
  // the opposite direction is refused.
  EXPECT_EQ(read(array + "]"), default_config());
  EXPECT_TRUE(refusal(array + ",1]").starts_with("trailing characters")) << refusal(array + ",1]");
  EXPECT_EQ(value_refusal(array + ",1]"), "invalid length 32, expected fewer elements in array");
}

TEST(ConfigJson, WritesSinglePrecisionShortestInTextAndAsDoubleInValues) {
  Config config = default_config();
  // 0.1 has no exact binary form. The text writer gives the shortest digits that identify the
  // float, while a value holds it widened to double, which shows the float's real error.
  config.input_db = 0.1f;
  EXPECT_NE(record::to_compact(config).find(R"("inputDb":0.1,)"), std::string::npos);
  const std::string from_value = json::to_compact(record::to_value(config));
  EXPECT_NE(from_value.find(R"("inputDb":0.10000000149011612,)"), std::string::npos) << from_value;
  // A value's keys come out sorted, not in declared order.
  EXPECT_TRUE(from_value.starts_with(R"({"bodyDb":0.0,"bypass":false,"callEq":[)")) << from_value;
  // Narrowing the double back gives the same float, so the longer digits lose nothing.
  EXPECT_EQ(record::read_value<Config>(record::to_value(config)).value(), config);
}

TEST(ConfigJson, WritesTheIndentedFormForTheSettingsFile) {
  Config config = default_config();
  config.input_channel = -1;
  const std::string pretty = record::to_pretty(config);
  EXPECT_TRUE(pretty.starts_with("{\n  \"version\": 1,\n  \"inputDevice\": \"\",\n")) << pretty;
  EXPECT_NE(pretty.find("\n  \"inputChannel\": -1,\n"), std::string::npos) << pretty;
  // Nested arrays take one element a line, two spaces deeper than their key, and the text ends at
  // the brace with no newline.
  EXPECT_TRUE(
      pretty.ends_with("\n  \"callEq\": [\n    0.0,\n    0.0,\n    0.0,\n    0.0,\n    "
                       "0.0,\n    0.0\n  ]\n}"))
      << pretty;
  EXPECT_EQ(read(pretty), config);
}

TEST(ConfigJson, WritesANonFiniteNumberAsNullWhichDoesNotReadBack) {
  Config config = default_config();
  // JSON has no way to write NaN, so null takes its place, and a float field refuses null. A
  // config has to be sanitised before it is written if it is to be read again.
  config.ratio = std::numeric_limits<float>::quiet_NaN();
  const std::string text = record::to_compact(config);
  EXPECT_NE(text.find(R"("ratio":null,)"), std::string::npos) << text;
  EXPECT_TRUE(refusal(text).starts_with("invalid type: null, expected f32")) << refusal(text);
  EXPECT_TRUE(record::to_value(config).find("ratio")->is_null());
}

TEST(ConfigJson, ReadsBackWhatItWrites) {
  Config config = default_config();
  // A quote, a backslash and a two-byte UTF-8 character, so that escaping and plain bytes are both
  // put through the round trip.
  config.input_device = "{0.0.1.00000000}.{5a1b\"\\\xc3\xa9}";
  config.input_channel = 63;
  config.preset = "warm";
  config.gate_db = -61.25f;
  // Unlike -61.25, 3.3 and 12.345 are not exact in binary, so equality holds only if enough digits
  // are written.
  config.ratio = 3.3f;
  config.monitor = true;
  config.monitor_volume = 12.345f;
  config.call_eq = {-12, 0, 3, 12, -1, 7};
  EXPECT_EQ(read(record::to_compact(config)), config);
  EXPECT_EQ(read(record::to_pretty(config)), config);
  EXPECT_EQ(record::read_value<Config>(record::to_value(config)).value(), config);
}

}  // namespace
}  // namespace voice_types
