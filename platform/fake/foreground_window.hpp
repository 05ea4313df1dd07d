#pragma once

#include "platform/foreground_window.hpp"

namespace quenda::platform::fake {

// The active window a test names; none by default.
class FakeForegroundWindows final : public ForegroundWindows {
 public:
  std::optional<ForegroundWindow> window;

  std::optional<ForegroundWindow> current() override { return window; }
};

}  // namespace quenda::platform::fake
