/*
 * Builds the message text of record refusals without a position; the text reader's refuse() adds
 * line and column, while value readers report it as is.
 */
#include "common/json/record.hpp"

namespace quenda::record {

std::string type_refusal(const json::Value& found, std::string_view expected) {
  return "invalid type: " + json::found_text(found) + ", expected " + std::string(expected);
}

// `length` is the caller's count: the index of the first unfilled field, or the whole array's size
// when it holds too many.
std::string length_refusal(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string missing_field_refusal(std::string_view key) {
  return "missing field `" + std::string(key) + '`';
}

}  // namespace quenda::record
