#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quenda::platform {

// A rectangle in virtual-screen coordinates: the union of all displays, top-left at 0,0.
struct ScreenRect {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;

  friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

// One attached display as the system enumerates it.
struct DisplayMonitor {
  std::string description;  // a model name; empty when the system gives none
  std::string device_name;  // the connector the display is attached to, such as "DP-1"
  std::string device_id;    // a stable device identity; empty when the system gives none
  ScreenRect rect;
  bool primary = false;

  friend bool operator==(const DisplayMonitor&, const DisplayMonitor&) = default;
};

// The displays of the desktop.
class Monitors {
 public:
  virtual ~Monitors() = default;
  // The attached displays in the system's own order; empty when they cannot be read.
  virtual std::vector<DisplayMonitor> list() = 0;
};

// The process's real displays.
Monitors& monitors();

}  // namespace quenda::platform
