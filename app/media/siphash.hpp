#pragma once

#include <cstdint>
#include <string_view>

namespace quenda::media {

// SipHash-1-3 with both keys zero: one compression round per block, three finalisation rounds.
// It is the hash CPython gives bytes with PYTHONHASHSEED=0, which tests use as the oracle.
std::uint64_t siphash13_zero_key(std::string_view bytes);

}  // namespace quenda::media
