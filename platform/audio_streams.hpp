#pragma once

// Sound streams on the sound system's endpoints: capture (a microphone, any source, or the
// default output's monitor) and render (an output). One connection serves many streams; its
// callbacks run on the connection's own thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "platform/audio_devices.hpp"

namespace quenda::platform {

// Little-endian interleaved sample types. I24 and U16 are never opened by the real system:
// I24 names 24-bit devices (which callers refuse), U16 exists only in the simulation.
enum class SampleFormat { Unknown, U8, I16, I24, I32, F32, U16 };

// "u8", "i16", "i24", "i32", "f32", "u16"; "unknown" for Unknown.
std::string_view sample_format_name(SampleFormat format);
// Bytes of one sample; 0 for Unknown.
uint32_t sample_bytes(SampleFormat format);

struct AudioFormat {
  SampleFormat sample = SampleFormat::F32;
  uint32_t rate = 48000;
  uint16_t channels = 2;

  uint32_t frame_bytes() const { return sample_bytes(sample) * channels; }
  friend bool operator==(const AudioFormat&, const AudioFormat&) = default;
};

// The facility's monotonic clock (the simulation's virtual one).
using AudioClock = std::chrono::nanoseconds;

// What a capture stream delivered: one read of the system's buffer.
struct AudioPacket {
  const void* data = nullptr;  // interleaved samples in the stream's format; nullptr for a hole
  uint32_t frames = 0;         // a hole is this many frames of silence
  AudioClock time{};           // when it was delivered
  // When its first frame was captured, once the system has told its timing.
  std::optional<AudioClock> captured{};
};

enum class CaptureSource { DefaultInput, DefaultOutputMonitor, Device };

struct CaptureOptions {
  CaptureSource source = CaptureSource::DefaultInput;
  std::string device{};                 // a source's id for Device (a monitor's too)
  std::optional<AudioFormat> format{};  // none: the device's own format
  // With no `format`: the device's own rate and channels in this sample type.
  std::optional<SampleFormat> sample{};
  uint32_t fragment_frames = 0;  // frames per delivery; 0: about 10 ms
  uint32_t buffer_frames = 0;    // the most the system holds for us; 0: its own choice
  std::string name = "Quenda";   // how the stream shows in the system's lists
  // Each delivery, on the connection's thread. Must not block.
  std::function<void(const AudioPacket&)> on_packet{};
  // Once, on the connection's thread, when the stream fails: the system's own text (for
  // example "Entity killed" when the device goes away). The stream delivers nothing after it.
  std::function<void(const std::string&)> on_error{};
};

struct RenderOptions {
  std::string device{};         // a sink's id; empty: the default output
  AudioFormat format{};         // what we write; the system converts to the device's own
  uint32_t target_frames = 0;   // the latency to keep, device included; 0: about 10 ms
  std::string name = "Quenda";  // how the stream shows in the system's lists
  // When set, the system asks for sound: write `frames` frames at `data` (on the connection's
  // thread; must not block). When not set, the owner writes with RenderStream::write.
  std::function<void(void* data, uint32_t frames, AudioClock time)> on_fill{};
  // When the system ran out of sound to play (the stream was late), on the connection's thread;
  // must not block. Returns the latency to keep from then on, as `target_frames`; 0 keeps it.
  std::function<uint32_t(AudioClock time)> on_underflow{};
  // As CaptureOptions::on_error.
  std::function<void(const std::string&)> on_error{};
};

// An open stream. It runs from opening on. Destroying it closes it: no callback runs after the
// destructor returns (it waits for a running one), so never destroy a stream inside its own
// callbacks or while holding a lock they take.
class AudioStream {
 public:
  virtual ~AudioStream() = default;
  // The format of the samples the stream carries.
  virtual AudioFormat format() const = 0;
  // The id of the endpoint the stream is on (a default resolved to its real id).
  virtual std::string device() const = 0;
};

class CaptureStream : public AudioStream {};

class RenderStream : public AudioStream {
 public:
  // The buffer the system granted, in frames: the target less the device's own latency.
  virtual uint32_t buffer_frames() = 0;
  // Frames written and not played yet (the padding).
  virtual uint32_t queued_frames() = 0;
  // Queues as many of the frames as fit in the buffer's free part; the number taken. Any
  // thread; not for streams opened with `on_fill`.
  virtual Result<uint32_t> write(const void* data, uint32_t frames) = 0;
};

// One connection to the sound system. Streams may outlive it.
class AudioStreams {
 public:
  virtual ~AudioStreams() = default;
  // The endpoint's own format (rate, channels, sample type); an empty id is the default one.
  virtual Result<AudioFormat> endpoint_format(AudioDirection direction, const std::string& id) = 0;
  // Fails with the system's text (for example "No such entity" for an unknown device).
  virtual Result<std::unique_ptr<CaptureStream>> open_capture(CaptureOptions options) = 0;
  virtual Result<std::unique_ptr<RenderStream>> open_render(RenderOptions options) = 0;
  virtual AudioClock now() = 0;
  // Real-time scheduling for the calling thread while it serves audio (a modest SCHED_FIFO
  // priority); false when the system refuses. `revert_audio_thread` goes back to normal.
  virtual bool register_audio_thread() = 0;
  virtual void revert_audio_thread() = 0;
  // The same scheduling for the thread that runs this connection's callbacks, for as long as the
  // connection lives, so that a busy machine does not starve its streams; false when refused.
  virtual bool serve_in_real_time() = 0;
};

// Connects to the machine's sound system (never starting one); fails when it cannot be reached.
Result<std::unique_ptr<AudioStreams>> connect_audio_streams(const std::string& client_name);

}  // namespace quenda::platform
