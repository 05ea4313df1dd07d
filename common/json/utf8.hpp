#pragma once

// UTF-8 checks for text that comes from outside.

#include <cstddef>
#include <string>
#include <string_view>

namespace quenda::json {

// The length of the well-formed UTF-8 sequence starting at `at` (1 to 4), or 0 when it is
// ill-formed; then `subpart` is the length of its maximal ill-formed prefix (at least 1), the unit
// that one replacement character stands for.
std::size_t utf8_sequence(const unsigned char* at, const unsigned char* end, std::size_t& subpart);

// Outside text made valid UTF-8: each maximal ill-formed subpart becomes U+FFFD.
std::string sanitize_utf8(std::string_view text);

bool is_valid_utf8(std::string_view text);

}  // namespace quenda::json
