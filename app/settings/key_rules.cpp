#include "app/settings/key_rules.hpp"

#include <algorithm>

namespace quenda::records {

namespace {
constexpr std::uint32_t kCapsLock = 20;
constexpr std::uint32_t kEscape = 27;
constexpr std::uint32_t kLastKeyCode = 255;
}  // namespace

std::vector<KeyRule> default_key_rules() {
  return {KeyRule{kCapsLock, kEscape, true}};
}

std::vector<KeyRule> sanitize_key_rules(std::vector<KeyRule> rules) {
  std::vector<KeyRule> kept;
  for (const KeyRule& rule : rules) {
    if (kept.size() == kMaxKeyRules) break;
    const bool valid = rule.from >= 1 && rule.from <= kLastKeyCode && rule.to <= kLastKeyCode &&
                       rule.from != rule.to;
    if (!valid) continue;
    const bool claimed = std::any_of(kept.begin(), kept.end(), [&](const KeyRule& earlier) {
      return earlier.from == rule.from;
    });
    if (!claimed) kept.push_back(rule);
  }
  return kept;
}

}  // namespace quenda::records
