/*
 * Picks the display for a screen point and encodes RGB pictures as JPEG in memory. The display
 * choice compares squared distances, which order the same as real ones without a square root. The
 * encoder drives libjpeg through its fixed sequence of set-up, rows and finish, then copies the
 * result into a string.
 */
#include "platform/screen_grab.hpp"

// jpeglib.h needs the standard I/O types declared first.
#include <jpeglib.h>
#include <cstdio>

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace quenda::platform {
namespace {

// Zero inside the rectangle. For x 0 and width 1920 the last column is 1919, so a point at 1925 is
// 6 away and one at -5 is 5 away. The 64-bit sums keep the left edge plus width from overflowing.
int64_t distance_squared(const ScreenRect& rect, ScreenPoint point) {
  auto axis = [](int64_t value, int64_t low, int64_t length) -> int64_t {
    if (value < low) return low - value;
    if (value >= low + length) return value - (low + length - 1);
    return 0;
  };
  int64_t dx = axis(point.x, rect.x, rect.width);
  int64_t dy = axis(point.y, rect.y, rect.height);
  return dx * dx + dy * dy;
}

}  // namespace

std::optional<DisplayMonitor> display_nearest(const std::vector<DisplayMonitor>& displays,
                                              ScreenPoint point) {
  std::optional<DisplayMonitor> nearest;
  int64_t best = std::numeric_limits<int64_t>::max();
  for (const auto& display : displays) {
    int64_t distance = distance_squared(display.rect, point);
    // Strictly less, so among equally near displays the first in the list wins.
    if (distance < best) {
      best = distance;
      nearest = display;
    }
  }
  return nearest;
}

Result<std::string> encode_jpeg(const RgbImage& image, int quality) {
  // Widening the width first makes the whole product 64-bit on 64-bit systems; in 32 bits a large
  // picture could wrap to a small size and pass.
  if (image.width == 0 || image.height == 0 ||
      image.pixels.size() < std::size_t{image.width} * image.height * 3) {
    return Error("no picture to encode");
  }
  jpeg_compress_struct compress{};
  jpeg_error_mgr errors{};
  compress.err = jpeg_std_error(&errors);
  // libjpeg's default error exit ends the process; these inputs are checked above, so only an
  // allocation failure could reach it.
  jpeg_create_compress(&compress);
  // Starting from null makes libjpeg allocate the output and grow it as needed; it stays ours to
  // free.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&compress, &buffer, &size);
  compress.image_width = image.width;
  compress.image_height = image.height;
  compress.input_components = 3;
  compress.in_color_space = JCS_RGB;
  jpeg_set_defaults(&compress);
  jpeg_set_quality(&compress, std::clamp(quality, 1, 100), TRUE);
  jpeg_start_compress(&compress, TRUE);
  const std::size_t stride = std::size_t{image.width} * 3;
  // jpeg_write_scanlines advances next_scanline, which ends the loop.
  while (compress.next_scanline < compress.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(image.pixels.data() + compress.next_scanline * stride);
    jpeg_write_scanlines(&compress, &row, 1);
  }
  jpeg_finish_compress(&compress);
  jpeg_destroy_compress(&compress);
  // Buffer and size are final only after jpeg_finish_compress, and destroying the compressor does
  // not free the buffer.
  std::string bytes(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return bytes;
}

}  // namespace quenda::platform
