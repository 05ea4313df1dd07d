/*
 * Reads the cursor position and rectangles of the X root window over the shared X connection. A
 * full-size grab first has the server write into shared memory and falls back to an image sent
 * through the socket; the half-size grab uses the socket alone and averages the pixels. Both
 * require 32 bits per pixel and take them as blue, green, red and a filler byte. Results leave the
 * connection's callback through a captured variable, which stays empty when a request fails.
 */
#include "platform/screen_grab.hpp"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/linux/x_connection.hpp"
#include "platform/linux/x_window.hpp"

namespace quenda::platform {
namespace {

using linux_x::XReply;

// Bits per pixel of the server's images at this depth; 0 when it has no such format.
int bits_per_pixel(xcb_connection_t* connection, uint8_t depth) {
  // Depth and storage size differ: depth 24 is commonly stored in 32 bits but may be packed in 24,
  // so the server's format table decides.
  const xcb_setup_t* setup = xcb_get_setup(connection);
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it)) {
    if (it.data->depth == depth) return it.data->bits_per_pixel;
  }
  return 0;
}

// 2 x 2 averages of 32-bit BGRX rows into R, G, B.
RgbImage halve(const uint8_t* data, uint32_t width, uint32_t height) {
  RgbImage image;
  // An odd last column or row is dropped: 5 x 3 becomes 2 x 1. The rows must follow each other
  // without padding.
  image.width = width / 2;
  image.height = height / 2;
  image.pixels.resize(std::size_t{image.width} * image.height * 3);
  const std::size_t stride = std::size_t{width} * 4;
  uint8_t* out = image.pixels.data();
  for (uint32_t y = 0; y < image.height; ++y) {
    const uint8_t* top = data + std::size_t{y} * 2 * stride;
    const uint8_t* bottom = top + stride;
    for (uint32_t x = 0; x < image.width; ++x) {
      // Eight bytes are two source pixels, so a and b point at the left half of the block and the
      // right half lies 4 bytes further.
      const uint8_t* a = top + std::size_t{x} * 8;
      const uint8_t* b = bottom + std::size_t{x} * 8;
      // Counting down turns blue, green, red into red, green, blue. The added 2 rounds to nearest:
      // 10, 10, 11 and 11 sum to 42, and 44 / 4 gives 11 where 42 / 4 would give 10.
      for (int channel = 2; channel >= 0; --channel) {
        *out++ = static_cast<uint8_t>(
            (a[channel] + a[channel + 4] + b[channel] + b[channel + 4] + 2) / 4);
      }
    }
  }
  return image;
}

// A rectangle of the root as 32-bit pixels, by a plain image request; null when the server
// refuses it or hands back another depth or too few bytes.
XReply<xcb_get_image_reply_t> root_image(xcb_connection_t* connection, xcb_window_t root,
                                         const ScreenRect& area) {
  XReply<xcb_get_image_reply_t> reply(
      xcb_get_image_reply(
          connection,
          xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, root, static_cast<int16_t>(area.x),
                        static_cast<int16_t>(area.y), static_cast<uint16_t>(area.width),
                        static_cast<uint16_t>(area.height), ~0u),
          nullptr),
      &std::free);
  // The callers read width x height x 4 bytes without checking again, so the length has to be
  // settled here.
  if (!reply || bits_per_pixel(connection, reply->depth) != 32 ||
      static_cast<std::size_t>(xcb_get_image_data_length(reply.get())) <
          std::size_t{area.width} * area.height * 4) {
    return {nullptr, &std::free};
  }
  return reply;
}

// The area through a shared memory segment (MIT-SHM), which spares the copy through the socket;
// nothing when the server offers no such extension or the grab fails.
std::optional<BgraImage> grab_shared(xcb_connection_t* connection, xcb_window_t root,
                                     const ScreenRect& area) {
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_shm_id);
  if (!extension || !extension->present) return std::nullopt;
  const std::size_t size = std::size_t{area.width} * area.height * 4;
  const int id = ::shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  if (id < 0) return std::nullopt;
  // The removal mark follows even when this mapping failed, so no return path leaves the segment
  // behind. Linux still lets the server attach by id while this side keeps its mapping.
  void* memory = ::shmat(id, nullptr, 0);
  ::shmctl(id, IPC_RMID, nullptr);  // goes once both sides have detached
  if (memory == reinterpret_cast<void*>(-1)) return std::nullopt;
  std::optional<BgraImage> image;
  const xcb_shm_seg_t segment = xcb_generate_id(connection);
  // The checked request waits for the server's verdict, so a server that cannot reach the segment,
  // such as one on another machine, is noticed before an image is requested.
  xcb_generic_error_t* failed =
      xcb_request_check(connection, xcb_shm_attach_checked(connection, segment, id, 0));
  if (!failed) {
    XReply<xcb_shm_get_image_reply_t> reply(
        xcb_shm_get_image_reply(
            connection,
            xcb_shm_get_image(connection, root, static_cast<int16_t>(area.x),
                              static_cast<int16_t>(area.y), static_cast<uint16_t>(area.width),
                              static_cast<uint16_t>(area.height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                              segment, 0),
            nullptr),
        &std::free);
    if (reply && bits_per_pixel(connection, reply->depth) == 32 && reply->size >= size) {
      const auto* data = static_cast<const uint8_t*>(memory);
      // The pixels are copied out because the segment is unmapped below.
      image.emplace(BgraImage{area.width, area.height, std::vector<uint8_t>(data, data + size)});
    }
    xcb_shm_detach(connection, segment);
  }
  std::free(failed);
  ::shmdt(memory);
  if (image) {
    // Index 3 is the filler byte of the first pixel; setting every fourth byte from there makes
    // the image opaque.
    for (std::size_t i = 3; i < size; i += 4)
      image->pixels[i] = 255;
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
    // A side of one pixel would halve to zero.
    if (area.width < 2 || area.height < 2) return image;
    linux_x::x_connection().with([&](xcb_connection_t* connection, xcb_window_t root) {
      auto reply = root_image(connection, root, area);
      if (reply) image = halve(xcb_get_image_data(reply.get()), area.width, area.height);
    });
    return image;
  }

  std::optional<BgraImage> grab(const ScreenRect& area) override {
    std::optional<BgraImage> image;
    // The request carries sizes as 16-bit numbers, so a larger one would be cut without an error:
    // 65537 would turn into 1.
    if (area.width == 0 || area.height == 0 || area.width > 0x7fff || area.height > 0x7fff)
      return image;
    linux_x::x_connection().with([&](xcb_connection_t* connection, xcb_window_t root) {
      image = grab_shared(connection, root, area);
      if (image) return;
      auto reply = root_image(connection, root, area);
      if (!reply) return;
      const std::size_t size = std::size_t{area.width} * area.height * 4;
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
