#pragma once

#include <string>
#include <string_view>

#include "common/json/value.hpp"

namespace quenda::app {

// Members of the engine's replies and events, which may be missing or of any type.

// The member when it is a string, else empty.
inline std::string text_member(const json::Value& object, std::string_view key) {
  const json::Value* found = object.find(key);
  return found && found->is_string() ? found->as_string() : std::string();
}

// The member, null when missing (or when `object` is no object).
inline json::Value value_member(const json::Value& object, std::string_view key) {
  const json::Value* found = object.find(key);
  return found ? *found : json::Value();
}

}  // namespace quenda::app
