#pragma once

// The recorder's FFmpeg children: the capture, which runs until it is told to quit, and the
// one-shot jobs that finish a recording. Every child ends with the program.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/recorder/host.hpp"
#include "app/recorder/progress.hpp"
#include "common/error.hpp"
#include "platform/process.hpp"

namespace quenda::recorder {

// A running capture FFmpeg, its input kept open for the quit key, and the reader of its errors.
struct CaptureProcess {
  std::unique_ptr<platform::ChildProcess> process;
  std::unique_ptr<platform::ChildInput> input;
  std::shared_ptr<CaptureProgress> progress;
  std::shared_ptr<CaptureLog> log;
  std::thread reader;

  CaptureProcess() = default;
  CaptureProcess(CaptureProcess&&) = default;
  CaptureProcess& operator=(CaptureProcess&&) = default;
  // Kills a child nobody stopped, so no grab outlives its owner.
  ~CaptureProcess();
};

// Starts FFmpeg with the arguments and its progress reader; the system's text when it cannot.
Result<CaptureProcess> spawn_capture_ffmpeg(const RecorderHost& host,
                                            std::vector<std::string> arguments, std::uint32_t fps);

// Sends "q", waits up to 10 s for FFmpeg to exit, then kills it and reaps it; the reader has
// read everything once this returns.
void stop_capture_process(CaptureProcess& capture);

// Runs FFmpeg to its end: its error output (which describes the inputs) when it exits with 0;
// the system's text when it cannot start, the last line of its error output that is not blank
// (or "FFmpeg failed") when it exits with another code.
Result<std::string> run_ffmpeg_once(const RecorderHost& host, std::vector<std::string> arguments);

// The length of the first input as FFmpeg's error output states it ("Duration: 00:00:04.97");
// nothing when it is not known.
std::optional<double> first_input_seconds(std::string_view log);

// The last line that is not blank, invalid UTF-8 replaced; empty when there is none.
std::string last_nonblank_line(std::string_view text);

}  // namespace quenda::recorder
