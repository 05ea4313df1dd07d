/*
 * Helpers that turn raw R, G, B, A pixels into what a finished screenshot shows and stores: a
 * small JPEG preview as a data URL, the toast's wording, and a PNG file under a name not yet
 * taken. The preview picks a thumbnail size, averages the pixels down to it one axis at a time,
 * then encodes the result. Header numbers and the time stamp for file names are handled here too.
 * The functions share no state of their own, and callers must check the pixel count beforehand.
 */
#include "app/shot/screenshot.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "platform/screen_grab.hpp"

namespace quenda::shot {
namespace {

// For one axis: the source pixels each output pixel covers, with the covered fraction of each.
struct Coverage {
  std::vector<uint32_t> first;  // per output pixel, index into `weights` and `sources`
  // Runs parallel to `weights`: entry i of both describes one source pixel's share in an output
  // pixel.
  std::vector<uint32_t> sources;
  std::vector<float> weights;
};

// Shrinking 5 pixels to 2 gives a scale of 2.5. Output 0 takes sources 0, 1 and half of 2 with
// weights 0.4, 0.4 and 0.2; output 1 takes the other half of 2, then 3 and 4. The weights of an
// output pixel add up to about 1, which keeps the brightness. `to` must not be 0 when there is
// anything to cover.
Coverage coverage(uint32_t from, uint32_t to) {
  Coverage c;
  const double scale = static_cast<double>(from) / to;
  for (uint32_t out = 0; out < to; ++out) {
    c.first.push_back(static_cast<uint32_t>(c.sources.size()));
    const double start = out * scale;
    const double end = std::min<double>(from, (out + 1) * scale);
    for (auto source = static_cast<uint32_t>(start); source < from && source < end; ++source) {
      const double covered = std::min<double>(source + 1, end) - std::max<double>(source, start);
      if (covered <= 0) continue;
      c.sources.push_back(source);
      c.weights.push_back(static_cast<float>(covered / scale));
    }
  }
  // One closing entry, so that first[x] to first[x + 1] is a valid range for the last pixel as
  // well; in the example `first` is 0, 3, 6.
  c.first.push_back(static_cast<uint32_t>(c.sources.size()));
  return c;
}

}  // namespace

std::string capture_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r need not read the time zone setting itself, so it is loaded here.
  tzset();
  localtime_r(&now, &local);
  char text[80];  // room for any int the fields can hold
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d-%02d-%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

// Takes plain decimal digits with at most one leading plus: "+42" is 42, while "", "+", "-1" and
// "4294967296" give nothing. The name must match the map's key exactly, including case.
std::optional<uint32_t> header_number(const std::map<std::string, std::string>& headers,
                                      const std::string& name) {
  auto found = headers.find(name);
  if (found == headers.end()) return std::nullopt;
  std::string_view value = found->second;
  for (unsigned char c : value) {
    if ((c < 32 || c > 126) && c != '\t') return std::nullopt;
  }
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  uint64_t number = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<uint64_t>(c - '0');
    // Tested after each digit, so a long run of digits can't overflow the 64-bit sum.
    if (number > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(number);
}

// Fits the picture into 256 x 144 with its proportions kept: 512 x 512 has factors 0.5 and
// 0.28125, and the smaller gives 144 x 144. Smaller pictures aren't enlarged, and a very thin one
// keeps at least one pixel each way.
PictureSize thumbnail_size(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) return {};
  float scale = std::min(256.0f / static_cast<float>(width), 144.0f / static_cast<float>(height));
  scale = std::min(scale, 1.0f);
  const float w = static_cast<float>(width) * scale;
  const float h = static_cast<float>(height) * scale;
  return {std::max<uint32_t>(1, static_cast<uint32_t>(w)),
          std::max<uint32_t>(1, static_cast<uint32_t>(h))};
}

// Reads from.width x from.height x 4 bytes without checking the span, so the caller must ensure
// they are there. The output has three bytes per pixel; alpha is dropped.
std::vector<uint8_t> shrink_by_area(std::span<const uint8_t> rgba, PictureSize from,
                                    PictureSize to) {
  const Coverage across = coverage(from.width, to.width);
  const Coverage down = coverage(from.height, to.height);
  // Rows shrunk across first, then columns down.
  std::vector<float> rows(std::size_t{from.height} * to.width * 3);
  for (uint32_t y = 0; y < from.height; ++y) {
    const uint8_t* row = rgba.data() + std::size_t{y} * from.width * 4;
    float* out = rows.data() + std::size_t{y} * to.width * 3;
    for (uint32_t x = 0; x < to.width; ++x) {
      float sum[3] = {0, 0, 0};
      for (uint32_t i = across.first[x]; i < across.first[x + 1]; ++i) {
        const uint8_t* p = row + std::size_t{across.sources[i]} * 4;
        for (int c = 0; c < 3; ++c)
          sum[c] += p[c] * across.weights[i];
      }
      for (int c = 0; c < 3; ++c)
        out[x * 3 + c] = sum[c];
    }
  }
  std::vector<uint8_t> shrunk(std::size_t{to.width} * to.height * 3);
  for (uint32_t y = 0; y < to.height; ++y) {
    // The three channels are treated as separate columns, as the vertical weights are the same for
    // each.
    for (uint32_t x = 0; x < to.width * 3; ++x) {
      float sum = 0;
      for (uint32_t i = down.first[y]; i < down.first[y + 1]; ++i)
        sum += rows[std::size_t{down.sources[i]} * to.width * 3 + x] * down.weights[i];
      // Adding 0.5 rounds to nearest, and the clamp keeps the value in a byte's range before the
      // cast.
      shrunk[std::size_t{y} * to.width * 3 + x] =
          static_cast<uint8_t>(std::clamp(sum + 0.5f, 0.0f, 255.0f));
    }
  }
  return shrunk;
}

Result<std::string> preview_data_url(std::span<const uint8_t> rgba, PictureSize size) {
  const PictureSize thumb = thumbnail_size(size.width, size.height);
  platform::RgbImage image{thumb.width, thumb.height, shrink_by_area(rgba, size, thumb)};
  auto jpeg = platform::encode_jpeg(image, 75);
  if (!jpeg) return jpeg.take_error();
  // The length from libsodium includes the terminating NUL: 3 bytes need 5, of which 4 are text.
  std::string base64(sodium_base64_encoded_len(jpeg->size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(base64.data(), base64.size(),
                    reinterpret_cast<const unsigned char*>(jpeg->data()), jpeg->size(),
                    sodium_base64_VARIANT_ORIGINAL);
  base64.resize(base64.size() - 1);  // the terminating NUL
  return "data:image/jpeg;base64," + base64;
}

ShotToast shot_toast(bool copied, bool saved, uint32_t width, uint32_t height) {
  const std::string size = std::to_string(width) + " × " + std::to_string(height) + " · ";
  if (copied) {
    return {"Screenshot copied",
            size + (saved ? "on the clipboard and saved" : "paste it anywhere")};
  }
  return {"Screenshot taken",
          size + (saved ? "saved (the clipboard was busy)" : "the clipboard was busy, try again")};
}

// The picture is written whole under a temporary name in the same folder and then renamed, so a
// half-written file never carries the final name. Existing files are kept: a second picture with
// the same stem becomes "stem (2).png".
Result<std::filesystem::path> save_new_png(platform::Files& files,
                                           const std::filesystem::path& folder,
                                           const std::string& stem, std::string_view png) {
  const std::filesystem::path first = folder / (stem + ".png");
  const std::filesystem::path temporary = platform::temporary_beside(first);
  // A failed write may leave part of a file behind, so the temporary is removed before the error
  // is returned.
  if (auto written = files.write(temporary, png, platform::Durability::buffered); !written) {
    (void)files.remove(temporary);
    return written.take_error();
  }
  for (int n = 1;; ++n) {
    const std::filesystem::path name =
        n == 1 ? first : folder / (stem + " (" + std::to_string(n) + ").png");
    // The rename itself refuses a taken name, which leaves no gap between a check and the move in
    // which another file could be overwritten.
    auto renamed = files.rename(temporary, name, platform::AtTarget::keep_and_fail);
    if (renamed && *renamed == platform::RenameOutcome::renamed) return name;
    // A name that is taken moves on to the next number; anything else is the failure.
    if (!renamed && files.info(name).ok() && n < 100000) continue;
    (void)files.remove(temporary);
    if (!renamed) return renamed.take_error();
    return Error("The screenshot could not be moved into place");
  }
}

}  // namespace quenda::shot
