// The readers under randomly damaged text: they refuse or read, never crash, and what they read
// writes back to text that reads the same. Run in the sanitizer build as well.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "common/json/parse.hpp"
#include "common/json/record.hpp"
#include "common/json/tests/sample_records.hpp"
#include "common/json/write.hpp"

namespace quenda {
namespace {

using samples::Event;
using samples::Mixer;
using samples::Request;

// Returns the undamaged seeds. The last three are written by hand so that lists standing for
// records get damaged as well: a Request given by position, an Event with an unknown key holding
// nested values, and a list mixing a positional Event with a keyed one.
std::vector<std::string> corpus() {
  Request request;
  request.input = "C:\\clips\\\"a\".mp4";
  request.start = 12.5;
  request.index = 3;
  request.gain = -0.25f;
  request.precise = true;
  request.name = "é\n😀";
  // The numbers sit close to where the writer changes layout: 1e16 is written 1e+16, while 0.00001
  // keeps its plain form. The control character has to be written as an escape.
  request.events = {{1e16, "kill", "a"}, {0.00001, "ace", "\u0001"}};
  request.probe = *json::parse(R"({"duration":12.5,"audio":[{"title":"Mic","n":-3}],"x":null})");
  Mixer mixer = samples::default_mixer();
  mixer.devices = {{"a", 5, true}, {"b", 4294967295u, false}};
  return {
      record::to_compact(request),
      record::to_pretty(request),
      record::to_pretty(mixer),
      R"(["in",1e-7,18446744073709551615,3.4e38,false,null,[[0,"k","l"]],[[[]]],0])",
      R"({"t":-0.0,"kind":"\ud83d\ude00\/\b\f","label":"x","extra":{"deep":[[[{"a":[1,{}]}]]]}})",
      R"([[1,"a","b"],{"t":2,"kind":"c","label":"d"}])",
  };
}

// Works on its own copy and applies one to four random edits, each on the result of the one
// before.
std::string mutate(std::string text, std::mt19937& random) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the length of the literal. Built from a plain char pointer, the view would
  // end at the \x00 and lose the bytes after it.
  static constexpr std::string_view interesting =
      "{}[]\",:\\/0123456789eE-+.ntfrulsab \t\n\r\x00\x01\x1f\x7f\x80\xbf\xc3\xed\xf4\xff"sv;
  // Both ends are included, so pick(3) gives 0 to 3 and an index needs pick(size - 1).
  auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n)(random);
  };
  auto some_char = [&] { return interesting[pick(interesting.size() - 1)]; };
  for (std::size_t edits = 1 + pick(3); edits > 0; --edits) {
    // Chosen again for each edit because the last one may have shortened the text. On an empty
    // text size() - 1 would wrap around, so the position is then 0.
    std::size_t at = text.empty() ? 0 : pick(text.size() - 1);
    switch (pick(6)) {
      case 0:
        if (!text.empty()) text[at] = char(pick(255));
        break;
      case 1:
        if (!text.empty()) text[at] = some_char();
        break;
      case 2:
        text.insert(text.begin() + at, some_char());
        break;
      case 3:
        // A count reaching past the end is cut there by erase.
        text.erase(at, pick(8));
        break;
      case 4:
        // Repeats a piece of the text. substr makes a copy first, and a start equal to the size
        // gives an empty piece.
        text.insert(at, text.substr(pick(text.size()), pick(16)));
        break;
      case 5:
        text.resize(at);
        break;
      default:
        // Up to 200 open brackets are more than the nesting limit allows, so some texts run into
        // the recursion refusal.
        text.insert(at, std::string(pick(200), pick(1) ? '[' : '{'));
    }
  }
  return text;
}

// Searches depth first and stops at the first infinity. The recursion is bounded because the
// values come from json::parse, which limits nesting.
bool holds_infinity(const json::Value& value) {
  if (value.is_number()) return std::isinf(value.as_number().to_double());
  if (value.is_array()) {
    for (const json::Value& item : value.as_array()) {
      if (holds_infinity(item)) return true;
    }
  }
  if (value.is_object()) {
    for (const json::Member& member : value.as_object()) {
      if (holds_infinity(member.value)) return true;
    }
  }
  return false;
}

// Checks one text against one record type. Records are compared through their compact text, so R
// needs no equality operator.
template <class R>
void read_and_rewrite(const std::string& text) {
  auto read = record::read_text<R>(text);
  if (!read) {
    EXPECT_NE(read.error().message().find(" at line "), std::string::npos) << text;
    return;
  }
  // A float beyond f32 reads as infinity, written null and refused again: that is the rule.
  auto again = record::read_text<R>(record::to_compact(*read));
  if (again) {
    EXPECT_EQ(record::to_compact(*again), record::to_compact(*read)) << text;
  }
  // The same round trip without text in between. It may also be refused, since an infinite float
  // becomes null here too.
  auto from_value = record::read_value<R>(record::to_value(*read));
  if (from_value) {
    EXPECT_EQ(record::to_compact(*from_value), record::to_compact(*read)) << text;
  }
}

TEST(ReaderMutation, DamagedTextIsReadOrRefusedCleanly) {
  // The fixed seed gives the same damage on each run with the same standard library, so a failure
  // can be repeated.
  std::mt19937 random(20261215);
  const std::vector<std::string> texts = corpus();
  int parsed = 0;
  for (int round = 0; round < 100000; ++round) {
    std::string text = mutate(texts[round % texts.size()], random);
    auto value = json::parse(text);
    if (value) {
      ++parsed;
      std::string compact = json::to_compact(*value);
      auto again = json::parse(compact);
      // Must be an ASSERT, because again is dereferenced below.
      ASSERT_TRUE(again) << compact;
      // A number beyond the double range reads as an infinity, which is written null.
      if (!holds_infinity(*value)) {
        EXPECT_EQ(*again, *value) << text;
      }
      // Holds with infinities too: 1e999 is written null, and null is written null again.
      EXPECT_EQ(json::to_compact(*again), compact);
      (void)record::read_value<Request>(*value);
      (void)record::read_value<Mixer>(*value);
      (void)record::read_value<std::vector<Event>>(*value);
    } else {
      EXPECT_NE(value.error().message().find(" at line "), std::string::npos) << text;
    }
    // The record readers also get the texts that json::parse refused, so their own error paths
    // run.
    read_and_rewrite<Request>(text);
    read_and_rewrite<Mixer>(text);
    read_and_rewrite<Event>(text);
    read_and_rewrite<std::vector<Event>>(text);
  }
  // The damage leaves a fair share of texts valid, so both paths are exercised.
  EXPECT_GT(parsed, 2500) << parsed;
}

}  // namespace
}  // namespace quenda
