/*
 * Checks what reading a Result gives: the stored value, or a ValueOfError whose text joins the
 * error's sentence and its cause.
 */
#include "common/error.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace quenda {
namespace {

Result<std::string> failed() {
  return Error("The clip could not be saved").because("the disk is full");
}

// Every way of reading the value of a failed result names the error, not the variant.
TEST(ResultValue, OnAnErrorThrowsTheErrorsSentence) {
  // The cases differ in how the result is held: modifiable, const or temporary, then through * and
  // ->. Each makes its own failed result.
  const std::function<void()> reads[] = {
      [] {
        Result<std::string> result = failed();
        (void)result.value();
      },
      [] {
        const Result<std::string> result = failed();
        (void)result.value();
      },
      [] { (void)failed().value(); },
      [] {
        Result<std::string> result = failed();
        (void)*result;
      },
      [] {
        Result<std::string> result = failed();
        (void)result->size();
      },
  };
  for (const auto& read : reads) {
    try {
      read();
      // Records the failure without leaving the loop, so the remaining reads still run.
      ADD_FAILURE() << "no exception";
    } catch (const ValueOfError& error) {
      EXPECT_STREQ(error.what(), "The clip could not be saved: the disk is full");
    }
  }
}

TEST(ResultValue, OnAValueGivesIt) {
  Result<std::string> result = std::string("clip.mp4");
  EXPECT_EQ(result.value(), "clip.mp4");
  EXPECT_EQ(result->size(), 8u);
  // Comes last because moving may empty `result`.
  EXPECT_EQ(std::move(result).value(), "clip.mp4");
}

}  // namespace
}  // namespace quenda
