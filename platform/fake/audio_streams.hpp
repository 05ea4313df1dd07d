#pragma once

// A sound system of scripted endpoints on a virtual clock. Streams get their callbacks only
// inside `advance`, on the calling thread, in time order.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_streams.hpp"

namespace quenda::platform::fake {

struct FakeAudioEndpoint {
  std::string id{};  // an output also has a capturable monitor "<id>.monitor"
  AudioDirection direction = AudioDirection::Input;
  AudioFormat format{};
  // Frames per callback (in the stream's frames), used in turn.
  std::vector<uint32_t> packet_frames = {480};
  // The device's clock runs (1 + rate_skew) times its nominal rate.
  double rate_skew = 0.0;
  // What a capture of it delivers, -1 to 1: frame index (at the stream's rate) and channel.
  // None: silence.
  std::function<float(uint64_t frame, uint16_t channel)> signal{};
  // Every n-th capture packet (counting from 1) is a hole; 0: none.
  uint32_t hole_every = 0;
  // Opening a stream on it takes this long, in real time (the clock does not wait for it).
  std::chrono::milliseconds open_delay{0};
};

class FakeAudioStreams final : public AudioStreams {
 public:
  FakeAudioStreams();
  ~FakeAudioStreams() override;

  void add_endpoint(FakeAudioEndpoint endpoint);
  void set_default(AudioDirection direction, const std::string& id);
  // Its streams fail with "Entity killed"; later opens with "No such entity".
  void remove_endpoint(const std::string& id);
  // Its open streams fail with `text`.
  void fail_endpoint(const std::string& id, const std::string& text);
  // While stalled, its streams get no callbacks; the clock goes on. On resuming, its render
  // streams are told that they ran dry.
  void stall(const std::string& id, bool stalled);
  void set_packet_frames(const std::string& id, std::vector<uint32_t> frames);
  void set_rate_skew(const std::string& id, double skew);
  // The next open fails with `text`.
  void fail_next_open(const std::string& text);
  void refuse_audio_thread(bool refuse);

  // Moves the clock on, running every callback due meanwhile.
  void advance(AudioClock duration);
  // What the render streams on an output played since the last call, as -1..1 samples
  // interleaved in each stream's channels (silence where a written stream ran dry).
  std::vector<float> take_played(const std::string& id);
  // Streams open now.
  size_t open_streams() const;
  // Whether the calling thread is registered as an audio thread.
  bool audio_thread_registered() const;

  Result<AudioFormat> endpoint_format(AudioDirection direction, const std::string& id) override;
  Result<std::unique_ptr<CaptureStream>> open_capture(CaptureOptions options) override;
  Result<std::unique_ptr<RenderStream>> open_render(RenderOptions options) override;
  AudioClock now() override;
  bool register_audio_thread() override;
  // The simulation's callbacks run on the threads that move its clock: nothing to raise.
  bool serve_in_real_time() override { return false; }
  void revert_audio_thread() override;

  struct State;

 private:
  std::chrono::milliseconds open_delay(const std::string& id) const;

  std::shared_ptr<State> state_;
};

// Converts between -1..1 samples and a format's bytes (the fake's own, plain conversions).
void encode_samples(SampleFormat format, const float* from, size_t count, void* to);
void decode_samples(SampleFormat format, const void* from, size_t count, float* to);

}  // namespace quenda::platform::fake
