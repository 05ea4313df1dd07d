#include "platform/screen_grab.hpp"

#include <cstdlib>
#include <memory>

#include "platform/linux/x_connection.hpp"

namespace quenda::platform {
namespace {

template <class T>
using XReply = std::unique_ptr<T, decltype(&std::free)>;

// Bits per pixel of the server's images at this depth; 0 when it has no such format.
int bits_per_pixel(xcb_connection_t* connection, uint8_t depth) {
  const xcb_setup_t* setup = xcb_get_setup(connection);
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it)) {
    if (it.data->depth == depth) return it.data->bits_per_pixel;
  }
  return 0;
}

// 2 x 2 averages of 32-bit BGRX rows into R, G, B.
RgbImage halve(const uint8_t* data, uint32_t width, uint32_t height) {
  RgbImage image;
  image.width = width / 2;
  image.height = height / 2;
  image.pixels.resize(std::size_t{image.width} * image.height * 3);
  const std::size_t stride = std::size_t{width} * 4;
  uint8_t* out = image.pixels.data();
  for (uint32_t y = 0; y < image.height; ++y) {
    const uint8_t* top = data + std::size_t{y} * 2 * stride;
    const uint8_t* bottom = top + stride;
    for (uint32_t x = 0; x < image.width; ++x) {
      const uint8_t* a = top + std::size_t{x} * 8;
      const uint8_t* b = bottom + std::size_t{x} * 8;
      for (int channel = 2; channel >= 0; --channel) {
        *out++ = static_cast<uint8_t>(
            (a[channel] + a[channel + 4] + b[channel] + b[channel + 4] + 2) / 4);
      }
    }
  }
  return image;
}

class XScreenGrab final : public ScreenGrab {
 public:
  std::optional<ScreenPoint> cursor() override {
    std::optional<ScreenPoint> point;
    linux_x::x_connection().with([&](xcb_connection_t* connection, xcb_window_t root) {
      XReply<xcb_query_pointer_reply_t> reply(
          xcb_query_pointer_reply(connection, xcb_query_pointer(connection, root), nullptr),
          &std::free);
      if (reply) point = ScreenPoint{reply->root_x, reply->root_y};
    });
    return point;
  }

  std::optional<RgbImage> half_size(const ScreenRect& area) override {
    std::optional<RgbImage> image;
    if (area.width < 2 || area.height < 2) return image;
    linux_x::x_connection().with([&](xcb_connection_t* connection, xcb_window_t root) {
      XReply<xcb_get_image_reply_t> reply(
          xcb_get_image_reply(
              connection,
              xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, root,
                            static_cast<int16_t>(area.x), static_cast<int16_t>(area.y),
                            static_cast<uint16_t>(area.width), static_cast<uint16_t>(area.height),
                            ~0u),
              nullptr),
          &std::free);
      if (!reply || bits_per_pixel(connection, reply->depth) != 32) return;
      if (static_cast<std::size_t>(xcb_get_image_data_length(reply.get())) <
          std::size_t{area.width} * area.height * 4) {
        return;
      }
      image = halve(xcb_get_image_data(reply.get()), area.width, area.height);
    });
    return image;
  }

  std::optional<BgraImage> grab(const ScreenRect& area) override {
    std::optional<BgraImage> image;
    if (area.width == 0 || area.height == 0 || area.width > 0x7fff || area.height > 0x7fff)
      return image;
    linux_x::x_connection().with([&](xcb_connection_t* connection, xcb_window_t root) {
      XReply<xcb_get_image_reply_t> reply(
          xcb_get_image_reply(
              connection,
              xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, root,
                            static_cast<int16_t>(area.x), static_cast<int16_t>(area.y),
                            static_cast<uint16_t>(area.width), static_cast<uint16_t>(area.height),
                            ~0u),
              nullptr),
          &std::free);
      const std::size_t size = std::size_t{area.width} * area.height * 4;
      if (!reply || bits_per_pixel(connection, reply->depth) != 32 ||
          static_cast<std::size_t>(xcb_get_image_data_length(reply.get())) < size) {
        return;
      }
      const uint8_t* data = xcb_get_image_data(reply.get());
      image.emplace(BgraImage{area.width, area.height, std::vector<uint8_t>(data, data + size)});
      // The server leaves the fourth byte undefined at depth 24.
      for (std::size_t i = 3; i < size; i += 4)
        image->pixels[i] = 255;
    });
    return image;
  }
};

}  // namespace

ScreenGrab& real_screen_grab() {
  static XScreenGrab grab;
  return grab;
}

}  // namespace quenda::platform
