#pragma once

#include <cstdint>
#include <vector>

#include "common/json/record.hpp"

namespace quenda::records {

// One key remap: pressing `from` types `to` instead (0 swallows the key). Virtual-key codes.
struct KeyRule {
  std::uint32_t from = 0;
  std::uint32_t to = 0;
  bool enabled = true;

  friend bool operator==(const KeyRule&, const KeyRule&) = default;
};

const record::Codec<KeyRule>& record_codec(record::of<KeyRule>);

inline constexpr std::size_t kMaxKeyRules = 32;

// Caps Lock types Esc.
std::vector<KeyRule> default_key_rules();

// Keeps, in order, the rules with a real key code in `from`, a key code or 0 in `to`, `from`
// different from `to` and a `from` no earlier kept rule has; at most 32. A dropped rule does not
// claim its `from`.
std::vector<KeyRule> sanitize_key_rules(std::vector<KeyRule> rules);

}  // namespace quenda::records
