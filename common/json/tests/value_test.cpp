/*
 * Pins down the JSON value, its parser and writers, and the UTF-8 helpers by exact results. Most
 * tests parse a short text, look at the value and write it again, so a change in number kinds, key
 * order, escaping or error positions shows as a changed string. Tables of input and expected
 * output cover the refusals and the ill-formed byte sequences.
 */
#include "common/json/value.hpp"

#include <gtest/gtest.h>

#include <string>

#include "common/json/parse.hpp"
#include "common/json/utf8.hpp"
#include "common/json/write.hpp"

namespace quenda {
namespace {

using json::Value;

TEST(JsonValue, NumbersKeepTheirKind) {
  // The integers sit on the edges of both ranges. 18446744073709551615 is the last to fit unsigned
  // and the next one turns floating; -9223372036854775808 is the last to fit signed and the one
  // below it turns floating.
  auto value = json::parse(
      R"([0, 18446744073709551615, 18446744073709551616, -1, -9223372036854775808,
          -9223372036854775809, -0, 100.0, 1e2, 2.5])");
  ASSERT_TRUE(value) << value.error().message();
  const json::Array& items = value->as_array();
  EXPECT_TRUE(items[0].is_unsigned());
  EXPECT_EQ(items[1].as_unsigned(), 18446744073709551615u);
  EXPECT_TRUE(items[2].is_floating());
  EXPECT_EQ(items[3].as_negative(), -1);
  EXPECT_EQ(items[4].as_negative(), std::numeric_limits<std::int64_t>::min());
  EXPECT_TRUE(items[5].is_floating());
  // The sign of -0 is dropped, since the negative kind holds only numbers below zero.
  EXPECT_EQ(items[6], Value(0));  // no fraction, no exponent: an integer
  EXPECT_TRUE(items[7].is_floating());
  EXPECT_TRUE(items[8].is_floating());
  EXPECT_EQ(json::found_text(items[7]), "floating point `100.0`");
  // Floating values keep a fraction or an exponent in the output, so 1e2 is written as 100.0 and
  // reads back as floating, not as the integer 100.
  EXPECT_EQ(json::to_compact(*value),
            "[0,18446744073709551615,1.8446744073709552e+19,-1,-9223372036854775808,"
            "-9.223372036854776e+18,0,100.0,100.0,2.5]");
  // 1 and 1.0 are different values, as are 5 built from int and from unsigned alike.
  EXPECT_NE(Value(1), Value(1.0));
  EXPECT_EQ(Value(5), Value(5u));
  EXPECT_TRUE(Value(-5).is_negative());
}

TEST(JsonValue, ObjectsKeepKeysSortedAndTheLastOfRepeatedKeys) {
  // Keys sort by their bytes: B is 0x42, a is 0x61, b is 0x62 and é starts with 0xC3, which gives
  // the order B, a, b, é.
  auto value = json::parse(R"({"b":1,"a":{"z":true,"y":null},"b":2,"B":3,"é":4})");
  ASSERT_TRUE(value) << value.error().message();
  EXPECT_EQ(json::to_compact(*value), R"({"B":3,"a":{"y":null,"z":true},"b":2,"é":4})");
  EXPECT_EQ(value->find("b")->as_unsigned(), 2u);
  EXPECT_EQ(value->find("c"), nullptr);
  // Looking up a key in something other than an object gives null rather than an error.
  EXPECT_EQ(Value(1).find("b"), nullptr);

  // The repeated m collapses to its last value, 2. Then c is inserted between a and m, and setting
  // a replaces its value, which leaves three members.
  json::Object object{{"m", 1}, {"a", "x"}, {"m", 2}};
  object.set("c", json::Array{1, "two", nullptr});
  object.set("a", false);
  EXPECT_EQ(json::to_compact(object), R"({"a":false,"c":[1,"two",null],"m":2})");
  EXPECT_EQ(object.size(), 3u);
}

TEST(JsonValue, PrettyUsesTwoSpacesAndWritesEmptyContainersShort) {
  auto value = json::parse(R"({"list":[1,[],{}],"name":"x","empty":{}})");
  ASSERT_TRUE(value);
  EXPECT_EQ(
      json::to_pretty(*value),
      "{\n  \"empty\": {},\n  \"list\": [\n    1,\n    [],\n    {}\n  ],\n  \"name\": \"x\"\n}");
  EXPECT_EQ(json::to_pretty(Value(json::Array{})), "[]");
}

TEST(JsonValue, StringsEscapeOnlyWhatJsonRequires) {
  std::string out;
  json::write_string(out, "q\" b\\ \b\f\n\r\t \x01\x1f\x7f é/");
  EXPECT_EQ(out, R"("q\" b\\ \b\f\n\r\t \u0001\u001f)"
                 "\x7f é/\"");
  auto back = json::parse(out);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->as_string(), "q\" b\\ \b\f\n\r\t \x01\x1f\x7f é/");
  EXPECT_EQ(json::found_text(Value("say \"hi\"\n")), R"(string "say \"hi\"\n")");
}

