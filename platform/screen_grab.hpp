#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "platform/monitors.hpp"

namespace quenda::platform {

struct ScreenPoint {
  int32_t x = 0;
  int32_t y = 0;
  friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

// Rows of R, G, B bytes, top row first.
struct RgbImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;
};

// Rows of B, G, R, A bytes, top row first, alpha 255.
struct BgraImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;
};

// Reading the screen: the pointer and pictures of screen areas.
class ScreenGrab {
 public:
  virtual ~ScreenGrab() = default;
  virtual std::optional<ScreenPoint> cursor() = 0;
  // The area at half its width and height (each truncated), every pixel the average of the
  // 2 x 2 pixels it covers; nothing when the screen cannot be read.
  virtual std::optional<RgbImage> half_size(const ScreenRect& area) = 0;
  // The area at full size; nothing when it is empty or the screen cannot be read.
  virtual std::optional<BgraImage> grab(const ScreenRect& area) = 0;
};

// The X server of $DISPLAY.
ScreenGrab& real_screen_grab();

// A baseline JPEG of the image at quality 1 to 100.
Result<std::string> encode_jpeg(const RgbImage& image, int quality);

// The display holding the point, else the one nearest to it; nothing without displays.
std::optional<DisplayMonitor> display_nearest(const std::vector<DisplayMonitor>& displays,
                                              ScreenPoint point);

}  // namespace quenda::platform
