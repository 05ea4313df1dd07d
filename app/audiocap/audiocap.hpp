#pragma once

// One sound capture into a WAV file, written by a thread of its own while the screen recorder's
// FFmpeg records the picture. Sound goes where its capture moment puts it, so time the source
// skipped is written as silence, and the file's length follows the wall clock: a source that
// delivers nothing is written as silence, a second behind until the stop.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/audiocap/record_stream.hpp"
#include "common/error.hpp"

namespace quenda::audiocap {

using Instant = std::chrono::steady_clock::time_point;

// A finished capture: its file and the moment its first frame was captured.
struct CapturedWav {
  std::filesystem::path path;
  Instant started;
  // Why the file stopped growing before the stop (a full disk); what was written is kept.
  std::optional<std::string> failure = std::nullopt;
};

// What a capture's thread shares with its owner.
struct CaptureShared {
  std::atomic<bool> stop = false;
  std::atomic<bool> ended = false;
  std::mutex started_mutex;
  std::optional<Instant> started;
  std::optional<Result<CapturedWav>> result;
};

// A running capture. Dropping it without stop_audio_capture tells the thread to stop and leaves
// it to complete its file alone.
class AudioCapture {
 public:
  AudioCapture(std::shared_ptr<CaptureShared> shared, std::thread thread, CaptureClock clock);
  AudioCapture(AudioCapture&&) = default;
  AudioCapture& operator=(AudioCapture&&) = default;
  ~AudioCapture();

  CaptureShared& shared() { return *shared_; }
  std::thread& thread() { return thread_; }
  const CaptureClock& clock() const { return clock_; }

 private:
  std::shared_ptr<CaptureShared> shared_;
  std::thread thread_;
  CaptureClock clock_;
};

// Starts the capture thread; the stream is opened there. `streams` outlives the capture.
AudioCapture start_audio_capture(RecordStreams& streams, AudioSource source,
                                 std::filesystem::path wav_path, CaptureClock clock = {});
// True as soon as the stream runs; false once the time passes or the thread ended without.
bool wait_audio_started(AudioCapture& capture, std::chrono::milliseconds timeout);
// Stops the thread and takes its result; "not started" for a second stop.
Result<CapturedWav> stop_audio_capture(AudioCapture& capture);

// The capture itself, on the calling thread, until the stop flag is raised or the file cannot
// be written.
Result<CapturedWav> capture_audio_to_wav(RecordStreams& streams, const AudioSource& source,
                                         const std::filesystem::path& wav_path,
                                         CaptureShared& shared, const CaptureClock& clock);

}  // namespace quenda::audiocap