TEST(JsonValue, StringsThatAreNoUtf8ComeOutAsValidJson) {
  // In the first case E9 opens a three-byte sequence but t cannot continue it, so E9 alone is
  // replaced and t is kept. The third case shows that a quote after bad bytes is still escaped.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"latin1_\xE9t\xE9.mp4", "\"latin1_\uFFFDt\uFFFD.mp4\""},
      {"cut \xE2\x82", "\"cut \uFFFD\""},
      {"\xED\xA0\x80\"", "\"\uFFFD\uFFFD\uFFFD\\\"\""},
      {"é 😀\x01", "\"é 😀\\u0001\""},
  };
  for (auto [text, written] : cases) {
    std::string out;
    json::write_string(out, text);
    EXPECT_EQ(out, written);
    EXPECT_TRUE(json::parse(out)) << out;
    // Uses the same text as key and as value, because keys need the same repair for the whole
    // object to parse.
    EXPECT_TRUE(
        json::parse(json::to_compact(json::Object{{std::string(text), std::string(text)}})));
  }
}

TEST(JsonValue, FoundTexts) {
  EXPECT_EQ(json::found_text(Value()), "null");
  EXPECT_EQ(json::found_text(Value(true)), "boolean `true`");
  EXPECT_EQ(json::found_text(Value(5)), "integer `5`");
  EXPECT_EQ(json::found_text(Value(-5)), "integer `-5`");
  EXPECT_EQ(json::found_text(Value(1e16)), "floating point `1e+16`");
  EXPECT_EQ(json::found_text(Value(json::Array{})), "sequence");
  EXPECT_EQ(json::found_text(Value(json::Object{})), "map");
}

TEST(JsonValue, ParseRefusalsCarryLineAndColumn) {
  // Columns count from 1 and name the character at fault. Column 0 means the text ended before the
  // line had any character, as after the last newline in the second case. In "truth" the fourth
  // character is the first to differ from "true".
  const std::pair<const char*, const char*> cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[1,\n2,\n", "EOF while parsing a value at line 3 column 0"},
      {"[1,\n  x]", "expected value at line 2 column 3"},
      {"{\"a\":1}}", "trailing characters at line 1 column 8"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"truth", "expected ident at line 1 column 4"},
  };
  for (auto [text, message] : cases) {
    auto value = json::parse(text);
    ASSERT_FALSE(value) << text;
    EXPECT_EQ(value.error().message(), message) << text;
  }
}

TEST(JsonValue, NestingIsLimitedTo127Levels) {
  // Makes balanced brackets, so the depth is the only thing that can be wrong. With 128 levels the
  // refusal comes at the 128th opening bracket, hence column 128.
  auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  EXPECT_TRUE(json::parse(nested(127)));
  auto refused = json::parse(nested(128));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "recursion limit exceeded at line 1 column 128");
  // Far deeper text is refused the same way, without exhausting the stack.
  EXPECT_FALSE(json::parse(std::string(1000000, '[')));
}

TEST(Utf8, InvalidSequencesBecomeReplacementCharacters) {
  // The literals with FF and E2 82 are split because a hex escape takes in every hex digit that
  // follows: "\xFFb" would be read as one escape.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"plain é 😀", "plain é 😀"},
      {"a\xFF"
       "b",
       "a\uFFFDb"},
      {"\xC3", "\uFFFD"},  // cut short at the end
      {"\xE2\x82"
       "x",
       "\uFFFDx"},                                       // one replacement for the maximal subpart
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},            // a surrogate is not a prefix of anything
      {"\xC0\xAF", "\uFFFD\uFFFD"},                      // overlong
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
  };
  for (auto [text, sanitized] : cases) {
    EXPECT_EQ(json::sanitize_utf8(text), sanitized);
    // Repair leaves valid text untouched and changes anything else, so the validity check must
    // agree with whether the text stayed the same.
    EXPECT_EQ(json::is_valid_utf8(text), text == sanitized);
  }
}

}  // namespace
}  // namespace quenda
