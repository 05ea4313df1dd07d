#pragma once

// What clip by voice needs of the sound system: a 16 kHz microphone and playing a reply on one
// output device. The shell gives the PulseAudio streams; tests give fakes.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/wav.hpp"

namespace quenda::voicecmd {

// The in-memory WAV a reply plays.
using ReplyWav = Wav;

// A running microphone stream: signed 16-bit mono samples at 16 kHz.
class MicrophoneStream {
 public:
  virtual ~MicrophoneStream() = default;
  // Appends what was captured since the last call, without waiting; fails once the device is
  // gone, with the sound system's text.
  virtual Result<void> take_captured(std::vector<std::int16_t>& samples) = 0;
};

class ClipVoiceAudio {
 public:
  virtual ~ClipVoiceAudio() = default;
  // The named input, or the default one when the id is empty. Fails with "The microphone is
  // disconnected" (a named one) or "No microphone found" (no default), else the system's text.
  virtual Result<std::unique_ptr<MicrophoneStream>> open_microphone(const std::string& id) = 0;
  // Plays the WAV's samples, in its own format, on the output with this id, and returns once
  // they have played or the deadline passed (which is not an error).
  virtual Result<void> play(const std::string& output_id, const ReplyWav& wav,
                            std::chrono::milliseconds deadline) = 0;
};

inline std::string mic_not_found_text() {
  return "No microphone found";
}
inline std::string mic_disconnected_text() {
  return "The microphone is disconnected";
}

}  // namespace quenda::voicecmd
