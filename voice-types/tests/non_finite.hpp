#pragma once

#include <limits>

namespace voice_types::testing {

// Values a damaged settings file or a faulty stage can hand over.
inline constexpr float kInf = std::numeric_limits<float>::infinity();
inline constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

}  // namespace voice_types::testing
