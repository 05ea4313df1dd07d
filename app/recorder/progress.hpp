#pragma once

// What the capture's FFmpeg reports on its error output: the moment its first frame was
// grabbed, and the lines that are not progress.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.hpp"

namespace quenda::recorder {

using Instant = std::chrono::steady_clock::time_point;

// The estimated moment the first video frame was grabbed; the earliest estimate wins.
class CaptureProgress {
 public:
  void offer(Instant estimate);
  std::optional<Instant> first_frame() const;

 private:
  mutable std::mutex mutex_;
  std::optional<Instant> first_frame_;
};

// FFmpeg's lines that are not progress, each ending in a line feed; bounded to about 16,000
// bytes.
class CaptureLog {
 public:
  void append_line(std::string_view line);
  std::string text() const;
  // The first `count` lines joined by " · ".
  std::string first_lines(std::size_t count) const;
  // The last line; empty for an empty log.
  std::string last_line() const;

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

// Takes one line of FFmpeg's error output.
void take_progress_line(std::string_view line, std::uint32_t fps, Instant now,
                        CaptureProgress& progress, CaptureLog& log);

// Reads the error output to its end, cutting it into lines at CR and LF; bytes of 0x80 and
// above are read as Latin-1.
void ffmpeg_progress_reader(CaptureProgress& progress, CaptureLog& log,
                            platform::ChildOutput& errors, std::uint32_t fps,
                            const std::function<Instant()>& now);

}  // namespace quenda::recorder
