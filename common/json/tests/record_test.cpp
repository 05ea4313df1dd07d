/*
 * Checks how records are read from JSON text and from json::Value, and how they are written back
 * in compact, pretty and value form. The sample records go through the record functions, and the
 * results are compared with exact output, exact refusal messages or the record they started from.
 * A filled Request from one helper serves both the writer test and the round-trip test.
 * ASSERT_TRUE stands before the use of a read result because it leaves the test on failure, while
 * EXPECT_EQ carries on.
 */
#include "common/json/record.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json/parse.hpp"
#include "common/json/tests/sample_records.hpp"
#include "common/json/write.hpp"

namespace quenda {
namespace {

using samples::Event;
using samples::Mixer;
using samples::Request;
using samples::Target;

// Gives the fixed word "read" for a successful read, so a text that is accepted by mistake fails
// the comparison with a clear value instead of reaching for an error that is not there.
std::string refusal_of(const Result<Event>& read) {
  return read ? std::string("read") : read.error().message();
}

TEST(EventRecord, AcceptanceCases) {
  auto read = record::read_text<Event>(R"({"t":12,"kind":"kill","label":"a"})");
  ASSERT_TRUE(read) << read.error().message();
  // The 12 in the text has no fraction, but t is a double, so it comes back as 12.0.
  EXPECT_EQ(record::to_compact(*read), R"({"t":12.0,"kind":"kill","label":"a"})");

  // Column 18 is the closing brace: only there is it certain that label will not come.
  EXPECT_EQ(refusal_of(record::read_text<Event>(R"({"t":1,"kind":"k"})")),
            "missing field `label` at line 1 column 18");
  // The refusal points at the closing quote of the second "t", the tenth character, before its
  // value is read.
  EXPECT_EQ(refusal_of(record::read_text<Event>(R"({"t":1,"t":2,"kind":"k","label":""})")),
            "duplicate field `t` at line 1 column 10");
  // The same repeated key passes by way of a Value: parsing keeps only the last t, so the record
  // reader sees a single t of 2.
  auto value = json::parse(R"({"t":1,"t":2,"kind":"k","label":""})");
  ASSERT_TRUE(value);
  auto from_value = record::read_value<Event>(*value);
  ASSERT_TRUE(from_value) << from_value.error().message();
  EXPECT_EQ(from_value->t, 2.0);
  // A record may also be given as an array of its fields in declared order. One element is too few
  // for three fields, and column 3 is the closing bracket.
  EXPECT_EQ(refusal_of(record::read_text<Event>("[1]")),
            "invalid length 1, expected struct Event with 3 elements at line 1 column 3");
  EXPECT_EQ(refusal_of(record::read_text<Event>(R"({"t":"x","kind":"k","label":""})")),
            "invalid type: string \"x\", expected f64 at line 1 column 8");
  // A leading byte order mark is not skipped; it is refused as the first character of the value.
  EXPECT_EQ(
      refusal_of(record::read_text<Event>("\xEF\xBB\xBF{\"t\":1,\"kind\":\"k\",\"label\":\"\"}")),
      "expected value at line 1 column 1");
}

// Values picked for what they show when written: a fraction without an exact decimal form, the
// largest 64-bit unsigned integer, a float that is not exact as a double, characters that need
// escaping, and times on both sides of the switch to exponent form. The probe keys are out of
// order, so that sorting shows. The size of 42 differs from the declared missing value of 7, so a
// lost size would not go unnoticed.
Request full_request() {
  Request request;
  request.input = "C:\\clips\\a \"b\".mp4";
  request.start = 1.0 / 3;
  request.index = 18446744073709551615u;
  request.gain = 0.1f;
  request.precise = true;
  request.name = "é\n\x01/";
  request.events = {{1e16, "kill", "a"}, {0.00001, "ace", ""}};
  request.probe = *json::parse(R"({"duration":12.5,"audio":[{"title":"Mic"}],"ok":true})");
  request.size = 42;
  return request;
}

TEST(RecordWriters, CompactKeepsDeclaredOrderAndValueSortsKeys) {
  Request request = full_request();
  // Fields follow the declaration, but probe is a json::Value and sorts its own keys, so audio
  // comes before duration even here.
  EXPECT_EQ(
      record::to_compact(request),
      R"({"input":"C:\\clips\\a \"b\".mp4","start":0.3333333333333333,)"
      R"("index":18446744073709551615,"gain":0.1,"precise":true,"name":"é\n\u0001/",)"
      R"("events":[{"t":1e+16,"kind":"kill","label":"a"},{"t":0.00001,"kind":"ace","label":""}],)"
      R"("probe":{"audio":[{"title":"Mic"}],"duration":12.5,"ok":true},"size":42})");
  // A float widened to double in the value form shows its double digits once written.
  EXPECT_EQ(
      json::to_compact(record::to_value(request)),
      R"({"events":[{"kind":"kill","label":"a","t":1e+16},{"kind":"ace","label":"","t":0.00001}],)"
      R"("gain":0.10000000149011612,"index":18446744073709551615,)"
      R"("input":"C:\\clips\\a \"b\".mp4","name":"é\n\u0001/","precise":true,)"
      R"("probe":{"audio":[{"title":"Mic"}],"duration":12.5,"ok":true},"size":42,)"
      R"("start":0.3333333333333333})");
  // An empty optional is written as null and its key stays, in the text as well as in the value
  // form.
  request.name.reset();
  EXPECT_NE(record::to_compact(request).find(R"("name":null)"), std::string::npos);
  EXPECT_TRUE(record::to_value(request).find("name")->is_null());
}

