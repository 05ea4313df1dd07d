#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quenda::records {

// Unicode White_Space, the set a standard trim removes.
bool is_unicode_space(char32_t code_point);

// Empty or made only of Unicode white space.
bool is_blank(std::string_view text);

// The text without Unicode white space at either end.
std::string_view trim_unicode_space(std::string_view text);

// One code point of UTF-8 text starting at `pos`, which moves past it. A byte that does not start
// a well-formed sequence counts as one character U+FFFD (neither space nor control), so callers
// keep such bytes as they are.
char32_t next_code_point(std::string_view text, std::size_t& pos);

// Same length in bytes and equal when ASCII letters are compared regardless of case.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace quenda::records
