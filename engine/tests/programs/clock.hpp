#pragma once

// The running clock the test window paints with --clock, read back from a decoded frame.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenda::testing {

// Columns the clock is painted in: milliseconds up to about 4.6 hours.
inline constexpr int clock_bits = 24;

// The clock in one frame given as one grey byte per column (the frame scaled down to
// `clock_bits` x 1 by area); none when a column is neither clearly white nor clearly black.
inline std::optional<uint32_t> read_clock(std::string_view columns) {
  if (columns.size() != clock_bits) return std::nullopt;
  uint32_t milliseconds = 0;
  for (char column : columns) {
    auto grey = static_cast<unsigned char>(column);
    if (grey > 64 && grey < 192) return std::nullopt;
    milliseconds = milliseconds << 1 | (grey >= 192 ? 1u : 0u);
  }
  return milliseconds;
}

// The clock of every frame of `clip`'s picture in order, decoded by FFmpeg; empty when it cannot
// be read.
inline std::vector<std::optional<uint32_t>> clip_clocks(const std::string& clip) {
  std::string command = "ffmpeg -nostdin -v error -i '" + clip +
                        "' -map 0:v:0 -vf scale=" + std::to_string(clock_bits) +
                        ":1:flags=area,format=gray -f rawvideo - 2>/dev/null";
  std::string bytes;
  if (std::FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
      bytes.append(buffer, got);
    pclose(pipe);
  }
  std::vector<std::optional<uint32_t>> clocks;
  for (size_t at = 0; at + clock_bits <= bytes.size(); at += clock_bits)
    clocks.push_back(read_clock(std::string_view(bytes).substr(at, clock_bits)));
  return clocks;
}

}  // namespace quenda::testing