TEST(RecordWriters, PrettyIndentsByTwoAndNestsAtTheEnclosingLevel) {
  Mixer mixer = samples::default_mixer();
  // One device shows the layout of a record nested in a list; the other fields keep what
  // default_mixer gave them.
  mixer.devices = {Target{"a", 5, true}};
  EXPECT_EQ(record::to_pretty(mixer), R"({
  "enabled": false,
  "view": "simple",
  "speakers": {
    "id": "speakers",
    "volume": 100,
    "muted": false
  },
  "devices": [
    {
      "id": "a",
      "volume": 5,
      "muted": true
    }
  ],
  "eq": [
    1.0,
    1.0,
    1.0,
    1.0,
    1.0,
    1.0
  ],
  "monitor": 0,
  "offset": 0,
  "revision": 2
})");

  // A record written as a member of an enclosing writer continues at its level.
  std::string out = "{\n  \"mirror\": ";
  // Level 1 means the enclosing object is already open: the members are indented by four spaces
  // and the closing brace by two.
  json::Pretty pretty{out, 1};
  mixer.devices.clear();
  record::write_pretty(mixer.speakers, pretty);
  // The list follows the brace directly as "}[]", since separators between two calls are left to
  // the caller. The empty list stays on one line.
  record::write_pretty(mixer.devices, pretty);
  EXPECT_EQ(out,
            "{\n  \"mirror\": {\n    \"id\": \"speakers\",\n    \"volume\": 100,\n"
            "    \"muted\": false\n  }[]");
  // The level must be back where it began, or whatever the enclosing writer adds next would be
  // indented wrongly.
  EXPECT_EQ(pretty.level, 1);
}

// Equality is exact, doubles and floats included, so each form has to carry enough digits to
// restore the same number. In the value form gain passes through a double and must narrow back to
// 0.1f.
TEST(RecordWriters, EveryFormReadsBackToTheSameRecord) {
  Request request = full_request();
  auto from_compact = record::read_text<Request>(record::to_compact(request));
  ASSERT_TRUE(from_compact) << from_compact.error().message();
  EXPECT_EQ(*from_compact, request);
  auto from_pretty = record::read_text<Request>(record::to_pretty(request));
  ASSERT_TRUE(from_pretty) << from_pretty.error().message();
  EXPECT_EQ(*from_pretty, request);
  auto from_value = record::read_value<Request>(record::to_value(request));
  ASSERT_TRUE(from_value) << from_value.error().message();
  EXPECT_EQ(*from_value, request);
}

TEST(RecordLists, ReadAndWrittenAsArraysOfTheRecordForms) {
  // The elements mix both record forms: a keyed one with missing fields, a positional one, and an
  // empty object that takes every default.
  auto targets = record::read_text<std::vector<Target>>(R"([{"id":"a"},["b",7,true],{}])");
  ASSERT_TRUE(targets) << targets.error().message();
  // The parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(*targets, (std::vector<Target>{{"a", 100, false}, {"b", 7, true}, {"", 100, false}}));
  EXPECT_EQ(record::to_compact(*targets),
            R"([{"id":"a","volume":100,"muted":false},{"id":"b","volume":7,"muted":true},)"
            R"({"id":"","volume":100,"muted":false}])");
  EXPECT_EQ(record::to_pretty(std::vector<Target>{}), "[]");

  auto not_a_list = record::read_value<std::vector<Target>>(json::Value("x"));
  ASSERT_FALSE(not_a_list);
  EXPECT_EQ(not_a_list.error().message(), "invalid type: string \"x\", expected a sequence");
  // The first failing element ends the read with its own refusal.
  auto bad_element =
      record::read_value<std::vector<Target>>(*json::parse(R"([{"volume":1},{"volume":-1},5])"));
  ASSERT_FALSE(bad_element);
  EXPECT_EQ(bad_element.error().message(), "invalid value: integer `-1`, expected u32");
}

TEST(RecordMembers, ATextReaderReadsOneMemberValueOfALargerText) {
  // As the clip index is read: an object of clip keys, each value one record.
  json::TextReader reader(R"({"a.mp4":{"t":1,"kind":"k","label":""},"b.mp4":[2,"k","l"]})");
  json::TextReader::Form form;
  ASSERT_TRUE(reader.open_record(form, "a map"));
  std::vector<std::pair<std::string, Event>> read;
  std::string_view key;
  // The calls follow the text: next_key, read_colon, then the value. The first flag is true for
  // the opening round only, as no comma comes before the first key.
  for (bool first = true; reader.next_key(first, key) == json::TextReader::Step::item;
       first = false) {
    // The key is copied into a string before the reader moves on, so the stored name does not
    // depend on how long the view stays valid.
    std::string name(key);
    Event event;
    ASSERT_TRUE(reader.read_colon() && record::read_from(reader, event)) << reader.error();
    read.emplace_back(name, event);
  }
  EXPECT_TRUE(reader.finish());
  // Asserted rather than expected, because the lines below index the second entry.
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[1].first, "b.mp4");
  EXPECT_EQ(read[1].second, (Event{2, "k", "l"}));
}

}  // namespace
}  // namespace quenda
