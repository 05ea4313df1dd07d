#pragma once

// The mixer thread: capture sources brought to 48 kHz float stereo, the drift resampler that
// keeps independent device clocks at their fill targets, and the pump that mixes the PC's sound
// and the user's voice into every output.

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/mixer/mixer.hpp"
#include "common/error.hpp"
#include "platform/audio_streams.hpp"

namespace quenda::app::mixer {

// Process-wide counts of pump events, never reset.
struct PumpCounters {
  std::atomic<std::uint64_t> source_dry{0};
  std::atomic<std::uint64_t> catch_up{0};
  std::atomic<std::uint64_t> output_refill{0};
  std::atomic<std::uint64_t> overflow{0};
  std::atomic<std::uint64_t> truncated{0};
  std::atomic<std::uint64_t> loop_late{0};
};
PumpCounters& pump_counters();

using Frame = std::array<float, 2>;

// Stretches or squeezes a stream of stereo frames by a ratio near 1 (cubic interpolation).
class DriftResampler {
 public:
  DriftResampler() { reset(); }
  void reset();
  void push(Frame frame) { history_.push_back(frame); }
  // Whether the history holds enough frames for the next output frame.
  bool ready() const;
  Frame next_frame(double ratio);

 private:
  std::deque<Frame> history_;
  double position_ = 1.0;
};

// One open capture, with what it delivered in a ring of 48 kHz stereo samples.
struct CaptureSource {
  enum class Kind { native, float_samples, int16_samples };

  std::deque<float> ring;
  DriftResampler resampler;
  Kind kind = Kind::native;
  std::uint16_t channels = 2;
  std::uint32_t rate = 48000;
  double fill_average = 1920.0;
  float peak = 0.0f;
  bool primed = false;

  // Filled by the stream's callbacks; moved into the ring by `capture_into_ring`.
  std::mutex incoming_mutex;
  std::vector<float> incoming;
  std::optional<std::string> failure;
  double conversion_position = 0.0;
  Frame last_frame{};
  std::unique_ptr<platform::CaptureStream> stream;

  // Converts one delivery to 48 kHz stereo into `incoming`; on the stream's thread.
  void deliver(const platform::AudioPacket& packet);
};

// An endpoint's capture (a recording endpoint by id, or the default output's own sound).
Result<std::unique_ptr<CaptureSource>> open_capture_source(platform::AudioStreams& streams,
                                                           const std::optional<std::string>& id,
                                                           bool loopback);
// Moves what the device delivered into the ring; fails with the stream's error.
Result<void> capture_into_ring(CaptureSource& source);
// Exactly `frames` stereo frames into `out` (resized), silence where the source has nothing.
void pull_frames(CaptureSource& source, std::size_t frames, std::vector<float>& out);

// The device channels' ids in order, then the Speakers channel's.
std::vector<std::string> channel_ids(const records::MixerConfig& config);

// The thread body: runs pump after pump until the stop flag is set.
void mixer_thread_main(MixerHost& host, std::atomic<bool>& stop);
// One run; ends normally on stop or when a restart is due, with the error text otherwise.
Result<void> mixer_pump(MixerHost& host, std::atomic<bool>& stop);

// Appends one statistics line to "mixer.log" in `folder` when a counter changed.
void log_pump_statistics(const std::filesystem::path& folder, const std::string& text,
                         std::array<std::uint64_t, 6>& last_logged);

}  // namespace quenda::app::mixer
