#pragma once

// The X display libobs draws through: libobs 29 has no headless platform, only EGL on X.

#include <memory>

#include "common/error.hpp"

namespace quenda::engine {

struct XDisplayCloser {
  void operator()(void* display) const;
};

using XDisplay = std::unique_ptr<void, XDisplayCloser>;

// The display $DISPLAY names; the error says what DISPLAY held.
Result<XDisplay> open_x_display();

}  // namespace quenda::engine
