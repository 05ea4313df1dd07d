/*
 * Turns clipboard failures into sentences and RGBA pictures into PNG or BMP bytes. Both encoders
 * take rows from top to bottom, four bytes a pixel without padding, and build the whole file in a
 * string. The PNG encoder hands the work to libpng and can fail; the BMP encoder writes its header
 * field by field and returns no error.
 */
#include "platform/clipboard.hpp"

#include <png.h>

#include <cstring>

namespace quenda::platform {
namespace {

// Appends the low `bytes` bytes of the value, lowest first, as BMP fields need: 124 in 4 bytes
// becomes 7c 00 00 00.
void put(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// libpng hands over the file in pieces; the io pointer is the `out` string given to
// png_set_write_fn.
void append_to(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))
      ->append(reinterpret_cast<const char*>(data), length);
}

}  // namespace

std::string clipboard_failure_text(ClipboardFailure failure, std::string_view detail) {
  switch (failure) {
    case ClipboardFailure::content_unavailable:
      return "The clipboard contents were not available in the requested format or the "
             "clipboard is empty.";
    case ClipboardFailure::unsupported:
      return "The selected clipboard is not supported with the current system configuration.";
    case ClipboardFailure::held:
      return "The native clipboard is not accessible due to being held by another party.";
    case ClipboardFailure::conversion:
      return "The image or the text that was about the be transferred to/from the clipboard "
             "could not be converted to the appropriate format.";
    // Only this case uses `detail`; the others have fixed sentences.
    case ClipboardFailure::other:
      break;
  }
  return "Unknown error while interacting with the clipboard: " + std::string(detail);
}

Result<std::string> encode_png(uint32_t width, uint32_t height, std::span<const uint8_t> rgba) {
  // A 2 by 2 picture needs 16 bytes. Widening to size_t before multiplying keeps a large picture
  // from wrapping in 32 bits and passing the check.
  if (width == 0 || height == 0 || rgba.size() < std::size_t{width} * height * 4)
    return Error("no picture to encode");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return Error("The PNG encoder could not start");
  png_infop info = png_create_info_struct(png);
  std::string out;
  // libpng reports errors by jumping back to this setjmp, so it must come before the calls that
  // write. The destroy call also accepts a null `info`.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return Error("The PNG encoder failed");
  }
  png_set_write_fn(png, &out, append_to, nullptr);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Someone waits for every picture encoded here: deflate's fastest level and the one cheap
  // filter instead of trying all five per row, for a slightly larger file (the screenshot
  // benchmark prints the cost).
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_write_info(png, info);
  const std::size_t stride = std::size_t{width} * 4;
  for (uint32_t y = 0; y < height; ++y)
    png_write_row(png, const_cast<png_bytep>(rgba.data() + y * stride));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::string encode_bmp_with_alpha(uint32_t width, uint32_t height, std::span<const uint8_t> rgba) {
  constexpr uint32_t kFileHeader = 14, kInfoHeader = 124;
  const std::size_t pixels = std::size_t{width} * height;
  std::string out;
  out.reserve(kFileHeader + kInfoHeader + pixels * 4);
  out += "BM";
  put(out, static_cast<uint32_t>(kFileHeader + kInfoHeader + pixels * 4), 4);
  put(out, 0, 4);
  put(out, kFileHeader + kInfoHeader, 4);
  // The fields from here to the last padding must add up to 124 bytes, since the pixels are said
  // to start at 14 + 124 = 138.
  put(out, kInfoHeader, 4);
  put(out, width, 4);
  // A negative height means top to bottom: 2 is stored as fe ff ff ff.
  put(out, static_cast<uint32_t>(-static_cast<int32_t>(height)), 4);  // rows top to bottom
  put(out, 1, 2);
  put(out, 32, 2);
  put(out, 3, 4);  // bit fields
  put(out, static_cast<uint32_t>(pixels * 4), 4);
  put(out, 2835, 4);  // 72 dpi
  put(out, 2835, 4);
  put(out, 0, 4);
  put(out, 0, 4);
  put(out, 0x00ff0000, 4);  // red, green, blue and alpha masks
  put(out, 0x0000ff00, 4);
  put(out, 0x000000ff, 4);
  put(out, 0xff000000, 4);
  put(out, 0x73524742, 4);    // "sRGB"
  out.append(36 + 12, '\0');  // end points and gamma, unused for sRGB
  put(out, 4, 4);             // intent: pictures
  out.append(12, '\0');       // no profile
  // The second condition stops at the last whole pixel in `rgba`, so a short span is never read
  // past its end.
  for (std::size_t i = 0; i < pixels && (i + 1) * 4 <= rgba.size(); ++i) {
    const uint8_t* p = rgba.data() + i * 4;
    // Stored as blue, green, red, alpha to fit the masks: red 11, green 22, blue 33, alpha 44 is
    // written 33 22 11 44 and read as 0x44112233.
    out += {static_cast<char>(p[2]), static_cast<char>(p[1]), static_cast<char>(p[0]),
            static_cast<char>(p[3])};
  }
  return out;
}

}  // namespace quenda::platform
