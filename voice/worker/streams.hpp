#pragma once

// The worker's device streams: the microphone feeding the input ring, and the outputs (cable and
// monitor) playing from theirs with prefill, drift control, fades and a decay tail. Everything the
// callbacks touch is atomic or owned by the callback; they take no lock and allocate nothing.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/error.hpp"
#include "platform/audio_streams.hpp"
#include "voice-types/resample.hpp"
#include "voice-types/ring.hpp"
#include "voice/worker/waker.hpp"

namespace voice {

using voice_types::Resampler;
using voice_types::SampleRing;

inline constexpr std::size_t kOutputRingSize = 4800;
// The peak of what reaches a device: -1 dBFS.
inline constexpr float kOutputLimit = 0.8912509f;

// What the main thread changes while the callbacks run.
struct LiveParams {
  std::atomic<float> monitor_gain{0.5f};
  std::atomic<int32_t> input_channel{0};
  std::atomic<bool> muted{false};
};

// Counters for the meters; zero when a pipeline is built and never reset while it lives.
struct StreamStats {
  std::atomic<uint64_t> input_dropped{0};
  std::atomic<uint64_t> output_dropped{0};
  std::atomic<uint64_t> monitor_dropped{0};
  std::atomic<uint64_t> output_underruns{0};
  std::atomic<uint64_t> monitor_underruns{0};
  std::atomic<uint64_t> input_max_packet{0};          // 48 kHz frames
  std::atomic<uint64_t> output_max_packet_frames{0};  // device frames
  std::atomic<uint64_t> output_prefill{0};            // 48 kHz frames
  std::atomic<uint64_t> input_max_callback_gap{0};    // nanoseconds
  std::atomic<uint64_t> output_max_callback_gap{0};
  std::atomic<uint64_t> monitor_max_callback_gap{0};
};

// Keeps the larger value.
void raise_to(std::atomic<uint64_t>& counter, uint64_t value);

// A stream error's text, from the device layer's thread to the main thread.
class ErrorChannel {
 public:
  void send(std::string text);
  std::optional<std::string> peek() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> text_;
};

// What the pipeline shares with its streams' callbacks.
struct SharedAudio {
  std::shared_ptr<LiveParams> live = std::make_shared<LiveParams>();
  std::shared_ptr<StreamStats> stats = std::make_shared<StreamStats>();
};

// The device format's samples, as the callbacks convert them.
float sample_to_float(quenda::platform::SampleFormat format, const void* samples, std::size_t at);
void float_to_sample(quenda::platform::SampleFormat format, float value, void* samples,
                     std::size_t at);
// The four formats the worker streams in.
bool is_supported_format(quenda::platform::SampleFormat format);

// State the output callback owns; public for the simulation's tests.
struct OutputFeed;

struct OutputStream {
  std::unique_ptr<quenda::platform::RenderStream> stream;
  std::shared_ptr<SampleRing> ring;
  std::shared_ptr<std::atomic<uint64_t>> callbacks;
  std::shared_ptr<std::atomic<bool>> enabled;
  std::shared_ptr<ErrorChannel> errors;
  uint64_t last_seen_callbacks = 0;
  quenda::platform::AudioClock last_change{};
  uint32_t device_rate = 0;

  OutputStream() = default;
  OutputStream(OutputStream&&) = default;
  OutputStream& operator=(OutputStream&&) = default;
  // Releases the stream: the callback fades out, the device closes 30 ms later on its own thread.
  ~OutputStream();
};

// Opens an output in its device's own format and checks that its callbacks come.
quenda::Result<OutputStream> open_output_stream(quenda::platform::AudioStreams& streams,
                                                const std::string& device,
                                                const SharedAudio& shared, Waker* waker,
                                                bool is_monitor);

// The stream's error, or "Output device stopped delivering audio callbacks" when its callback
// counter has not moved for more than 3 s.
quenda::Result<void> check_output_watchdog(OutputStream& output, quenda::platform::AudioClock now);

struct MicrophoneStream {
  std::unique_ptr<quenda::platform::CaptureStream> stream;
  std::shared_ptr<SampleRing> ring;
  std::shared_ptr<ErrorChannel> errors;
  uint32_t rate = 0;
  uint16_t channels = 0;
};

// Opens the microphone in its own format, feeding a ring of max(4096, rate / 5) samples.
quenda::Result<MicrophoneStream> open_microphone(quenda::platform::AudioStreams& streams,
                                                 const std::string& device,
                                                 const SharedAudio& shared, Waker* waker);

// The main thread's real-time registration while a pipeline runs.
struct AudioThreadRegistration {
  bool requested = false;
  bool registered = false;
};
void set_mmcss(AudioThreadRegistration& registration, bool wanted,
               quenda::platform::AudioStreams* streams);

// Waits (at most a second) for the delayed releases still running; for the end of the worker.
void wait_for_releases();

}  // namespace voice
