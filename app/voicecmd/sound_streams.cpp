/*
 * Records the microphone and plays reply sounds, opening a separate connection to the sound system
 * for each. Captured packets arrive by callback, wait in a mutex-guarded queue that the callbacks
 * and the microphone own together, and leave when the listener calls take_captured(). Playback has
 * no callback: play() runs on its caller's thread, feeds the render stream piece by piece and
 * returns once it has drained, failed or run out of time.
 */
#include "app/voicecmd/sound_streams.hpp"

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio_streams.hpp"

namespace quenda::voicecmd {

namespace {

using platform::AudioFormat;
using platform::SampleFormat;

constexpr std::uint32_t kMicrophoneRate = 16000;
// The system holds at most 200 ms for the listener, as the capture loop polls every 20 ms.
constexpr std::uint32_t kMicrophoneBufferFrames = kMicrophoneRate / 5;
constexpr auto kPlaybackPoll = std::chrono::milliseconds(20);

Result<std::unique_ptr<platform::AudioStreams>> connect() {
  return platform::connect_audio_streams("Quenda clip by voice");
}

// Samples handed over from the connection's thread, bounded like the system's buffer.
struct CapturedQueue {
  std::mutex mutex;
  std::vector<std::int16_t> samples;
  // Set by on_error and never cleared, so after one failure every later take_captured() fails too.
  std::optional<std::string> failure;
};

class StreamMicrophone final : public MicrophoneStream {
 public:
  StreamMicrophone(std::unique_ptr<platform::AudioStreams> connection,
                   std::shared_ptr<CapturedQueue> queue)
      : connection_(std::move(connection)), queue_(std::move(queue)) {}

  // Separate from the constructor because the stream is opened on the connection first; it is only
  // held here, as samples come through the queue.
  void attach(std::unique_ptr<platform::CaptureStream> stream) { stream_ = std::move(stream); }

  Result<void> take_captured(std::vector<std::int16_t>& samples) override {
    std::lock_guard lock(queue_->mutex);
    // Checked before the samples are copied, so anything still queued at a failure is not handed
    // over.
    if (queue_->failure) return Error(*queue_->failure);
    samples.insert(samples.end(), queue_->samples.begin(), queue_->samples.end());
    queue_->samples.clear();
    return {};
  }

 private:
  std::unique_ptr<platform::AudioStreams> connection_;
  std::shared_ptr<CapturedQueue> queue_;
  // Closed first, so that no delivery runs once the rest is gone.
  std::unique_ptr<platform::CaptureStream> stream_;
};

void deliver(CapturedQueue& queue, const platform::AudioPacket& packet) {
  std::lock_guard lock(queue.mutex);
  // A packet without data stands for silence; writing zeros for its frames keeps the timing of the
  // samples around it.
  if (packet.data) {
    const auto* first = static_cast<const std::int16_t*>(packet.data);
    queue.samples.insert(queue.samples.end(), first, first + packet.frames);
  } else {
    queue.samples.insert(queue.samples.end(), packet.frames, 0);
  }
  // Drops the oldest samples when the listener falls behind: 3200 queued plus 320 new ones loses
  // the first 320 and keeps the latest 200 ms.
  if (queue.samples.size() > kMicrophoneBufferFrames)
    queue.samples.erase(queue.samples.begin(),
                        queue.samples.end() - static_cast<std::ptrdiff_t>(kMicrophoneBufferFrames));
}

// Format tag 1 is integer PCM and 3 is IEEE float; other combinations give nullopt, which play()
// turns into an error.
std::optional<SampleFormat> stream_sample(const ReplyWav& wav) {
  if (wav.format_tag == 1 && wav.bits_per_sample == 16) return SampleFormat::I16;
  if (wav.format_tag == 3 && wav.bits_per_sample == 32) return SampleFormat::F32;
  return std::nullopt;
}

class SoundStreamAudio final : public ClipVoiceAudio {
 public:
  Result<std::unique_ptr<MicrophoneStream>> open_microphone(const std::string& id) override {
    auto connection = connect();
    if (!connection) return connection.take_error();
    auto queue = std::make_shared<CapturedQueue>();
    platform::CaptureOptions options;
    options.source =
        id.empty() ? platform::CaptureSource::DefaultInput : platform::CaptureSource::Device;
    options.device = id;
    options.format = AudioFormat{SampleFormat::I16, kMicrophoneRate, 1};
    options.buffer_frames = kMicrophoneBufferFrames;
    options.name = "Quenda clip by voice";
    // Captures the shared pointer by value, so the queue lives as long as the callback does.
    options.on_packet = [queue](const platform::AudioPacket& packet) { deliver(*queue, packet); };
    options.on_error = [queue](const std::string& text) {
      std::lock_guard lock(queue->mutex);
      queue->failure = text;
    };
    auto stream = (*connection)->open_capture(std::move(options));
    if (!stream) return Error(id.empty() ? mic_not_found_text() : mic_disconnected_text());
    auto microphone = std::make_unique<StreamMicrophone>(std::move(*connection), queue);
    microphone->attach(std::move(*stream));
    return std::unique_ptr<MicrophoneStream>(std::move(microphone));
  }

  Result<void> play(const std::string& output_id, const ReplyWav& wav,
                    std::chrono::milliseconds deadline) override {
    const auto sample = stream_sample(wav);
    if (!sample || wav.channels == 0 || wav.sample_rate == 0)
      return Error("The reply's sound format cannot be played");
    auto connection = connect();
    if (!connection) return connection.take_error();
    platform::RenderOptions options;
    options.device = output_id;
    const AudioFormat format{*sample, wav.sample_rate, wav.channels};
    options.format = format;
    options.target_frames = wav.sample_rate / 5;
    options.name = "Quenda reply";
    auto opened = (*connection)->open_render(std::move(options));
    if (!opened) return opened.take_error();
    platform::RenderStream& stream = **opened;
    // At least 1, as the next line divides by it; a partial frame at the end of the data is left
    // out.
    const std::uint32_t block = std::max<std::uint32_t>(format.frame_bytes(), 1);
    const auto frames = static_cast<std::uint32_t>(wav.data.size() / block);
    // One deadline covers both writing and draining, and reaching it still returns success.
    const auto until = std::chrono::steady_clock::now() + deadline;
    std::uint32_t written = 0;
    while (written < frames && std::chrono::steady_clock::now() < until) {
      // The stream may take fewer frames than offered, so the offset advances by what it took and
      // the rest is offered after the next pause.
      auto taken = stream.write(wav.data.data() + std::size_t{written} * block, frames - written);
      if (!taken) return taken.take_error();
      written += *taken;
      std::this_thread::sleep_for(kPlaybackPoll);
    }
    // Returning destroys the stream, so the frames already queued get time to play first.
    while (stream.queued_frames() > 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(kPlaybackPoll);
    return {};
  }
};

}  // namespace

std::shared_ptr<ClipVoiceAudio> make_sound_stream_audio() {
  return std::make_shared<SoundStreamAudio>();
}

}  // namespace quenda::voicecmd
