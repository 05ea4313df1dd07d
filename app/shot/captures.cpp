/*
 * Lists the captures in a folder and puts one of them on the clipboard. Listing goes by file
 * extension alone and never opens a file. Copying decodes a PNG or JPEG into RGBA pixels and
 * offers them as a picture, while other files go on the clipboard as a file list. Both ways of
 * copying retry after a short sleep, blocking the calling thread meanwhile.
 */
#include "app/shot/captures.hpp"

// jpeglib.h needs the standard I/O types declared first.
#include <jpeglib.h>
#include <png.h>
#include <cstdio>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csetjmp>
#include <cstring>
#include <thread>

#include "common/json/utf8.hpp"

namespace quenda::shot {
namespace {

namespace fs = std::filesystem;

// A decoded picture: four bytes per pixel, rows without padding, so rgba holds width * height * 4
// bytes.
struct Picture {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
};

// The text after the last dot, lower case; empty for none or a name whose only dot leads.
std::string extension_of(const fs::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  std::string extension = name.substr(dot + 1);
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return extension;
}

// Null means the file is not a capture and is left out of the list; "jpeg" is not among the known
// extensions.
const char* kind_of(const std::string& extension) {
  if (extension == "png" || extension == "jpg") return "image";
  if (extension == "mp4") return "video";
  if (extension == "gif") return "gif";
  return nullptr;
}

Result<Picture> read_png(const fs::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    std::string message = image.message;
    png_image_free(&image);
    return Error(message);
  }
  // Must be set before the size is taken, as PNG_IMAGE_SIZE depends on it; libpng then converts
  // other pixel layouts to RGBA while reading.
  image.format = PNG_FORMAT_RGBA;
  Picture picture{image.width, image.height, {}};
  picture.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr)) {
    std::string message = image.message;
    png_image_free(&image);
    return Error(message);
  }
  return picture;
}

// The manager has to stay the first member, because jpeg_failed turns a pointer to it back into a
// pointer to the whole struct.
struct JpegErrors {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's default handler, which would end the process. It must not return to libjpeg,
// so it keeps the message and jumps back into read_jpeg.
void jpeg_failed(j_common_ptr info) {
  auto* errors = reinterpret_cast<JpegErrors*>(info->err);
  info->err->format_message(info, errors->message);
  std::longjmp(errors->jump, 1);
}

Result<Picture> read_jpeg(const fs::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return Error(std::string("The file could not be opened: ") + std::strerror(errno));
  jpeg_decompress_struct info{};
  JpegErrors errors{};
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = jpeg_failed;
  Picture picture;
  // Zero on the first pass; a libjpeg error in any later call returns here with 1. It is therefore
  // armed before the decompressor is created.
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&info);
    std::fclose(file);
    return Error(errors.message);
  }
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, file);
  jpeg_read_header(&info, TRUE);
  // Belongs between reading the header, which sets a default, and starting the decompression,
  // which uses the choice.
  info.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&info);
  picture.width = info.output_width;
  picture.height = info.output_height;
  // Widening to size_t comes first, as 40000 x 30000 x 4 is 4,800,000,000 and would overflow 32
  // bits.
  picture.rgba.resize(std::size_t{picture.width} * picture.height * 4);
  // Each read moves output_scanline on, so it serves both as the loop's counter and as the row to
  // write.
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = picture.rgba.data() + std::size_t{info.output_scanline} * picture.width * 4;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  std::fclose(file);
  return picture;
}

}  // namespace

json::Array list_captures(const fs::path& folder, std::size_t limit) {
  struct Found {
    json::Value entry;
    int64_t modified;
  };
  std::vector<Found> found;
  std::error_code failed;
  fs::directory_iterator it(folder, failed);
  if (failed) return {};
  for (; it != fs::directory_iterator(); it.increment(failed)) {
    // A failure midway ends the walk, but the files found until then are still returned.
    if (failed) break;
    const fs::directory_entry& entry = *it;
    std::error_code unreadable;
    // The first test follows links, so a link to a regular file passes it and needs the second to
    // be left out.
    if (!entry.is_regular_file(unreadable) || entry.is_symlink(unreadable)) continue;
    const char* kind = kind_of(extension_of(entry.path()));
    if (!kind) continue;
    const auto written = entry.last_write_time(unreadable);
    // A file that vanishes or cannot be queried costs only its own entry.
    if (unreadable) continue;
    const auto size = entry.file_size(unreadable);
    if (unreadable) continue;
    const auto since = std::chrono::file_clock::to_sys(written);
    const int64_t seconds =
        std::chrono::floor<std::chrono::seconds>(since.time_since_epoch()).count();
    // The time is stored unsigned, where -1 would turn into a huge number and look like the newest
    // file.
    if (seconds < 0) continue;
    // File names may be arbitrary bytes, while JSON text has to be UTF-8.
    found.push_back({json::Object{{"path", json::Value(json::sanitize_utf8(entry.path().string()))},
                                  {"modified", json::Value(static_cast<uint64_t>(seconds))},
                                  {"size", json::Value(static_cast<uint64_t>(size))},
                                  {"kind", json::Value(kind)}},
                     seconds});
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const Found& a, const Found& b) { return a.modified > b.modified; });
  json::Array listed;
  // The limit is applied after sorting, so it cuts off the oldest entries and not the last ones
  // listed.
  for (std::size_t i = 0; i < found.size() && i < limit; ++i)
    listed.push_back(std::move(found[i].entry));
  return listed;
}

Result<void> copy_image_to_clipboard(platform::Clipboard& clipboard, uint32_t width,
                                     uint32_t height, const platform::SharedPixels& rgba) {
  const std::string held = platform::clipboard_failure_text(platform::ClipboardFailure::held);
  for (int attempt = 1;; ++attempt) {
    auto copied = clipboard.copy_image(width, height, rgba);
    // Only the "held" failure is worth another try, and it is recognised by its text. Six tries
    // mean five sleeps, 25 ms in all.
    if (copied || attempt == 6 || copied.error().text() != held) return copied;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Retries on every kind of failure, and sleeps after the tenth try as well, so giving up takes at
// least 300 ms.
bool copy_file_to_clipboard(platform::Clipboard& clipboard, const fs::path& path) {
  for (int attempt = 1; attempt <= 10; ++attempt) {
    if (clipboard.copy_files({path})) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  return false;
}

Result<void> copy_capture_to_clipboard(platform::Clipboard& clipboard, const fs::path& path) {
  const std::string extension = extension_of(path);
  if (extension == "png" || extension == "jpg") {
    // The extension picks the decoder; a PNG named ".jpg" fails with libjpeg's message.
    auto picture = extension == "png" ? read_png(path) : read_jpeg(path);
    if (!picture) return picture.take_error();
    return copy_image_to_clipboard(clipboard, picture->width, picture->height,
                                   platform::SharedPixels(std::move(picture->rgba)));
  }
  if (!copy_file_to_clipboard(clipboard, path)) return Error("The clipboard is busy, try again");
  return {};
}

}  // namespace quenda::shot
