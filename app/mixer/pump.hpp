#pragma once

// The mixer thread: capture sources brought to 48 kHz float stereo, the drift resampler that
// keeps independent device clocks at their fill targets, and the pump that mixes the PC's sound
// and the user's voice into every output. The pump's passes take no lock, allocate nothing and
// never call the sound server: the streams' callbacks fill and drain fixed rings, and a helper
// thread at normal priority does the checks and the publishing on the pump's schedule.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "app/mixer/mixer.hpp"
#include "common/error.hpp"
#include "platform/audio_streams.hpp"
#include "voice-types/resample.hpp"
#include "voice-types/ring.hpp"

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

// Samples a capture ring holds: what arrives while the pump is 300 ms late, so that its catch-up
// keeps the newest sound.
inline constexpr std::size_t kCaptureRingSamples = 32768;

// Frames a pass makes at most (100 ms).
inline constexpr std::size_t kMostFramesPerPass = 4800;

// Stretches or squeezes a stream of stereo frames by a ratio near 1 (cubic interpolation). Its
// history takes a pass's worth of frames at once and is worked through in one loop; the few
// frames the next output still needs move to the front afterwards.
class DriftResampler {
 public:
  DriftResampler();
  void reset();
  // Room for up to `frames` more interleaved frames at the history's end (less when the history
  // is full); `appended` then says how many were written.
  std::span<float> room(std::size_t frames);
  void appended(std::size_t frames);
  // Frames still to append before `count` more output frames can be made at `ratio`.
  std::size_t needed(std::size_t count, double ratio) const;
  // Makes output frames while the history allows, at most `out.size() / 2`; the frames made.
  std::size_t make(double ratio, std::span<float> out);

 private:
  std::vector<Frame> history_;
  std::size_t count_ = 0;
  double position_ = 1.0;
};

// The first error a stream's callbacks report, handed to the pump without a lock.
struct StreamFailure {
  std::atomic<bool> failed{false};
  std::string text;  // written once, before `failed`

  void set(const std::string& reported) {
    if (failed.load(std::memory_order_relaxed)) return;
    text = reported;
    failed.store(true, std::memory_order_release);
  }
  bool seen() const { return failed.load(std::memory_order_acquire); }
};

// One open capture, with what it delivered in a ring of 48 kHz stereo samples that the stream's
// callbacks fill and the pump drains.
struct CaptureSource {
  enum class Kind { native, float_samples, int16_samples };

  voice_types::SampleRing ring{kCaptureRingSamples};
  DriftResampler resampler;
  Kind kind = Kind::native;
  std::uint16_t channels = 2;
  std::uint32_t rate = 48000;
  double fill_average = 1920.0;
  bool primed = false;

  // Written by the stream's callbacks: the peak since the pump last took it, and a failure.
  std::atomic<float> peak{0.0f};
  StreamFailure failure;
  // Both sides to 48 kHz, for a stream opened at the device's own format.
  std::optional<std::array<voice_types::Resampler, 2>> conversion;
  std::unique_ptr<platform::CaptureStream> stream;

  // Brings one delivery to 48 kHz stereo into the ring; on the stream's thread.
  void deliver(const platform::AudioPacket& packet);
};

// An endpoint's capture (a recording endpoint by id, or the default output's own sound).
Result<std::unique_ptr<CaptureSource>> open_capture_source(platform::AudioStreams& streams,
                                                           const std::optional<std::string>& id,
                                                           bool loopback);
// The stream's callbacks fill the ring; this fails with the stream's error once it had one.
Result<void> capture_into_ring(CaptureSource& source);
// Exactly `out.size() / 2` stereo frames into `out`, silence where the source has nothing.
void pull_frames(CaptureSource& source, std::span<float> out);

// The device channels' ids in order, then the Speakers channel's.
std::vector<std::string> channel_ids(const records::MixerConfig& config);

// What the pump needs of one channel's settings, copied without allocating.
struct ChannelMix {
  std::uint32_t volume = 100;
  bool muted = false;
  bool pc = true;
  bool me = false;
  bool eq_on = false;
  std::array<float, 6> eq{};
};

// What the pump needs of the shared record for a pass: the PC part and each channel of the run.
struct PassSettings {
  std::uint32_t pc_volume = 100;
  bool pc_muted = false;
  std::vector<ChannelMix> channels;
};

// The latest value of a record from one writer to one reader, with no lock and, once its three
// slots are made, no allocation for records whose copy allocates nothing.
template <class T>
class LatestValue {
 public:
  explicit LatestValue(const T& first) : slots_{first, first, first} {}
  // Writer side.
  void publish(const T& value) {
    slots_[back_] = value;
    back_ = middle_.exchange(back_ | kFresh, std::memory_order_acq_rel) & kIndex;
  }
  // Reader side: the value last published.
  const T& latest() {
    if (middle_.load(std::memory_order_relaxed) & kFresh)
      front_ = middle_.exchange(front_, std::memory_order_acq_rel) & kIndex;
    return slots_[front_];
  }

 private:
  static constexpr unsigned kFresh = 4, kIndex = 3;
  std::array<T, 3> slots_;
  unsigned back_ = 0;
  std::atomic<unsigned> middle_{1};
  unsigned front_ = 2;
};

// What the pump and its helper hand each other: requests counted by the pump, answers and
// figures in atomics, the pass settings through a lock-free slot.
struct PumpLink {
  PumpLink(std::size_t channels, std::size_t outputs);

  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> requested{0};
  std::atomic<std::uint64_t> served{0};
  // Set by the helper: the run is to end for a restart.
  std::atomic<bool> restart_due{false};
  // The cable's volume as a gain, kept current by the sound system's reports.
  std::atomic<float> gain_target{1.0f};

  // Published by the pump with each request.
  std::atomic<bool> wants_levels{false};
  std::atomic<bool> wants_checks{false};
  std::atomic<bool> wants_log{false};
  std::atomic<bool> retry_missing{false};
  std::atomic<float> pc_peak{0.0f};
  std::atomic<float> me_peak{0.0f};
  std::atomic<std::uint32_t> pc_ring_frames{0};
  // Per output, in the order they opened: the peak, the padding average, and the frames its
  // ring held when the last pass came to it.
  std::unique_ptr<std::atomic<float>[]> output_peaks;
  std::unique_ptr<std::atomic<double>[]> padding_averages;
  std::unique_ptr<std::atomic<std::uint32_t>[]> paddings;
  std::size_t output_count;
  LatestValue<PassSettings> settings;

  // The pump's side: counts a request (the helper looks every few milliseconds).
  void request() { requested.fetch_add(1, std::memory_order_release); }
  // Every request so far answered.
  bool settled() const {
    return served.load(std::memory_order_acquire) == requested.load(std::memory_order_acquire);
  }
};

// The thread body: runs pump after pump until the stop flag is set.
void mixer_thread_main(MixerHost& host, std::atomic<bool>& stop);
// One run; ends normally on stop or when a restart is due, with the error text otherwise.
Result<void> mixer_pump(MixerHost& host, std::atomic<bool>& stop);

// Appends one statistics line to "mixer.log" in `folder` when a counter changed.
void log_pump_statistics(const std::filesystem::path& folder, const std::string& text,
                         std::array<std::uint64_t, 6>& last_logged);

}  // namespace quenda::app::mixer
