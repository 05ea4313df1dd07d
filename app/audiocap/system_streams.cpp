/*
 * Opens capture streams on the platform's sound connection and hands their packets to the capture
 * thread. Each opened stream has a Queue shared by two sides: the callback built in float_capture
 * copies packets in, and SystemRecordStream::peek moves them out. Packets are kept only after
 * start(), which must follow open(), since open() fills in the frame size the callback copies by.
 * One connection, kept from the first attempt that succeeds, serves the later opens.
 */
#include "app/audiocap/system_streams.hpp"

#include <atomic>
#include <cstring>
#include <deque>
#include <vector>

namespace quenda::audiocap {

namespace {

// What the connection's thread delivered, waiting for the capture thread.
struct Delivered {
  std::vector<std::byte> bytes;  // empty for a hole
  std::uint32_t frames = 0;
  std::optional<std::chrono::steady_clock::time_point> captured;
};

struct Queue {
  std::mutex mutex;
  std::deque<Delivered> packets;
  // Raised by start(). Until then the callback drops packets, so it cannot read frame_bytes before
  // the opened stream's format has filled it in.
  std::atomic<bool> started = false;
  std::uint32_t frame_bytes = 0;
};

class SystemRecordStream final : public RecordStream {
 public:
  SystemRecordStream(std::shared_ptr<Queue> queue, platform::AudioFormat format)
      : queue_(std::move(queue)),
        block_(float_format_block(format.rate, format.channels)),
        rate_(format.rate),
        align_(format.frame_bytes()) {}

  void attach(std::unique_ptr<platform::CaptureStream> stream) { stream_ = std::move(stream); }

  const std::string& format_block() const override { return block_; }
  std::uint32_t frame_rate() const override { return rate_; }
  std::uint32_t block_align() const override { return align_; }
  // The stream runs from its opening on; the file begins with what comes after this.
  Result<void> start() override {
    queue_->started = true;
    return {};
  }
  // Moves the oldest packet into current_, and the returned span points into it, so the bytes last
  // until release() or the next peek() that finds a packet. The silent flag stays false because a
  // hole already shows as empty bytes.
  Result<std::optional<AudioPacket>> peek() override {
    std::lock_guard lock(queue_->mutex);
    if (queue_->packets.empty()) return std::optional<AudioPacket>();
    current_ = std::move(queue_->packets.front());
    queue_->packets.pop_front();
    return std::optional<AudioPacket>(
        AudioPacket{current_.bytes, current_.frames, false, current_.captured});
  }
  void release() override { current_ = {}; }
  void stop() override { stream_.reset(); }

 private:
  std::shared_ptr<Queue> queue_;
  std::unique_ptr<platform::CaptureStream> stream_;
  std::string block_;
  std::uint32_t rate_;
  std::uint32_t align_;
  Delivered current_;
};

platform::CaptureOptions float_capture(platform::CaptureSource source, std::string device,
                                       const std::shared_ptr<Queue>& queue) {
  platform::CaptureOptions options;
  options.source = source;
  options.device = std::move(device);
  options.sample = platform::SampleFormat::F32;
  options.name = "Quenda screen recording";
  options.on_packet = [queue](const platform::AudioPacket& packet) {
    if (!queue->started) return;
    Delivered delivered;
    delivered.frames = packet.frames;
    // The real facility's clock is the steady clock.
    if (packet.captured) {
      delivered.captured = std::chrono::steady_clock::time_point(
          std::chrono::duration_cast<std::chrono::steady_clock::duration>(*packet.captured));
    }
    // A hole has no data but keeps its frame count, so its length is not lost. For sound, 480
    // stereo frames of 8 bytes make 3840. The copy is made before taking the lock, so peek() waits
    // only for the push.
    if (packet.data != nullptr) {
      delivered.bytes.resize(std::size_t{packet.frames} * queue->frame_bytes);
      std::memcpy(delivered.bytes.data(), packet.data, delivered.bytes.size());
    }
    std::lock_guard lock(queue->mutex);
    queue->packets.push_back(std::move(delivered));
  };
  return options;
}

}  // namespace

SystemRecordStreams::SystemRecordStreams(
    std::function<Result<std::unique_ptr<platform::AudioStreams>>()> connect)
    : connect_(std::move(connect)) {}

Result<platform::AudioStreams*> SystemRecordStreams::connection() {
  std::lock_guard lock(mutex_);
  // A failed attempt leaves streams_ empty, so the next open tries again. The lock is held while
  // connecting, so simultaneous opens cannot make two connections.
  if (!streams_) {
    auto connected = connect_();
    if (!connected) return Error("No audio device: " + connected.error().text());
    streams_ = std::move(connected).value();
    // Deliveries held back by a busy machine would reach the file late.
    (void)streams_->serve_in_real_time();
  }
  return streams_.get();
}

Result<std::unique_ptr<RecordStream>> SystemRecordStreams::open(const AudioSource& source) {
  auto streams = connection();
  if (!streams) return streams.take_error();
  auto queue = std::make_shared<Queue>();
  auto open_on = [&](platform::CaptureSource kind,
                     const std::string& device) -> Result<std::unique_ptr<RecordStream>> {
    auto opened = (*streams)->open_capture(float_capture(kind, device, queue));
    if (!opened) return opened.take_error();
    const platform::AudioFormat format = (*opened)->format();
    // The WAV format block is built for 32-bit float, so samples of another kind would be
    // misdescribed in the file.
    if (format.sample != platform::SampleFormat::F32 || format.channels == 0) {
      return Error("The sound device gave an unexpected format");
    }
    queue->frame_bytes = format.frame_bytes();
    auto stream = std::make_unique<SystemRecordStream>(queue, format);
    stream->attach(std::move(opened).value());
    return std::unique_ptr<RecordStream>(std::move(stream));
  };
  if (!source.device) {
    auto monitor = open_on(platform::CaptureSource::DefaultOutputMonitor, "");
    if (!monitor) return Error("No audio device: " + monitor.error().text());
    return monitor;
  }
  // An empty id goes straight to the default input. A named device that fails has its error
  // discarded, and the fallback reuses the same queue, still empty because start() has not run.
  if (!source.device->empty()) {
    auto device = open_on(platform::CaptureSource::Device, *source.device);
    if (device) return device;
  }
  auto fallback = open_on(platform::CaptureSource::DefaultInput, "");
  if (!fallback) return Error("No audio device: " + fallback.error().text());
  return fallback;
}

}  // namespace quenda::audiocap
