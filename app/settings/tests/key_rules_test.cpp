#include "app/settings/key_rules.hpp"

#include <gtest/gtest.h>

namespace quenda::records {
namespace {

TEST(SanitizeKeyRules, KeepsOnlyRulesWithRealDistinctKeys) {
  const std::vector<KeyRule> rules = {
      {0, 27, true},    // from 0 is no key
      {20, 27, false},  // disabled rules stay
      {300, 27, true},  // from beyond the key codes
      {65, 256, true},  // to beyond the key codes
      {66, 66, true},   // from equals to
      {20, 28, true},   // from already claimed by a kept rule
      {255, 0, true},   // the last key code, swallowed
      {1, 255, true},
  };
  const std::vector<KeyRule> expected = {{20, 27, false}, {255, 0, true}, {1, 255, true}};
  EXPECT_EQ(sanitize_key_rules(rules), expected);
}

TEST(SanitizeKeyRules, InvalidRuleDoesNotClaimItsFrom) {
  const std::vector<KeyRule> rules = {{20, 20, true}, {20, 27, true}};
  EXPECT_EQ(sanitize_key_rules(rules), (std::vector<KeyRule>{{20, 27, true}}));
}

TEST(SanitizeKeyRules, KeepsTheFirst32) {
  std::vector<KeyRule> rules;
  for (std::uint32_t from = 1; from <= 33; ++from)
    rules.push_back({from, 0, true});
  const auto kept = sanitize_key_rules(rules);
  ASSERT_EQ(kept.size(), 32u);
  EXPECT_EQ(kept.front().from, 1u);
  EXPECT_EQ(kept.back().from, 32u);
}

TEST(SanitizeKeyRules, DefaultRuleSurvives) {
  EXPECT_EQ(sanitize_key_rules(default_key_rules()), (std::vector<KeyRule>{{20, 27, true}}));
}

}  // namespace
}  // namespace quenda::records
