#pragma once

// JSON text out: numbers, strings and whole values, laid out the one way every writer of the
// program lays them out.

#include <string>
#include <string_view>

#include "common/json/value.hpp"

namespace quenda::json {

// The shortest digits that read back to the same double: positional when the first digit's decimal
// exponent lies in -5..15 (5.0, 0.00001, 1000000000000000.0), else 1e+16, 1.5e-7; null when not
// finite.
void write_f64(std::string& out, double value);
// The same with a float's own shortest digits, positional for first-digit exponents -6..12.
void write_f32(std::string& out, float value);
void write_u64(std::string& out, std::uint64_t value);
void write_i64(std::string& out, std::int64_t value);

// A JSON string: quotation mark, reverse solidus and U+0000..U+001F escaped (\b \t \n \f \r, else
// \u00xx), every maximal ill-formed UTF-8 part as U+FFFD, everything else as it is.
void write_string(std::string& out, std::string_view text);

// The indented writer's state: two spaces per level by default, and the level it is at.
struct Pretty {
  std::string& out;
  int level = 0;
  std::string_view unit = "  ";

  // A line break followed by the current level's indentation.
  void new_line();
};

// No whitespace; objects come out in their (sorted) member order.
void write_compact(const Value& value, std::string& out);
std::string to_compact(const Value& value);
// Two-space indentation, no final line break.
void write_pretty(const Value& value, Pretty& pretty);
std::string to_pretty(const Value& value);

// What a type refusal says was found: "null", "boolean `true`", "integer `5`",
// "floating point `100.0`", "string \"x\"", "sequence", "map".
std::string found_text(const Value& value);
std::string found_text(const Number& number);
std::string found_text_of_string(std::string_view text);

}  // namespace quenda::json
