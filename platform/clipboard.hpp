#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace quenda::platform {

// Why the clipboard refused, each with the sentence the user reads.
enum class ClipboardFailure { content_unavailable, unsupported, held, conversion, other };
std::string clipboard_failure_text(ClipboardFailure failure, std::string_view detail = {});

// A picture's bytes (rows of R, G, B, A, top row first) held once and shared: the clipboard
// serves them to later pastes while the caller encodes them, and a 4K picture is 33 MB whose
// every copy costs page faults.
class SharedPixels {
 public:
  SharedPixels() = default;
  template <class Bytes>
  explicit SharedPixels(std::shared_ptr<const Bytes> held)
      : owner_(held), bytes_(reinterpret_cast<const uint8_t*>(held->data()), held->size()) {}
  explicit SharedPixels(std::vector<uint8_t> bytes)
      : SharedPixels(std::make_shared<const std::vector<uint8_t>>(std::move(bytes))) {}

  std::span<const uint8_t> bytes() const { return bytes_; }

 private:
  std::shared_ptr<const void> owner_;
  std::span<const uint8_t> bytes_;
};

// The desktop's clipboard, owned by this process until another program takes it.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Offers the files as a file list ("text/uri-list" and the file managers' copied-files
  // form), so that they can be pasted into a chat or a folder; fails with the system's
  // sentence.
  virtual Result<void> copy_files(const std::vector<std::filesystem::path>& files) = 0;
  // Offers a picture as "image/png" and "image/bmp" (a 32-bit bitmap with alpha), keeping its
  // bytes; fails with one of the sentences of clipboard_failure_text.
  virtual Result<void> copy_image(uint32_t width, uint32_t height, SharedPixels rgba) = 0;
  // Offers plain text; fails as copy_image does.
  virtual Result<void> copy_text(const std::string& text) = 0;
};

// The clipboard of the X server of $DISPLAY; what it holds goes when the process ends.
Clipboard& real_clipboard();

// "file:///..." with every byte outside the unreserved set and "/" percent-encoded.
std::string file_uri(const std::filesystem::path& path);

// A PNG file of the picture (R, G, B, A rows), 8 bits per channel, the codec's default
// compression and filtering.
Result<std::string> encode_png(uint32_t width, uint32_t height, std::span<const uint8_t> rgba);

// A BMP file holding a top-down 32-bit bitmap with alpha and its channel masks (a version-5
// header), from R, G, B, A rows.
std::string encode_bmp_with_alpha(uint32_t width, uint32_t height, std::span<const uint8_t> rgba);

}  // namespace quenda::platform
