#include "common/json/record.hpp"

#include <gtest/gtest.h>

#include <string>

#include "common/json/parse.hpp"
#include "common/json/tools/event.hpp"

namespace quenda {
namespace {

using records::Event;

std::string refusal_of(const Result<Event>& read) {
  return read ? std::string("read") : read.error().message();
}

TEST(EventRecord, AcceptanceCases) {
  auto read = record::read_text<Event>(R"({"t":12,"kind":"kill","label":"a"})");
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(record::to_compact(*read), R"({"t":12.0,"kind":"kill","label":"a"})");

  EXPECT_EQ(refusal_of(record::read_text<Event>(R"({"t":1,"kind":"k"})")),
            "missing field `label` at line 1 column 18");
  EXPECT_EQ(refusal_of(record::read_text<Event>(R"({"t":1,"t":2,"kind":"k","label":""})")),
            "duplicate field `t` at line 1 column 10");
  auto value = json::parse(R"({"t":1,"t":2,"kind":"k","label":""})");
  ASSERT_TRUE(value);
  auto from_value = record::read_value<Event>(*value);
  ASSERT_TRUE(from_value) << from_value.error().message();
  EXPECT_EQ(from_value->t, 2.0);
  EXPECT_EQ(refusal_of(record::read_text<Event>("[1]")),
            "invalid length 1, expected struct Event with 3 elements at line 1 column 3");
  EXPECT_EQ(refusal_of(record::read_text<Event>(R"({"t":"x","kind":"k","label":""})")),
            "invalid type: string \"x\", expected f64 at line 1 column 8");
  EXPECT_EQ(
      refusal_of(record::read_text<Event>("\xEF\xBB\xBF{\"t\":1,\"kind\":\"k\",\"label\":\"\"}")),
      "expected value at line 1 column 1");
}

TEST(EventRecord, NestingUnderAnUnknownKey) {
  auto nested = [](int levels) {
    return R"({"deep":)" + std::string(levels, '[') + std::string(levels, ']') +
           R"(,"t":1,"kind":"k","label":""})";
  };
  EXPECT_TRUE(record::read_text<Event>(nested(127)));
  EXPECT_EQ(refusal_of(record::read_text<Event>(nested(128))),
            "recursion limit exceeded at line 1 column 136");
}

}  // namespace
}  // namespace quenda
