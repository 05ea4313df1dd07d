#pragma once

#include <cstdint>
#include <optional>

#include "platform/monitors.hpp"

namespace quenda::platform {

// The window the user works in.
struct ForegroundWindow {
  uint32_t pid = 0;     // the owning process; 0 when the window does not say
  ScreenRect rect;      // all zeros when its geometry cannot be read
  uint32_t window = 0;  // the window's own id (an X window)
};

class ForegroundWindows {
 public:
  virtual ~ForegroundWindows() = default;
  // The active window; nothing when there is none or no window manager names one.
  virtual std::optional<ForegroundWindow> current() = 0;
};

// The process's real desktop.
ForegroundWindows& foreground_windows();

}  // namespace quenda::platform
