#pragma once

// One screen recording's capture: the sound captures and the FFmpeg grab, started with an
// encoder that is proven to work, and stopped into the files that finishing turns into the
// saved recording.

#include <filesystem>
#include <optional>
#include <string>

#include "app/audiocap/audiocap.hpp"
#include "app/recorder/capture_command.hpp"
#include "app/recorder/ffmpeg_jobs.hpp"
#include "app/recorder/host.hpp"

namespace quenda::recorder {

struct SessionStart {
  std::filesystem::path work_dir;
  std::filesystem::path video;
  std::string mic_device;
  std::string encoder_family;
  std::string online;
  CaptureRequest capture;
  bool gif = false;
  bool system_audio = true;
  bool microphone = false;
};

struct RecorderSession {
  CaptureProcess ffmpeg;
  std::optional<audiocap::AudioCapture> system;
  std::optional<audiocap::AudioCapture> microphone;
  std::filesystem::path video;
  std::string online;
  bool gif = false;
  std::uint32_t fps = 60;
  Instant started;
};

// What a stopped capture left for finishing.
struct StoppedCapture {
  std::filesystem::path video;
  std::optional<audiocap::CapturedWav> system;
  std::optional<audiocap::CapturedWav> microphone;
  std::shared_ptr<CaptureProgress> progress;
  std::shared_ptr<CaptureLog> log;
  Instant started;
  // Why the capture broke off before the stop: FFmpeg ended, or a sound file could not be
  // written.
  std::optional<std::string> fault;
  bool gif = false;
  std::uint32_t fps = 60;
};

Result<RecorderSession> start_recording_session(const RecorderHost& host,
                                                const SessionStart& start);

// Whether the capture ended by itself: FFmpeg exited, or a sound capture stopped writing.
bool capture_broke_off(RecorderSession& session);

// The quit key, the wait, the kill, then the sound captures.
StoppedCapture stop_capture(RecorderSession session);

}  // namespace quenda::recorder
