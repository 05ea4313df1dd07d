#pragma once

#include <optional>

#include "platform/screen_grab.hpp"

namespace quenda::platform::fake {

// A pointer where the test puts it and a screen of one colour; `fail` reads nothing.
class FakeScreenGrab final : public ScreenGrab {
 public:
  std::optional<ScreenPoint> pointer = ScreenPoint{0, 0};
  uint8_t red = 0, green = 0, blue = 0;
  bool fail = false;
  int grabs = 0;

  std::optional<ScreenPoint> cursor() override { return pointer; }

  std::optional<RgbImage> half_size(const ScreenRect& area) override {
    ++grabs;
    if (fail) return std::nullopt;
    RgbImage image{area.width / 2, area.height / 2, {}};
    for (std::size_t i = 0; i < std::size_t{image.width} * image.height; ++i) {
      image.pixels.insert(image.pixels.end(), {red, green, blue});
    }
    return image;
  }

  // Pixel (x, y) has blue x, green y, red the scripted red; alpha 255.
  std::optional<BgraImage> grab(const ScreenRect& area) override {
    ++grabs;
    if (fail || area.width == 0 || area.height == 0) return std::nullopt;
    BgraImage image{area.width, area.height, {}};
    image.pixels.reserve(std::size_t{area.width} * area.height * 4);
    for (uint32_t y = 0; y < area.height; ++y) {
      for (uint32_t x = 0; x < area.width; ++x) {
        image.pixels.insert(image.pixels.end(),
                            {static_cast<uint8_t>(x), static_cast<uint8_t>(y), red, 255});
      }
    }
    return image;
  }
};

}  // namespace quenda::platform::fake
