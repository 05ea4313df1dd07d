/*
 * Pins the JSON form of the records declared in the included headers: which keys may be missing,
 * what stands in for them, how the array form is counted and how refusals are worded. Two routes
 * are exercised. Text parsed to a json::Value and then read as a record gives refusals without a
 * position, while text read straight into a record gives refusals that end with a line and column.
 * Three helpers wrap these routes, and the tests compare their answers with literal strings, so a
 * reworded message fails here. Written text is compared literally too, and some records are read
 * back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/settings/clip_records.hpp"
#include "app/settings/key_rules.hpp"
#include "app/settings/mixer.hpp"
#include "app/settings/requests.hpp"
#include "app/settings/update_records.hpp"
#include "common/json/parse.hpp"
#include "common/json/write.hpp"

namespace quenda::records {
namespace {

// The refusal of the value reader for the JSON text, or "read" when it reads.
template <class T>
std::string value_refusal(std::string_view text) {
  // A text that does not parse gets its own prefix, so a slip in a test's JSON cannot pass for a
  // refusal by the record reader.
  Result<json::Value> value = json::parse(text);
  if (!value.ok()) return "unparsable: " + value.error().text();
  Result<T> read = record::read_value<T>(*value);
  return read.ok() ? "read" : read.error().text();
}

template <class T>
std::string text_refusal(std::string_view text) {
  Result<T> read = record::read_text<T>(text);
  return read.ok() ? "read" : read.error().text();
}

// Returns the record read by way of a json::Value. The ASSERT_ macros need a void function, so a
// refusal is recorded with EXPECT_TRUE and T{} is handed back for the caller to compare, which is
// why T must be default constructible.
template <class T>
T value_read(std::string_view text) {
  Result<json::Value> value = json::parse(text);
  EXPECT_TRUE(value.ok()) << text;
  Result<T> read = record::read_value<T>(*value);
  EXPECT_TRUE(read.ok()) << text << ": " << (read.ok() ? "" : read.error().text());
  return read.ok() ? *read : T{};
}

// The record writer follows the declared order of the fields, while a json::Value keeps its
// members sorted by key, so the same channel has two different texts. Whole floats keep a
// fraction, as in 0.0.
TEST(ChannelJson, WritesEveryKeyInDeclaredOrderAndValuesSorted) {
  Channel channel = default_channel();
  channel.id = "x";
  EXPECT_EQ(record::to_compact(channel),
            R"({"id":"x","volume":100,"muted":false,"pc":true,"me":false,"eqOn":true,)"
            R"("eqPreset":"flat","eq":[0.0,0.0,0.0,0.0,0.0,0.0]})");
  EXPECT_EQ(json::to_compact(record::to_value(channel)),
            R"({"eq":[0.0,0.0,0.0,0.0,0.0,0.0],"eqOn":true,"eqPreset":"flat","id":"x",)"
            R"("me":false,"muted":false,"pc":true,"volume":100})");
  // The record writer prints the float with the digits a float needs, 0.1. A json::Value holds a
  // double, so the same number widens and prints as 0.10000000149011612. NaN has no JSON form and
  // becomes null on both routes.
  channel.eq[0] = 0.1f;
  channel.eq[1] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_NE(record::to_compact(channel).find(R"("eq":[0.1,null,)"), std::string::npos);
  EXPECT_NE(json::to_compact(record::to_value(channel)).find("[0.10000000149011612,null,"),
            std::string::npos);
}

// A channel has eight fields, and the array form fills them from the front, so ["d",50] sets id
// and volume and leaves the rest at their defaults. Keys match by exact case: "Volume" is an
// unknown key and is skipped.
TEST(ChannelJson, ReadsWithDefaultsAndRefusesWrongValues) {
  EXPECT_EQ(value_read<Channel>("{}"), default_channel());
  EXPECT_EQ(value_read<Channel>("[]"), default_channel());
  Channel short_array = default_channel();
  short_array.id = "d";
  short_array.volume = 50;
  EXPECT_EQ(value_read<Channel>(R"(["d",50])"), short_array);
  EXPECT_EQ(value_read<Channel>(R"({"Volume":5})"), default_channel());

  // Nine elements are one more than the fields, and the surplus is refused rather than dropped.
  EXPECT_EQ(value_refusal<Channel>(R"(["",1,false,true,false,true,"",[0,0,0,0,0,0],1])"),
            "invalid length 9, expected fewer elements in array");
  // An integer field refuses a number written with a fraction, even 100.0. The wording tells the
  // cases apart: "invalid type" for the wrong kind of value, "invalid value" for an integer
  // outside the range. 4294967296 is 2^32, one past the largest u32.
  EXPECT_EQ(value_refusal<Channel>(R"({"volume":100.0})"),
            "invalid type: floating point `100.0`, expected u32");
  EXPECT_EQ(value_refusal<Channel>(R"({"volume":-1})"),
            "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(value_refusal<Channel>(R"({"volume":4294967296})"),
            "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(value_refusal<Channel>(R"({"volume":null})"), "invalid type: null, expected u32");
  // Unlike a record in array form, the eq array has a fixed length: three elements are not filled
  // up with defaults, and a seventh is refused.
  EXPECT_EQ(value_refusal<Channel>(R"({"eq":[1,2,3]})"),
            "invalid length 3, expected an array of length 6");
  EXPECT_EQ(value_refusal<Channel>(R"({"eq":[1,2,3,4,5,6,7]})"),
            "invalid length 7, expected fewer elements in array");
  EXPECT_EQ(value_refusal<Channel>(R"({"eq":[1,2,3,4,5,"6"]})"),
            "invalid type: string \"6\", expected f32");
  // Members are visited in byte order of their keys, so "eq" is refused before "volume".
  EXPECT_EQ(value_refusal<Channel>(R"({"volume":"loud","eq":5})"),
            "invalid type: integer `5`, expected an array of length 6");
  EXPECT_EQ(value_refusal<Channel>(R"("speakers")"),
            "invalid type: string \"speakers\", expected struct Channel");
  // Column 17 is the closing bracket of the array, the first place where the reader can know that
  // a sixth element is not coming.
  EXPECT_EQ(text_refusal<Channel>(R"({"eq":[0,0,0,0,0]})"),
            "invalid length 5, expected an array of length 6 at line 1 column 17");
}

// Two defaults meet here. Without the clipVoice key the whole nested record comes from the default
// mixer, with revision 2. With the key present, even as {}, the nested record is read by itself
// and a missing revision is 0. Merging the two cases would make an old record look current or a
// default one look old.
TEST(MixerConfigJson, MissingClipVoiceIsTheDefaultButAMissingRevisionIsZero) {
  EXPECT_EQ(value_read<MixerConfig>("{}"), default_mixer_config());
  EXPECT_EQ(value_read<MixerConfig>("{}").clip_voice.revision, 2u);
  MixerConfig with_empty_clip_voice = default_mixer_config();
  with_empty_clip_voice.clip_voice.revision = 0;
  EXPECT_EQ(value_read<MixerConfig>(R"({"clipVoice":{}})"), with_empty_clip_voice);
  EXPECT_EQ(record::read_text<MixerConfig>(R"({"clipVoice":{}})")->clip_voice.revision, 0u);
  EXPECT_EQ(value_read<MixerConfig>(R"({"clipVoice":[true]})").clip_voice.revision, 0u);
  // The reader checks the type and the integer range, not the bounds of the setting, so 300 comes
  // through unchanged.
  EXPECT_EQ(value_read<MixerConfig>(R"({"pcVolume":300})").pc_volume, 300u);
  // The message calls the record "struct Config", not MixerConfig.
  EXPECT_EQ(value_refusal<MixerConfig>("null"), "invalid type: null, expected struct Config");
  EXPECT_EQ(value_refusal<MixerConfig>(R"({"clipVoice":{"phrases":[1]}})"),
            "invalid type: integer `1`, expected a string");
  EXPECT_EQ(value_refusal<MixerConfig>(R"({"clipVoice":{"revision":2.0}})"),
            "invalid type: floating point `2.0`, expected u32");
}

// A target without a volume is read as silent, 0, and not as 100. A null list is refused, since
// null does not count as a missing key here.
TEST(LegacyMirrorJson, TargetWithoutVolumeHasVolumeZero) {
  const LegacyMirror mirror = value_read<LegacyMirror>(R"({"targets":[{"id":"A"}]})");
  ASSERT_EQ(mirror.targets.size(), 1u);
  EXPECT_EQ(mirror.targets[0], (LegacyTarget{"A", 0, false}));
  EXPECT_EQ(value_refusal<LegacyMirror>(R"({"targets":null})"),
            "invalid type: null, expected a sequence");
}

// Neither key has a default. A missing key can be reported only once the object ends, so the
// column is that of the closing brace: 14 for {"output":"o"}. A null is present but of the wrong
// type, and is refused at its own last character.
TEST(PreCableJson, BothKeysRequired) {
  EXPECT_EQ(text_refusal<PreCable>(R"({"output":"o"})"),
            "missing field `input` at line 1 column 14");
  EXPECT_EQ(text_refusal<PreCable>(R"({"input":"i"})"),
            "missing field `output` at line 1 column 13");
  EXPECT_EQ(text_refusal<PreCable>(R"({"output":null,"input":""})"),
            "invalid type: null, expected a string at line 1 column 14");
  EXPECT_EQ(text_refusal<PreCable>(R"(["o"])"),
            "invalid length 1, expected struct PreCable with 2 elements at line 1 column 5");
  // The array form takes output first, then input. In an object the order is free and the unknown
  // "x" is skipped with its nested content, while the writer puts output first.
  EXPECT_EQ(*record::read_text<PreCable>(R"(["o","i"])"), (PreCable{"o", "i"}));
  EXPECT_EQ(*record::read_text<PreCable>(R"({"input":"i","output":"o","x":[{}]})"),
            (PreCable{"o", "i"}));
  EXPECT_EQ(record::to_compact(PreCable{"o", "i"}), R"({"output":"o","input":"i"})");
}

// A rule that does not mention enabled is on, while from and to fall back to 0, so [65] reads as
// 65, 0, true.
TEST(KeyRuleJson, MissingKeysAndArrayForm) {
  EXPECT_EQ(value_read<KeyRule>("{}"), (KeyRule{0, 0, true}));
  EXPECT_EQ(value_read<KeyRule>("[65]"), (KeyRule{65, 0, true}));
  EXPECT_EQ(value_read<KeyRule>("[20,27]"), (KeyRule{20, 27, true}));
  EXPECT_EQ(value_refusal<KeyRule>("[1,2,true,4]"),
            "invalid length 4, expected fewer elements in array");
  EXPECT_EQ(value_refusal<KeyRule>(R"({"enabled":1})"),
            "invalid type: integer `1`, expected a boolean");
  // A refusal inside a list surfaces as the element's own message, without its index. The first
  // rule lacks "to" and is accepted; the second fails on 20.0.
  EXPECT_EQ(value_refusal<std::vector<KeyRule>>(R"([{"from":20},{"from":20.0}])"),
            "invalid type: floating point `20.0`, expected u32");
  EXPECT_EQ(record::to_compact(KeyRule{20, 27, false}), R"({"from":20,"to":27,"enabled":false})");
}

// Every field of the clip record has a default, so {} and [] are both accepted, but an event
// inside it must carry t, kind and label. Column 32 is the closing brace of the event, not of the
// record.
TEST(ClipMetaJson, DefaultsRequiredEventsAndNonFiniteTimes) {
  EXPECT_EQ(*record::read_text<ClipMeta>("{}"), ClipMeta{});
  EXPECT_EQ(*record::read_text<ClipMeta>("[]"), ClipMeta{});
  // Five array elements fill the first five fields, and the later ones, such as events, stay at
  // their defaults.
  ClipMeta five;
  five.game = "g.exe";
  five.game_name = "G";
  five.mode = "replay";
  five.tracks = {"Mixed audio"};
  five.saved_at = 17;
  EXPECT_EQ(*record::read_text<ClipMeta>(R"(["g.exe","G","replay",["Mixed audio"],17])"), five);
  EXPECT_EQ(text_refusal<ClipMeta>(R"({"events":[{"t":1,"kind":"kill"}]})"),
            "missing field `label` at line 1 column 32");
  EXPECT_EQ(text_refusal<ClipMeta>(R"({"savedAt":1.5})"),
            "invalid type: floating point `1.5`, expected u64 at line 1 column 14");
  EXPECT_EQ(text_refusal<ClipMeta>(R"({"scanVersion":4294967296})"),
            "invalid value: integer `4294967296`, expected u32 at line 1 column 25");
  EXPECT_EQ(text_refusal<Event>("[1]"),
            "invalid length 1, expected struct Event with 3 elements at line 1 column 3");

  // The literal below fixes the number format: 12 is written as 12.0, 1e16 in exponent form, and
  // infinity as null. Empty lists and texts are written out, not left out.
  ClipMeta cut;
  cut.cut_range = {std::numeric_limits<double>::infinity(), 2.5};
  cut.events = {{12, "kill", "a"}, {1e16, "ace", ""}};
  const std::string text = record::to_compact(cut);
  EXPECT_EQ(
      text,
      R"({"game":"","gameName":"","mode":"","tracks":[],"savedAt":0,"cutFrom":"",)"
      R"("cutRange":[null,2.5],"cuts":[],"trimmed":false,"events":[{"t":12.0,"kind":"kill",)"
      R"("label":"a"},{"t":1e+16,"kind":"ace","label":""}],"scanned":false,"scanVersion":0})");
  // A non-finite time is written as null, which the reader refuses.
  EXPECT_FALSE(record::read_text<ClipMeta>(text).ok());
  // Neither 0.1 nor one third is exact in binary, so this holds only if doubles are written with
  // enough digits to read back as the same value.
  cut.cut_range = {0.1, 1.0 / 3.0};
  EXPECT_EQ(*record::read_text<ClipMeta>(record::to_compact(cut)), cut);
}

// An absent probe keeps its key with the value null. A range is written as a two-element array,
// and cuts stays an empty list although cutRanges has an entry.
TEST(ClipEntryJson, ProbeIsNullWhenAbsent) {
  ClipEntry entry;
  entry.cut_ranges = {{1.0, 2.5}};
  const std::string text = json::to_compact(record::to_value(entry));
  EXPECT_NE(text.find(R"("probe":null)"), std::string::npos);
  EXPECT_NE(text.find(R"("cutRanges":[[1.0,2.5]])"), std::string::npos);
  EXPECT_NE(text.find(R"("cuts":[])"), std::string::npos);
}

TEST(ExportRequestJson, OnlineAndNameMayBeMissingOrNull) {
  // The closing brace is left off, so each case can append further members and then close the
  // object.
  const std::string seven =
      R"({"input":"/c.mp4","start":1,"end":2.5,"precise":false,"layout":"mix","tracks":[],)"
      R"("overwrite":false)";
  ExportRequest expected{"/c.mp4", 1, 2.5, false, "mix", {}, false, std::nullopt, std::nullopt};
  EXPECT_EQ(value_read<ExportRequest>(seven + "}"), expected);
  EXPECT_EQ(value_read<ExportRequest>(seven + R"(,"online":null,"name":null})"), expected);
  EXPECT_EQ(value_refusal<ExportRequest>(seven + R"(,"online":5})"),
            "invalid type: integer `5`, expected a string");
  // Of the nine fields the last two are optional, so an array may stop after seven or eight
  // elements. Six lack overwrite, which has no default, and ten are too many.
  EXPECT_EQ(value_read<ExportRequest>(R"(["/c.mp4",1,2.5,false,"mix",[],false])"), expected);
  expected.online = "discord";
  EXPECT_EQ(value_read<ExportRequest>(R"(["/c.mp4",1,2.5,false,"mix",[],false,"discord"])"),
            expected);
  EXPECT_EQ(value_refusal<ExportRequest>(R"(["/c.mp4",1,2.5,false,"mix",[]])"),
            "invalid length 6, expected struct ExportRequest with 9 elements");
  EXPECT_EQ(value_refusal<ExportRequest>(R"(["/c.mp4",1,2.5,false,"mix",[],false,null,null,1])"),
            "invalid length 10, expected fewer elements in array");
  EXPECT_EQ(
      value_refusal<ExportRequest>(
          R"({"input":"/c.mp4","start":1,"end":2.5,"precise":false,"layout":"mix","tracks":[]})"),
      "missing field `overwrite`");
}

// The track lacks title, and its refusal comes out as that of the whole request, with nothing to
// say which track it was.
TEST(TrackChoiceJson, AllFourKeysRequired) {
  const std::string with_track =
      R"({"input":"i","start":0,"end":1,"precise":true,"layout":"both","overwrite":false,)"
      R"("tracks":[{"index":1,"keep":true,"gainDb":-3.5}]})";
  EXPECT_EQ(value_refusal<ExportRequest>(with_track), "missing field `title`");
  EXPECT_EQ(value_refusal<TrackChoice>(R"({"keep":true,"gainDb":0})"), "missing field `index`");
  EXPECT_EQ(value_refusal<TrackChoice>("[1,true]"),
            "invalid length 2, expected struct TrackChoice with 4 elements");
  EXPECT_EQ(value_refusal<TrackChoice>(R"([1,true,0,"t",5])"),
            "invalid length 5, expected fewer elements in array");
  // The index is an unsigned integer: -1 is the right type but out of range, while 1.0 is already
  // the wrong type.
  EXPECT_EQ(value_refusal<TrackChoice>(R"({"index":-1,"keep":true,"gainDb":0,"title":""})"),
            "invalid value: integer `-1`, expected usize");
  EXPECT_EQ(value_refusal<TrackChoice>(R"({"index":1.0,"keep":true,"gainDb":0,"title":""})"),
            "invalid type: floating point `1.0`, expected usize");
  EXPECT_EQ(value_read<TrackChoice>(R"({"index":2,"keep":false,"gainDb":0.1,"title":"Mic"})"),
            (TrackChoice{2, false, 0.1f, "Mic"}));
}

// The reader accepts negative and zero values and leaves any check of the area to its callers. A
// fraction is refused rather than rounded, and 2147483648 is 2^31, one past the largest i32.
TEST(StartReqJson, FourSignedIntegers) {
  EXPECT_EQ(value_read<StartReq>(R"({"x":10,"y":20,"w":640,"h":360})"),
            (StartReq{10, 20, 640, 360}));
  EXPECT_EQ(value_read<StartReq>("[10,20,640,360]"), (StartReq{10, 20, 640, 360}));
  EXPECT_EQ(value_read<StartReq>(R"({"x":-100,"y":0,"w":0,"h":0})"), (StartReq{-100, 0, 0, 0}));
  EXPECT_EQ(value_refusal<StartReq>(R"({"x":10.5,"y":20,"w":640,"h":360})"),
            "invalid type: floating point `10.5`, expected i32");
  EXPECT_EQ(value_refusal<StartReq>("[10,20,640]"),
            "invalid length 3, expected struct StartReq with 4 elements");
  EXPECT_EQ(value_refusal<StartReq>(R"({"x":2147483648,"y":0,"w":0,"h":0})"),
            "invalid value: integer `2147483648`, expected i32");
}

// In an object, a missing key and a null both mean "not given". The array form needs all eight
// elements, so a value not given must be spelled null there; an export request, by contrast, may
// drop its optional tail.
TEST(CapturePrefsJson, ValuesNotGivenAreEmpty) {
  CapturePrefs fps_only;
  fps_only.rec_fps = 30;
  EXPECT_EQ(value_read<CapturePrefs>(R"({"recFps":30})"), fps_only);
  EXPECT_EQ(value_read<CapturePrefs>(R"({"recFps":30,"recMic":null})"), fps_only);
  EXPECT_EQ(value_read<CapturePrefs>("[null,30,null,null,null,null,null,null]"), fps_only);
  EXPECT_EQ(value_refusal<CapturePrefs>("[null,30]"),
            "invalid length 2, expected struct CapturePrefs with 8 elements");
  EXPECT_EQ(value_refusal<CapturePrefs>(R"({"recMic":"yes"})"),
            "invalid type: string \"yes\", expected a boolean");
}

TEST(ManifestJson, DateAndNotesMayBeMissingFilesMayNot) {
  // Missing date and notes become empty, but a null for notes is refused: the default applies to
  // an absent key only.
  const Manifest minimal = *record::read_text<Manifest>(R"({"version":"1.2.0","files":[]})");
  EXPECT_EQ(minimal, (Manifest{"1.2.0", "", {}, {}}));
  EXPECT_EQ(text_refusal<Manifest>(R"({"version":"1","notes":null,"files":[]})"),
            "invalid type: null, expected a sequence at line 1 column 27");
  EXPECT_EQ(text_refusal<Manifest>(R"({"version":"1","notes":"text","files":[]})"),
            "invalid type: string \"text\", expected a sequence at line 1 column 29");
  EXPECT_EQ(text_refusal<Manifest>(R"({"version":"1"})"),
            "missing field `files` at line 1 column 15");
  EXPECT_EQ(text_refusal<Manifest>(R"({"version":"1","files":[{"path":"a","size":1}]})"),
            "missing field `sha256` at line 1 column 45");
  // The number is the position of the first element that is needed and not there, not a count.
  // Here version, at position 0, is missing.
  EXPECT_EQ(text_refusal<Manifest>("[]"),
            "invalid length 0, expected struct Manifest with 4 elements at line 1 column 2");
  // "date" and "notes" have their own defaults, so a short array names the position of "files".
  for (const char* short_array : {R"(["1.0"])", R"(["1.0","d"])", R"(["1.0","d",[]])"}) {
    EXPECT_EQ(value_refusal<Manifest>(short_array),
              "invalid length 3, expected struct Manifest with 4 elements")
        << short_array;
  }
  // The text holds one element, yet the message says 3, since date and notes are filled in before
  // files is found missing.
  EXPECT_EQ(text_refusal<Manifest>(R"(["1.0"])"),
            "invalid length 3, expected struct Manifest with 4 elements at line 1 column 7");
}

// The plan's keys are written in snake case, unlike the camel case of the records above. The text
// is 133 characters long; a newline after it is accepted, and an "x" is refused at column 134.
TEST(PlanJson, RoundTripAndRefusals) {
  const Plan plan{"/opt/quenda", "/tmp/stage", "1.2.0", 2048, {"quenda", "lib/a.so"}, {}, 0};
  const Result<std::string> text = write_plan_json(plan);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text,
            R"({"dest":"/opt/quenda","staging":"/tmp/stage","version":"1.2.0","size_kb":2048,)"
            R"("all_files":["quenda","lib/a.so"],"changed":[],"pid":0})");
  EXPECT_EQ(*record::read_text<Plan>(*text), plan);
  EXPECT_EQ(*record::read_text<Plan>(*text + "\n"), plan);
  EXPECT_EQ(text_refusal<Plan>(*text + "x"), "trailing characters at line 1 column 134");

  // The byte 0xff never occurs in UTF-8, so this path cannot be put into JSON text. The writer
  // returns an error instead of altering the path, which is why it yields a Result.
  Plan bad_path = plan;
  bad_path.dest = "/opt/\xff";
  EXPECT_EQ(write_plan_json(bad_path).error().text(), "path contains invalid UTF-8 characters");

  // "sizeKb" is skipped as an unknown key, so the refusal is about size_kb being absent. The new
  // key is one character shorter, which moves the closing brace from column 133 to 132.
  std::string camel = *text;
  camel.replace(camel.find("size_kb"), 7, "sizeKb");
  EXPECT_EQ(text_refusal<Plan>(camel), "missing field `size_kb` at line 1 column 132");
}

// The array form must have all three elements, even when the message is empty, while the object
// form tolerates an extra key.
TEST(OutcomeJson, ArrayFormAndExtraKeys) {
  EXPECT_EQ(*record::read_text<Outcome>(R"([true,"1.2.0",""])"), (Outcome{true, "1.2.0", ""}));
  EXPECT_EQ(text_refusal<Outcome>(R"([true,"1.2.0"])"),
            "invalid length 2, expected struct Outcome with 3 elements at line 1 column 14");
  EXPECT_EQ(*record::read_text<Outcome>(R"({"ok":false,"version":"1","message":"m","x":1})"),
            (Outcome{false, "1", "m"}));
  EXPECT_EQ(record::to_compact(Outcome{false, "1", "m"}),
            R"({"ok":false,"version":"1","message":"m"})");
}

// Empty texts, an empty list and zeros are written out, so a reader of the status finds each key
// in the idle state too.
TEST(UpdateStatusJson, WritesEmptyNotes) {
  EXPECT_EQ(record::to_compact(UpdateStatus{"idle", "1.0.0", "", {}, "", 0, 0, "", false}),
            R"({"state":"idle","current":"1.0.0","latest":"","notes":[],"date":"",)"
            R"("downloadBytes":0,"doneBytes":0,"message":"","canInstall":false})");
}

}  // namespace
}  // namespace quenda::records
