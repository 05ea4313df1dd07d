// The reading rules, case by case, for the text reader and the value reader side by side.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "common/json/parse.hpp"
#include "common/json/record.hpp"
#include "common/json/tests/sample_records.hpp"

namespace quenda {
namespace {

using samples::Event;
using samples::Mixer;
using samples::Request;

// What a reader made of the input: the record written compact, or the refusal.
template <class R>
std::string outcome(const Result<R>& read) {
  // The prefix keeps refusals apart from records, so one string comparison covers both results.
  return read ? record::to_compact(*read) : "refused: " + read.error().message();
}

// Has the same signature as from_value, so that a table row can hold either as a plain function
// pointer.
template <class R>
std::string from_text(std::string_view input) {
  return outcome(record::read_text<R>(input));
}

// As a command argument: parsed first, then read from the value.
template <class R>
std::string from_value(std::string_view input) {
  Result<json::Value> value = json::parse(input);
  // Malformed text is refused here, with its position. A refusal by read_value further down has no
  // position.
  if (!value) return "refused: " + value.error().message();
  return outcome(record::read_value<R>(*value));
}

std::string without_position(std::string text) {
  auto at = text.rfind(" at line ");
  return at == std::string::npos ? text : text.substr(0, at);
}

// One input with the outcome expected from each reader. Rows are filled in by position, so the
// order of the members matters to the whole table and to the macros that supply the first two.
struct Case {
  std::string (*text_reader)(std::string_view);
  std::string (*value_reader)(std::string_view);
  // Only a view, so the text must outlive the table; the rows use string literals.
  std::string_view input;
  // A refused number, string or word is placed at its last character: in {"monitor":-1} the 1 is
  // at column 13. Column 0 means that nothing has been read on that line yet.
  std::string text_outcome;
  // Empty: the text outcome, without its position unless the text is malformed JSON.
  std::string value_outcome = {};
};

// What a Mixer writes when the input sets nothing. The constants below and the table are built
// from it while the program starts, in order of definition, so it has to stay above them.
const std::string mixer_defaults =
    R"({"enabled":false,"view":"simple","speakers":{"id":"speakers","volume":100,"muted":false},)"
    R"("devices":[],"eq":[1.0,1.0,1.0,1.0,1.0,1.0],"monitor":0,"offset":0,"revision":0})";

// Swaps the first occurrence of a piece of the default text. The piece must occur in it: otherwise
// find gives npos and replace throws, and for the constants below that happens before any test
// runs.
std::string mixer_with(std::string_view replaced, std::string_view by) {
  std::string text = mixer_defaults;
  text.replace(text.find(replaced), replaced.size(), by);
  return text;
}

// Expands to two initialisers, the text reader and the value reader of the same record, so a row
// goes on with its input.
#define MIXER from_text<Mixer>, from_value<Mixer>
#define REQUEST from_text<Request>, from_value<Request>
#define EVENT from_text<Event>, from_value<Event>

// Expected both for a list, where [true] sets the first field by position, and for an object that
// repeats the key with the same value.
const std::string enabled_mixer = mixer_with(R"("enabled":false)", R"("enabled":true)");
const std::string revised_mixer = mixer_with(R"("revision":0)", R"("revision":2)");
// The input gives only an id for the first device and an id with a volume for the second. The
// volume of 100 and the muted flags come from the defaults.
const std::string two_devices = mixer_with(
    R"("devices":[])",
    R"("devices":[{"id":"a","volume":100,"muted":false},{"id":"b","volume":50,"muted":false}])");
// Whole numbers given for gains are written with a point, so 0 becomes 0.0. The last gain, 1e39,
// is beyond a float, reads as an infinity and is written null.
const std::string tiny_gains =
    mixer_with("[1.0,1.0,1.0,1.0,1.0,1.0]", "[0.1,0.0,0.0,0.0,0.0,null]");
// The smallest i32. The table also tries one less, -2147483649, which is refused.
const std::string extreme_offset = mixer_with(R"("offset":0)", R"("offset":-2147483648)");
// The largest u32; 4294967296 is refused. With no devices in the default text, the speakers'
// volume is the only one to replace.
const std::string loud_speakers = mixer_with(R"("volume":100)", R"("volume":4294967295)");
// 3.40282356e38 is a little above the largest float but still rounds to it. The next input, at the
// halfway point, and -1e39 become infinities. The last input, -0, has no point or exponent and
// loses its sign, whereas -1e-400 in a later row is written -0.0.
const std::string largest_gains =
    mixer_with("[1.0,1.0,1.0,1.0,1.0,1.0]", "[3.4028235e+38,null,null,-3.4028235e+38,0.0,0.0]");
const std::string lower_case_r = mixer_with(R"("revision":0)", R"("revision":7)");

// A row with one outcome expects the same from both readers, apart from the position. A row with
// two marks a real difference. A parsed value keeps one member per key, the last, so a duplicate
// that the text reader refuses goes unnoticed by the value reader. For a list that is too long,
// the text reader stops at the first extra item with "trailing characters", while the value reader
// names the full length. A new row whose outcomes differ in more than the position needs both.
const Case cases[] = {
    // Records of the first kind: every key has a default, from a function or of the field.
    {MIXER, "{}", mixer_defaults},
    {MIXER, "[]", mixer_defaults},
    {MIXER, " \t\r\n[true]\n", enabled_mixer},
    {MIXER, R"({"revision":2})", revised_mixer},
    {MIXER, R"({"revision":7})", lower_case_r},
    {MIXER, R"({"Enabled":true})", mixer_defaults},
    {MIXER, R"({"zzz":{"a":[null,true,false,-1.5e3,"s\n",{}]},"zzz":1})", mixer_defaults},
    {MIXER, R"({"enabled":true,"enabled":true})",
     "refused: duplicate field `enabled` at line 1 column 25", enabled_mixer},
    {MIXER, R"({"x":[1,2})", "refused: expected `,` or `]` at line 1 column 10"},
    {MIXER, R"({"x":[1,2)", "refused: EOF while parsing a list at line 1 column 9"},
    {MIXER, R"({"enabled":null})",
     "refused: invalid type: null, expected a boolean at line 1 column 15"},
    {MIXER, R"({"offset":30.0})",
     "refused: invalid type: floating point `30.0`, expected i32 at line 1 column 14"},
    {MIXER, R"({"offset":3e1})",
     "refused: invalid type: floating point `30.0`, expected i32 at line 1 column 13"},
    {MIXER, R"({"offset":-2147483649})",
     "refused: invalid value: integer `-2147483649`, expected i32 at line 1 column 21"},
    {MIXER, R"({"offset":-2147483648})", extreme_offset},
    {MIXER, R"({"monitor":-1})",
     "refused: invalid value: integer `-1`, expected usize at line 1 column 13"},
    {MIXER, R"({"monitor":1.5})",
     "refused: invalid type: floating point `1.5`, expected usize at line 1 column 14"},
    {MIXER, R"({"speakers":{"volume":4294967296}})",
     "refused: invalid value: integer `4294967296`, expected u32 at line 1 column 32"},
    {MIXER, R"({"speakers":{"id":"speakers","volume":4294967295}})", loud_speakers},
    {MIXER, R"({"speakers":"x"})",
     "refused: invalid type: string \"x\", expected struct Target at line 1 column 15"},
    {MIXER, R"({"speakers":7})",
     "refused: invalid type: integer `7`, expected struct Target at line 1 column 13"},
    {MIXER, R"({"devices":null})",
     "refused: invalid type: null, expected a sequence at line 1 column 15"},
    {MIXER, R"({"devices":{}})",
     "refused: invalid type: map, expected a sequence at line 1 column 11"},
    {MIXER, R"({"devices":[{"id":"a"},["b",50]]})", two_devices},
    {MIXER, R"({"devices":[["b",50,true,1]]})", "refused: trailing characters at line 1 column 26",
     "refused: invalid length 4, expected fewer elements in array"},
    {MIXER, R"({"devices":[["b",50,true,]]})", "refused: trailing comma at line 1 column 26"},
    {MIXER, R"({"eq":[1,2,3]})",
     "refused: invalid length 3, expected an array of length 6 at line 1 column 13"},
    {MIXER, R"({"eq":[1,2,3,4,5,6,7]})", "refused: trailing characters at line 1 column 20",
     "refused: invalid length 7, expected fewer elements in array"},
    {MIXER, R"({"eq":[1,2,3,4,5,6,]})", "refused: trailing comma at line 1 column 20"},
    {MIXER, R"({"eq":[1,2,3,4,5,"x"]})",
     "refused: invalid type: string \"x\", expected f32 at line 1 column 20"},
    {MIXER, R"({"eq":[0.1,0,0,0,0,1e39]})", tiny_gains},
    // Beyond the float range: the largest float up to halfway to the next power of two, then an
    // infinity (written null).
    {MIXER, R"({"eq":[3.40282356e38,3.4028235677973366e38,-1e39,-3.40282356e38,0,-0]})",
     largest_gains},
    {MIXER, R"({"offset":-0})", mixer_defaults},
    {MIXER, R"({"eq":[1,1,1,1,1,null]})",
     "refused: invalid type: null, expected f32 at line 1 column 21"},
    {MIXER, R"({"view":"a\u0000b"})", mixer_with(R"("simple")", R"("a\u0000b")")},
    {MIXER, R"({"view":"\u00e9\ud83d\ude00\/"})", mixer_with(R"("simple")", "\"é😀/\"")},

    // Strict syntax.
    {MIXER, "", "refused: EOF while parsing a value at line 1 column 0"},
    {MIXER, "  \n", "refused: EOF while parsing a value at line 2 column 0"},
    {MIXER, "\xEF\xBB\xBF{}", "refused: expected value at line 1 column 1"},
    {MIXER, "// note\n{}", "refused: expected value at line 1 column 1"},
    {MIXER, R"("x")",
     "refused: invalid type: string \"x\", expected struct Config at line 1 column 3"},
    {MIXER, "null", "refused: invalid type: null, expected struct Config at line 1 column 4"},
    {MIXER, "{}\n x", "refused: trailing characters at line 2 column 2"},
    {MIXER, "{} {}", "refused: trailing characters at line 1 column 4"},
    {MIXER, "{},", "refused: trailing characters at line 1 column 3"},
    {MIXER, "{}\n\t ", mixer_defaults},
    {MIXER, R"({"enabled":true,})", "refused: trailing comma at line 1 column 17"},
    {MIXER, R"([true,])", "refused: trailing comma at line 1 column 7"},
    {MIXER, R"({'view':1})", "refused: key must be a string at line 1 column 2"},
    {MIXER, R"({view:1})", "refused: key must be a string at line 1 column 2"},
    {MIXER, R"({,})", "refused: key must be a string at line 1 column 2"},
    {MIXER, R"({"view" 1})", "refused: expected `:` at line 1 column 9"},
    {MIXER, R"({"view":"x" "y"})", "refused: expected `,` or `}` at line 1 column 13"},
    {MIXER, R"([true false])", "refused: expected `,` or `]` at line 1 column 7"},
    {MIXER, R"({"view":"\q"})", "refused: invalid escape at line 1 column 11"},
    {MIXER, R"({"view":"\u12g4"})", "refused: invalid escape at line 1 column 14"},
    {MIXER, R"({"view":"\ud800"})", "refused: unexpected end of hex escape at line 1 column 16"},
    {MIXER, R"({"view":"\ud800\u0041"})",
     "refused: lone leading surrogate in hex escape at line 1 column 21"},
    {MIXER, R"({"view":"\udc00"})",
     "refused: lone leading surrogate in hex escape at line 1 column 15"},
    {MIXER, "{\"view\":\"a\nb\"}",
     "refused: control character (\\u0000-\\u001F) found while parsing a string at line 2 column "
     "0"},
    {MIXER, "{\"view\":\"\xC3\x28\"}", "refused: invalid unicode code point at line 1 column 10"},
    {MIXER, "{\"view\":\"\xED\xA0\x80\"}",
     "refused: invalid unicode code point at line 1 column 10"},
    {MIXER, R"({"view":)", "refused: EOF while parsing a value at line 1 column 8"},
    {MIXER, R"({"view":"abc)", "refused: EOF while parsing a string at line 1 column 12"},
    {MIXER, R"({"view")", "refused: EOF while parsing an object at line 1 column 7"},
    {MIXER, "{", "refused: EOF while parsing an object at line 1 column 1"},
    {MIXER, "[true,", "refused: EOF while parsing a value at line 1 column 6"},
    {MIXER, "[true", "refused: EOF while parsing a list at line 1 column 5"},
    {MIXER, R"({"enabled":tru})", "refused: expected ident at line 1 column 15"},
    {MIXER, R"({"x":nul)", "refused: EOF while parsing a value at line 1 column 8"},
    {MIXER, R"({"offset":01})", "refused: invalid number at line 1 column 12"},
    {MIXER, R"({"offset":1.})", "refused: invalid number at line 1 column 13"},
    {MIXER, R"({"offset":-})", "refused: invalid number at line 1 column 12"},
    {MIXER, R"({"x":1e})", "refused: invalid number at line 1 column 8"},
    {MIXER, R"({"x":.5})", "refused: expected value at line 1 column 6"},
    {MIXER, R"({"x":+1})", "refused: expected value at line 1 column 6"},
    // Beyond the double range: an infinity, skipped under an unknown key, written null by a float
    // field and refused by an integer field.
    {MIXER, R"({"x":1e999,"y":[-1e400]})", mixer_defaults},
    {MIXER, R"({"eq":[1e400,-1e400,1e-400,-1e-400,1,1]})",
     mixer_with("[1.0,1.0,1.0,1.0,1.0,1.0]", "[null,null,0.0,-0.0,1.0,1.0]")},
    {MIXER, R"({"offset":1e400})", "refused: number out of range at line 1 column 15"},
    {MIXER, R"({"monitor":-1e400})", "refused: number out of range at line 1 column 17"},
    {MIXER, R"({"x":[1,{"y":"z"])", "refused: expected `,` or `}` at line 1 column 17"},
    {MIXER, R"({"x":[)", "refused: EOF while parsing a list at line 1 column 6"},

    // Records with required keys.
    {REQUEST,
     R"({"input":"a","start":1,"index":2,"gain":0.5,"precise":true,"name":null,"events":[],"probe":{"b":1,"a":[2]}})",
     R"({"input":"a","start":1.0,"index":2,"gain":0.5,"precise":true,"name":null,"events":[],"probe":{"a":[2],"b":1},"size":7})"},
    {REQUEST,
     R"({"input":"a","start":1,"index":2,"gain":0.5,"precise":true,"events":[[3,"k","l"]],"probe":null,"size":9})",
     R"({"input":"a","start":1.0,"index":2,"gain":0.5,"precise":true,"name":null,"events":[{"t":3.0,"kind":"k","label":"l"}],"probe":null,"size":9})"},
    {REQUEST, R"({"input":"a","start":1,"index":2,"gain":0.5,"events":[],"probe":null})",
     "refused: missing field `precise` at line 1 column 69"},
    {REQUEST, R"({"input":"a","index":2,"gain":0.5,"events":[],"probe":null})",
     "refused: missing field `start` at line 1 column 59"},
    {REQUEST,
     R"({"input":"a","start":1,"index":2,"gain":0.5,"precise":true,"name":"n","events":[]})",
     "refused: missing field `probe` at line 1 column 82"},
    {REQUEST, R"(["a",1,2,0.5,true,"n",[],{"b":1}])",
     R"({"input":"a","start":1.0,"index":2,"gain":0.5,"precise":true,"name":"n","events":[],"probe":{"b":1},"size":7})"},
    {REQUEST, R"(["a",1,2,0.5,true])",
     "refused: invalid length 5, expected struct Request with 9 elements at line 1 column 18"},
    {REQUEST, R"(["a",1,2,0.5,true,"n",[],{},8,9])",
     "refused: trailing characters at line 1 column 31",
     "refused: invalid length 10, expected fewer elements in array"},
    {REQUEST, R"(["a",1,-2])",
     "refused: invalid value: integer `-2`, expected usize at line 1 column 9"},
    {REQUEST, R"({"events":[{"t":1,"kind":"k"}]})",
     "refused: missing field `label` at line 1 column 29"},
    {REQUEST, R"({"name":5})",
     "refused: invalid type: integer `5`, expected a string at line 1 column 9"},
    {REQUEST, R"({"gain":"loud"})",
     "refused: invalid type: string \"loud\", expected f32 at line 1 column 14"},
    {REQUEST, R"({"gain":true})",
     "refused: invalid type: boolean `true`, expected f32 at line 1 column 12"},
    {REQUEST, "[1]", "refused: invalid type: integer `1`, expected a string at line 1 column 2"},

    // The sample record.
    {EVENT, R"([1e16,"",""])", R"({"t":1e+16,"kind":"","label":""})"},
    {EVENT, R"({"t":1,"t":2,"kind":"k","label":""})",
     "refused: duplicate field `t` at line 1 column 10", R"({"t":2.0,"kind":"k","label":""})"},
    {EVENT, "[]",
     "refused: invalid length 0, expected struct Event with 3 elements at line 1 column 2"},
    {EVENT, R"({"kind":"k","label":"","t":null})",
     "refused: invalid type: null, expected f64 at line 1 column 31"},
};

// Runs each row through both readers and works out the value outcome where the row leaves it
// empty.
TEST(ReadingRules, TextAndValueReaders) {
  for (const Case& c : cases) {
    // Names the input in a failure message, as the rows share the same two checks.
    SCOPED_TRACE(c.input);
    EXPECT_EQ(c.text_reader(c.input), c.text_outcome);
    std::string value_outcome = c.value_outcome;
    if (value_outcome.empty()) {
      // from_value passes on a parse error as it is, so malformed text such as [true,] keeps its
      // position. If the text parses, the refusal comes from read_value and has none:
      // {"offset":1e400} is valid JSON and gives just "number out of range". An expected record
      // has no position to lose and stays the same.
      value_outcome = json::parse(c.input) ? without_position(c.text_outcome) : c.text_outcome;
    }
    EXPECT_EQ(c.value_reader(c.input), value_outcome);
  }
}

// A record with missing keys takes them from a default record. The counter shows that one such
// record serves the whole read, whether all keys are missing or some, and whether the input is an
// object or a list.
TEST(ReadingRules, DefaultRecordIsMadeOncePerRead) {
  for (std::string_view text : {"{}", "[]", R"({"enabled":true,"view":"x"})", "[true,\"x\"]"}) {
    SCOPED_TRACE(text);
    // The counter is shared by all reads, so it is set back before each one.
    samples::mixer_defaults_made = 0;
    ASSERT_TRUE(record::read_text<Mixer>(text));
    EXPECT_EQ(samples::mixer_defaults_made, 1);
    samples::mixer_defaults_made = 0;
    // The parse result is dereferenced without a check, which the four texts allow because they
    // are valid JSON.
    ASSERT_TRUE(record::read_value<Mixer>(*json::parse(text)));
    EXPECT_EQ(samples::mixer_defaults_made, 1);
  }
}

TEST(ReadingRules, ValueReaderVisitsMembersInKeyOrder) {
  // "eq" sorts before "offset": its refusal is the one reported.
  auto value = json::parse(R"({"offset":"x","eq":3})");
  // The members of a parsed value are in key order, not text order, so the bad offset that comes
  // first in the text is not reached.
  auto read = record::read_value<Mixer>(*value);
  ASSERT_FALSE(read);
  // The message ends without a position, as it does for refusals made from a value.
  EXPECT_EQ(read.error().message(), "invalid type: integer `3`, expected an array of length 6");
}

// A text may nest 127 levels deep and is refused at level 128. The tests reach that limit through
// an unknown key, a kept value, a surrounding list and nested objects.
TEST(ReadingRules, BothReadersCountNestingLevelsAlike) {
  // Puts a list nested to the given depth under a key that Event does not have. The required keys
  // follow it, so an accepted text gives a complete record and shows that the skipped value ended
  // in the right place.
  auto under_unknown_key = [](int levels) {
    return R"({"deep":)" + std::string(levels, '[') + std::string(levels, ']') +
           R"(,"t":1,"kind":"k","label":""})";
  };
  // The record's own object is the first level: 126 more are the most a value under it may hold.
  EXPECT_EQ(from_text<Event>(under_unknown_key(126)), R"({"t":1.0,"kind":"k","label":""})");
  EXPECT_EQ(from_value<Event>(under_unknown_key(126)), R"({"t":1.0,"kind":"k","label":""})");
  for (auto read : {from_text<Event>, from_value<Event>}) {
    // The record and 127 lists make 128 levels. {"deep": takes 8 columns, so the bracket that goes
    // too far is at 8 + 127 = 135. Both readers give the position because the value reader's
    // refusal already comes from json::parse.
    EXPECT_EQ(read(under_unknown_key(127)),
              "refused: recursion limit exceeded at line 1 column 135");
  }
  // A kept value (a raw field) and a list around the record count the same way.
  const std::string deep_probe = R"({"input":"a","start":1,"index":2,"gain":0.5,"precise":true,)"
                                 R"("events":[],"probe":)" +
                                 std::string(127, '[') + std::string(127, ']') + "}";
  // The text before the nested lists is 79 characters long, and 79 + 127 = 206.
  EXPECT_EQ(from_text<Request>(deep_probe),
            "refused: recursion limit exceeded at line 1 column 206");
  EXPECT_EQ(from_value<Request>(deep_probe), from_text<Request>(deep_probe));
  // The outer list adds a level, so the 126 that passed before are now one too many: 1 + 1 + 126 =
  // 128. The refused bracket is at 1 + 8 + 126 = 135.
  const std::string in_a_list = "[" + under_unknown_key(126) + "]";
  EXPECT_EQ(outcome(record::read_text<std::vector<Event>>(in_a_list)),
            "refused: recursion limit exceeded at line 1 column 135");
  // Objects count like arrays, and an unclosed value under an unknown key refuses the text.
  std::string objects;
  // None of these objects is closed. That does not show in the message, because the limit is
  // passed before the end of the text is reached.
  for (int i = 0; i < 128; ++i)
    objects += R"({"a":)";
  auto deep_objects = record::read_text<Event>(R"({"deep":)" + objects);
  ASSERT_FALSE(deep_objects);
  // The record is level 1, so the 127th inner object is refused. Each one before it takes 5
  // characters, which puts its brace at 8 + 126 * 5 + 1 = 639.
  EXPECT_EQ(deep_objects.error().message(), "recursion limit exceeded at line 1 column 639");
  // The outer list is still open after [1], so "t" is taken as its next item and the colon after
  // it cannot follow. Skipping an unknown key therefore still checks the syntax of its value.
  EXPECT_FALSE(record::read_text<Event>(R"({"deep":[[1],"t":1,"kind":"k","label":""})"));
}

// Writing a record does not fail on a NaN, but the text it gives cannot be read back, because a
// float field refuses null.
TEST(ReadingRules, NonFiniteFloatsWriteNullAndReadBackRefused) {
  Mixer mixer = samples::default_mixer();
  // Only the third gain is changed, so the null must appear between the untouched 1.0 entries.
  mixer.eq[2] = std::numeric_limits<float>::quiet_NaN();
  std::string text = record::to_compact(mixer);
  EXPECT_NE(text.find(R"("eq":[1.0,1.0,null,1.0,1.0,1.0])"), std::string::npos) << text;
  auto read = record::read_text<Mixer>(text);
  ASSERT_FALSE(read);
  // The position is cut off because it depends on the length of the fields written before the
  // gains.
  EXPECT_EQ(without_position(read.error().message()), "invalid type: null, expected f32");
  // The conversion to a value follows the same rule as the text writer: the NaN becomes a null,
  // not a number.
  EXPECT_TRUE(record::to_value(mixer).find("eq")->as_array()[2].is_null());
}

}  // namespace
}  // namespace quenda
