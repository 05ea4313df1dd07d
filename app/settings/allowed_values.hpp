#pragma once

#include <algorithm>
#include <array>
#include <cstddef>

namespace quenda::records {

// The value when it is one of `allowed` (compared exactly), else `fallback`.
template <class T, class U, std::size_t N>
T one_of_or(T value, const std::array<U, N>& allowed, const T& fallback) {
  if (std::find(allowed.begin(), allowed.end(), value) != allowed.end()) return value;
  return fallback;
}

}  // namespace quenda::records
