#pragma once

#include <string>
#include <string_view>

namespace quenda {

// Full Unicode lower-casing of UTF-8 text, independent of the user's language (so "İ" becomes
// "i̇" and a final sigma "ς"). Ill-formed bytes become U+FFFD.
std::string lower_case(std::string_view text);

// Full Unicode upper-casing, likewise ("ß" becomes "SS").
std::string upper_case(std::string_view text);

// ASCII white space (space, tab, CR, LF, FF, VT), as other programs' output lines carry it.
bool is_ascii_space(char c);

// The text without leading and trailing ASCII white space.
std::string_view trimmed(std::string_view text);

}  // namespace quenda
