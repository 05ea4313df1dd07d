#pragma once

// Whether a finished recording's file is whole, read in place: FFmpeg can exit 0 with an MP4
// that a full disk cut short.

#include <filesystem>
#include <optional>

#include "common/error.hpp"

namespace quenda::recorder {

// The length an MP4's index states; an error when the file has no index or its boxes run past
// its end.
Result<double> mp4_seconds(const std::filesystem::path& file);

// An MP4 whole and, when `expected` is given, within 1 s of it; a GIF whole up to its trailer.
Result<void> check_recording_file(const std::filesystem::path& file,
                                  std::optional<double> expected);

}  // namespace quenda::recorder
