#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "app/settings/clip_records.hpp"
#include "common/error.hpp"
#include "platform/process.hpp"

namespace quenda::highlights {

// The programs a scan runs.
struct ScanPrograms {
  std::filesystem::path ffmpeg;
  std::filesystem::path ffprobe;
  platform::ProcessLauncher& launcher;
};

// Widest frame the scan decodes; a wider one would need a buffer of gigabytes.
inline constexpr double max_frame_width = 16384;

// The width of the 720-row frames to decode, from the first line of ffprobe's "width,height".
Result<std::size_t> frame_width_from_probe(std::string_view output);

// Decodes the clip at 5 frames a second and finds its kills, ACEs, ability uses and round
// changes, sorted by time. `progress` gets the time of every 25th frame. Blocking.
Result<std::vector<records::Event>> scan_clip_highlights(
    const ScanPrograms& programs, std::string_view clip_path,
    const std::function<void(double t)>& progress);

}  // namespace quenda::highlights
