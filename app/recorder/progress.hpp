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
  // From a reported frame count: FFmpeg has encoded a frame.
  void offer(Instant estimate);
  // From the input's own start time, before any frame is encoded.
  void offer_input_start(Instant start);
  // Whether FFmpeg has reported a frame.
  bool frames_reported() const;
  std::optional<Instant> first_frame() const;

 private:
  mutable std::mutex mutex_;
  std::optional<Instant> from_frames_;
  std::optional<Instant> from_input_;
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

// When a line was read, on the monotonic clock and as Unix seconds.
struct ReadMoment {
  Instant now;
  double unix_seconds = 0;
};

// Takes one line of FFmpeg's error output. Besides the frame count, the input's wall-clock
// start ("start: 1797406653.079930", as x11grab stamps its frames) dates the first frame: the
// encoder's start-up delay holds the count back, which would put the sound out of step.
void take_progress_line(std::string_view line, std::uint32_t fps, ReadMoment moment,
                        CaptureProgress& progress, CaptureLog& log);

// Reads the error output to its end, cutting it into lines at CR and LF; bytes of 0x80 and
// above are read as Latin-1.
void ffmpeg_progress_reader(CaptureProgress& progress, CaptureLog& log,
                            platform::ChildOutput& errors, std::uint32_t fps,
                            const std::function<ReadMoment()>& clock);

}  // namespace quenda::recorder
