/*
 * Supplies the default key remap and filters a list of remaps in one pass, copying the acceptable
 * rules to a new list in their old order.
 */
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
    // A `to` of 0 passes but a `from` of 0 does not: {20, 0} is kept, while {0, 27}, {20, 20} and
    // {20, 256} are dropped.
    const bool valid = rule.from >= 1 && rule.from <= kLastKeyCode && rule.to <= kLastKeyCode &&
                       rule.from != rule.to;
    if (!valid) continue;
    // `enabled` is not looked at, so a switched-off rule that was kept still blocks a later one
    // for the same key.
    const bool claimed = std::any_of(kept.begin(), kept.end(), [&](const KeyRule& earlier) {
      return earlier.from == rule.from;
    });
    if (!claimed) kept.push_back(rule);
  }
  return kept;
}

}  // namespace quenda::records

namespace quenda::records {

static const auto& declaration(record::of<KeyRule>) {
  static const auto fields = record::with_defaults<KeyRule>(
      "KeyRule", record::field("from", &KeyRule::from), record::field("to", &KeyRule::to),
      record::field("enabled", &KeyRule::enabled));
  return fields;
}

const record::Codec<KeyRule>& record_codec(record::of<KeyRule>) {
  return record::compiled<KeyRule>;
}

}  // namespace quenda::records
