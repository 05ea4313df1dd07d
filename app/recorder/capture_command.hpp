#pragma once

// The FFmpeg command line that grabs the screen and encodes it into the work video.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/overlays/overlays.hpp"

namespace quenda::recorder {

using app::PixelRect;

// Where the picture comes from.
struct PictureInput {
  // The desktop-duplication output showing the monitor (ddagrab).
  std::optional<std::uint32_t> duplication_output;
  // The X display grabbed otherwise.
  std::string x_display;
  // Instead of the screen, a generated picture of the region's size and rate: "testsrc2", or
  // "noise" (dense, hard to compress). Only tests set it.
  std::string test_pattern;
};

// What one capture is asked for.
struct CaptureRequest {
  PixelRect region;
  PixelRect monitor;
  std::uint32_t fps = 60;
  bool cursor = true;
};

// The encoder candidates, tried in order: the family alone for "x264", else it and then "x264".
std::vector<std::string> encoder_candidates(std::string_view family);

// Beside the work video: a 256-pixel-wide JPEG of its first frame, which the capture writes as
// it starts, so that the notice of the saved file waits for no decode.
std::filesystem::path thumbnail_path(const std::filesystem::path& video);

// Every argument after the program: the output path, then its thumbnail.
std::vector<std::string> capture_arguments(const PictureInput& input, const CaptureRequest& request,
                                           std::string_view candidate,
                                           const std::filesystem::path& output);

}  // namespace quenda::recorder
