#pragma once

// The parts of finishing a screenshot that do not need the overlay's state.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "platform/files.hpp"

namespace quenda::shot {

// The local date and time as "2026-03-07 09-05-02".
std::string capture_stamp();

// An upload header read as an unsigned 32-bit decimal number with an optional "+"; nothing when
// it is missing, holds other than visible ASCII and tabs, or is not such a number.
std::optional<uint32_t> header_number(const std::map<std::string, std::string>& headers,
                                      const std::string& name);

struct PictureSize {
  uint32_t width = 0;
  uint32_t height = 0;
  friend bool operator==(const PictureSize&, const PictureSize&) = default;
};

// At most 256 x 144, never enlarged, in single precision as the toast's preview is sized.
PictureSize thumbnail_size(uint32_t width, uint32_t height);

// R, G, B rows of the picture shrunk to the size, each pixel the mean of the area it covers.
std::vector<uint8_t> shrink_by_area(std::span<const uint8_t> rgba, PictureSize from,
                                    PictureSize to);

// "data:image/jpeg;base64,..." of the picture's thumbnail at quality 75.
Result<std::string> preview_data_url(std::span<const uint8_t> rgba, PictureSize size);

// The toast's title and detail after a screenshot.
struct ShotToast {
  std::string title;
  std::string detail;
};
ShotToast shot_toast(bool copied, bool saved, uint32_t width, uint32_t height);

// Writes the bytes as "{stem}.png" in the folder, or "{stem} (n).png" with the first n from 2
// that is free, never replacing a file, even one made at the same moment by another thread;
// nothing is left behind when it fails.
Result<std::filesystem::path> save_new_png(platform::Files& files,
                                           const std::filesystem::path& folder,
                                           const std::string& stem, std::string_view png);

}  // namespace quenda::shot
