#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "common/json/parse.hpp"

namespace quenda::app::testing {

// The JSON value of a test's text; a test failure (and null) when the text is no JSON.
inline json::Value parsed(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.ok()) << text;
  return value ? *value : json::Value();
}

}  // namespace quenda::app::testing
