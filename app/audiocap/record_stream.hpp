#pragma once

// What the sound capture needs of the system: a record stream of the default output's sound or
// of a recording device, read a packet at a time.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "common/error.hpp"

namespace quenda::audiocap {

// What to capture: the default output (nothing) or a recording device by its id.
struct AudioSource {
  std::optional<std::string> device;

  static AudioSource default_output() { return {}; }
  static AudioSource recording_device(std::string id) { return {std::move(id)}; }
};

// One packet as the stream delivered it; no bytes for a hole, which counts as silence.
struct AudioPacket {
  std::span<const std::byte> bytes;
  std::uint32_t frames = 0;
  bool silent = false;
  // When its first frame was captured, on the steady clock, where the source tells.
  std::optional<std::chrono::steady_clock::time_point> captured = std::nullopt;
};

// A stream opened on its source, owned by one capture thread.
class RecordStream {
 public:
  virtual ~RecordStream() = default;
  // The format block as written into the WAV file (WAVEFORMATEXTENSIBLE).
  virtual const std::string& format_block() const = 0;
  virtual std::uint32_t frame_rate() const = 0;
  virtual std::uint32_t block_align() const = 0;
  virtual Result<void> start() = 0;
  // The next packet ready, or nothing when none is; it stays valid until release().
  virtual Result<std::optional<AudioPacket>> peek() = 0;
  virtual void release() = 0;
  virtual void stop() = 0;
};

// Opens record streams. A recording device that is missing, unknown or cannot be opened falls
// back to the default recording device; "No audio device: {}" when there is none.
class RecordStreams {
 public:
  virtual ~RecordStreams() = default;
  virtual Result<std::unique_ptr<RecordStream>> open(const AudioSource& source) = 0;
};

// The 40-byte WAVEFORMATEXTENSIBLE block of 32-bit float samples at this rate and channel count.
std::string float_format_block(std::uint32_t frame_rate, std::uint16_t channels);

// The clock of the capture threads: tests give one that moves only when slept on.
struct CaptureClock {
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
  std::function<void(std::chrono::microseconds)> sleep = [](std::chrono::microseconds span) {
    std::this_thread::sleep_for(span);
  };
};

}  // namespace quenda::audiocap
