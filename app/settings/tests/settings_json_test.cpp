/*
 * Checks how the whole settings record goes to JSON and back: key order, layout, the object and
 * array forms, refusals, and the hand-over to sanitize_settings. Reading and sanitising are
 * separate steps. The reader fills in defaults and refuses wrong types but lets out-of-range
 * values through, and sanitize_settings then corrects them. The key list below drives the order
 * checks and builds full arrays, so it has to match the declared order of the record. The last
 * test ties the steps together by sanitising random records, writing them in three forms and
 * reading each back.
 */
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "app/settings/settings.hpp"
#include "app/settings/tests/random_settings.hpp"
#include "app/settings/tests/reply_sounds.hpp"
#include "common/json/parse.hpp"
#include "common/json/write.hpp"

namespace quenda::records {
namespace {

using testing::kNoSounds;

// The 58 top-level keys in declared order, which is both the order of writing and the meaning of
// positions in the array form. A new setting must be added here at the same place as in the
// record, or the order and array tests fail.
const std::vector<std::string> kDeclaredKeys = {"replayEnabled",
                                                "mode",
                                                "bufferSeconds",
                                                "maxSizeMb",
                                                "captureSource",
                                                "monitorIndex",
                                                "codec",
                                                "bitrateMbps",
                                                "fps",
                                                "resolution",
                                                "audioTracks",
                                                "systemAudio",
                                                "systemVolume",
                                                "systemDevice",
                                                "mic",
                                                "micVolume",
                                                "micBoostDb",
                                                "micDevice",
                                                "audioCodec",
                                                "audioBitrate",
                                                "outputDir",
                                                "organizeByGame",
                                                "warnGameReplayOff",
                                                "showIndicator",
                                                "showMicIndicator",
                                                "indicatorCorner",
                                                "showToasts",
                                                "hotkeySave",
                                                "hotkeyToggle",
                                                "hotkeyLauncher",
                                                "hotkeyEditLast",
                                                "hotkeyRecord",
                                                "reduceTransparency",
                                                "reduceMotion",
                                                "playerVolume",
                                                "firstRunDone",
                                                "checkUpdates",
                                                "keyRemapEnabled",
                                                "keyRemaps",
                                                "hotkeyShotFull",
                                                "hotkeyShotArea",
                                                "shotSave",
                                                "shotDir",
                                                "launcherStyle",
                                                "hotkeyCapture",
                                                "hotkeyRecScreen",
                                                "captureMode",
                                                "recFps",
                                                "recFormat",
                                                "recSystemAudio",
                                                "recMic",
                                                "recCursor",
                                                "recCountdown",
                                                "recOnline",
                                                "hotkeyDisplaysOff",
                                                "voice",
                                                "mirror",
                                                "audio"};

// The keys of the lines indented by exactly two spaces: the top-level members.
std::vector<std::string> top_level_keys(const std::string& pretty) {
  std::vector<std::string> keys;
  std::istringstream lines(pretty);
  for (std::string line; std::getline(lines, line);) {
    // The prefix is two spaces and a quote, so a nested line, indented by four, does not match. In
    // a line starting with "fps" the name begins at index 3 and its closing quote is at 6, which
    // gives a length of 3.
    if (line.rfind("  \"", 0) == 0) keys.push_back(line.substr(3, line.find('"', 3) - 3));
  }
  return keys;
}

// The refusal with its line and column, or "read" when the text is accepted.
std::string settings_refusal(std::string_view text) {
  Result<Settings> read = record::read_text<Settings>(text);
  return read.ok() ? "read" : read.error().text();
}

TEST(SettingsJson, EmptyObjectAndArrayWriteEveryKeyInOrder) {
  // A changed number of keys stops the test here, before the longer comparisons below become hard
  // to read.
  ASSERT_EQ(kDeclaredKeys.size(), kSettingsKeyCount);
  for (const char* text : {"{}", "[]", " \r\n\t{ } \n"}) {
    const Result<Settings> read = record::read_text<Settings>(text);
    ASSERT_TRUE(read.ok()) << text;
    // An empty object and an empty array mean the same, the defaults, and white space around or
    // inside the braces does not matter.
    EXPECT_EQ(*read, default_settings());
    const std::string pretty = record::to_pretty(*read);
    EXPECT_EQ(top_level_keys(pretty), kDeclaredKeys);
    // The first 26 characters fix the layout: a line feed after the brace, two spaces of indent
    // and one space after the colon. The text ends at the brace, without a final newline, and
    // holds no carriage return.
    EXPECT_EQ(pretty.substr(0, 26), "{\n  \"replayEnabled\": true,");
    EXPECT_EQ(pretty.back(), '}');
    EXPECT_EQ(pretty.find("\r"), std::string::npos);
  }
}

TEST(SettingsJson, MirrorIsWrittenAtTheEnclosingLevel) {
  // Nested records are indented one step further than their key, and an empty list stays on one
  // line as []. The match runs on into "audio", so it also fixes what follows mirror.
  const std::string pretty = record::to_pretty(default_settings());
  EXPECT_NE(pretty.find("  \"mirror\": {\n    \"enabled\": false,\n    \"targets\": []\n  },\n"
                        "  \"audio\": {"),
            std::string::npos);
  // The default record is not free of key rules: it holds one, from 20 to 27, switched on.
  EXPECT_NE(pretty.find("  \"keyRemaps\": [\n    {\n      \"from\": 20,\n      \"to\": 27,\n"
                        "      \"enabled\": true\n    }\n  ],"),
            std::string::npos);
}

TEST(SettingsJson, TextRefusals) {
  // A repeated key is refused instead of letting the last one win. Column 14 is the closing quote
  // of the second "fps".
  EXPECT_EQ(settings_refusal(R"({"fps":1,"fps":2})"), "duplicate field `fps` at line 1 column 14");
  // These texts must fail, whatever the wording: wrong types and ranges at the top and in nested
  // records, text after the end, an empty text and a leading byte order mark. The unclosed
  // brackets sit under an unknown key, which shows that a skipped value must still be well formed.
  for (const char* refused :
       {R"({"monitorIndex":-1})", R"({"bufferSeconds":30.0})", R"({"fps":4294967296})",
        R"({"keyRemaps":null})", R"({"showToasts":1})", R"({"mode":null})", "{} {}", "{},",
        R"({"voice":{"callEq":[1,2,3,4,5]}})", R"({"audio":{"clipVoice":{"phrases":[3]}}})",
        R"({"x":[[[)", "", "\xEF\xBB\xBF{}"}) {
    EXPECT_NE(settings_refusal(refused), "read") << refused;
  }
  std::string fifty_nine = "[";
  for (int i = 0; i < 59; ++i)
    fifty_nine += i ? ",0" : "true";
  EXPECT_NE(settings_refusal(fifty_nine + "]"), "read");
}

TEST(SettingsJson, KeysAreExactAndUnknownKeysSkipped) {
  // "FPS" and "fps_" are other keys than "fps", so they neither set it nor count as duplicates of
  // it. An unknown key may hold nested values.
  const Settings read =
      *record::read_text<Settings>(R"({"FPS":5,"fps_":6,"extra":[null,{"a":[]}],"fps":30})");
  Settings expected = default_settings();
  expected.fps = 30;
  EXPECT_EQ(read, expected);
}

TEST(SettingsJson, ArrayFormTakesDeclaredOrder) {
  // Three elements set the first three fields, and the other 55 keep their defaults.
  Settings expected = default_settings();
  expected.replay_enabled = false;
  expected.mode = "recording";
  expected.buffer_seconds = 7;
  EXPECT_EQ(*record::read_text<Settings>(R"([false,"recording",7])"), expected);
  // The full array form reads like the object with the same values.
  Settings all = sanitize_settings(default_settings(), kNoSounds);
  all.fps = 144;
  // A json::Value sorts its members by key, so its own order cannot serve as the array form.
  // Looking up each declared key puts the values back at their positions.
  const json::Value object = record::to_value(all);
  json::Array values;
  for (const std::string& key : kDeclaredKeys)
    values.push_back(*object.find(key));
  EXPECT_EQ(*record::read_text<Settings>(json::to_compact(values)), all);
}

TEST(SettingsJson, ValueReaderRefusals) {
  // A number is neither of the two accepted forms, so the refusal names the record as a whole.
  EXPECT_EQ(record::read_value<Settings>(json::Value(5)).error().text(),
            "invalid type: integer `5`, expected struct Settings");
  const json::Value object = record::to_value(default_settings());
  // Filled with the 58 declared values, the array is first accepted as it is; the extra element
  // added afterwards brings it to 59 and has it refused.
  json::Array fifty_nine;
  for (const std::string& key : kDeclaredKeys)
    fifty_nine.push_back(*object.find(key));
  EXPECT_TRUE(record::read_value<Settings>(json::Value(fifty_nine)).ok());
  fifty_nine.push_back(true);
  EXPECT_EQ(record::read_value<Settings>(json::Value(fifty_nine)).error().text(),
            "invalid length 59, expected fewer elements in array");
  // A member left out is reset to its default, not kept from somewhere else.
  const Settings read = *record::read_value<Settings>(*json::parse(R"({"replayEnabled":false})"));
  Settings expected = default_settings();
  expected.replay_enabled = false;
  EXPECT_EQ(read, expected);
}

// The reader hands these values on unchanged, blank folder included, and the correction happens in
// the second step. 45 becomes 300 and 100 becomes 0, as these settings accept listed values, while
// the index 64 is brought down to its bound, 63.
TEST(SettingsJson, SanitisingAReadRecord) {
  const Settings read = *record::read_text<Settings>(
      R"({"bufferSeconds":45,"maxSizeMb":100,"monitorIndex":64,"recOnline":"Discord",)"
      R"("outputDir":"   "})");
  EXPECT_EQ(read.buffer_seconds, 45u);
  EXPECT_EQ(read.output_dir, "   ");
  const Settings sanitized = sanitize_settings(read, kNoSounds);
  EXPECT_EQ(sanitized.buffer_seconds, 300u);
  EXPECT_EQ(sanitized.max_size_mb, 0u);
  EXPECT_EQ(sanitized.monitor_index, 63u);
  EXPECT_EQ(sanitized.rec_online, "");
  EXPECT_EQ(sanitized.output_dir, default_settings().output_dir);
}

// Of six targets three reach the mixer: the second "A" and the empty id are dropped, and "D" comes
// after the third place is taken. The volume 300 is accepted by the reader and cut to 200 during
// sanitising. A second pass must not carry the targets over again.
TEST(SettingsJson, MirrorWithVolumeOverTheBoundMigrates) {
  const Settings read = *record::read_text<Settings>(
      R"({"mirror":{"enabled":true,"targets":[{"id":"A","volume":300},{"id":"A"},{"id":""},)"
      R"({"id":"B"},{"id":"C"},{"id":"D"}]}})");
  const Settings sanitized = sanitize_settings(read, kNoSounds);
  EXPECT_TRUE(sanitized.audio.migrated);
  EXPECT_TRUE(sanitized.audio.enabled);
  ASSERT_EQ(sanitized.audio.devices.size(), 3u);
  EXPECT_EQ(sanitized.audio.devices[0].volume, 200u);
  EXPECT_EQ(sanitized.audio.devices[1].id, "B");
  EXPECT_EQ(sanitized.audio.devices[2].id, "C");
  EXPECT_EQ(sanitize_settings(sanitized, kNoSounds), sanitized);
}

// A writer never emits text its own reader refuses: every sanitised record reads back equal from
// each of its forms.
TEST(SettingsJson, SanitisedRecordsReadBackEqual) {
  // The fixed seed makes a failing round repeatable. The records are sanitised first, since the
  // promise covers sanitised records only, and the pretty text is printed on failure to show which
  // value broke it.
  std::mt19937_64 random(4242);
  for (int round = 0; round < 300; ++round) {
    const Settings sanitized = sanitize_settings(random_settings(random), kNoSounds);
    const std::string pretty = record::to_pretty(sanitized);
    const Result<Settings> from_pretty = record::read_text<Settings>(pretty);
    ASSERT_TRUE(from_pretty.ok()) << from_pretty.error().text() << "\n" << pretty;
    ASSERT_EQ(*from_pretty, sanitized) << pretty;
    const Result<Settings> from_compact =
        record::read_text<Settings>(record::to_compact(sanitized));
    ASSERT_TRUE(from_compact.ok());
    ASSERT_EQ(*from_compact, sanitized);
    // The route without text goes through the sorted json::Value, so it also shows that the order
    // of members does not matter to the reader.
    const Result<Settings> from_value = record::read_value<Settings>(record::to_value(sanitized));
    ASSERT_TRUE(from_value.ok());
    ASSERT_EQ(*from_value, sanitized);
  }
}

}  // namespace
}  // namespace quenda::records
