#include "app/audiocap/audiocap.hpp"

#include <string_view>

#include "app/audiocap/wav_writer.hpp"

namespace quenda::audiocap {

namespace {

using std::chrono::duration_cast;
using std::chrono::microseconds;

constexpr auto kPollInterval = std::chrono::milliseconds(8);
constexpr auto kStartedPoll = std::chrono::milliseconds(5);

// Writes every packet that is ready; whether there was any.
bool drain_packets(RecordStream& stream, WavWriter& writer, std::uint64_t& frames_written) {
  const std::uint32_t block = stream.block_align();
  bool read_any = false;
  for (;;) {
    auto packet = stream.peek();
    if (!packet.ok() || !*packet) break;
    read_any = true;
    const AudioPacket& delivered = **packet;
    const std::uint64_t length = std::uint64_t{delivered.frames} * block;
    if (delivered.silent || delivered.bytes.empty()) {
      writer.append_silence(length);
    } else {
      writer.append(std::string_view(reinterpret_cast<const char*>(delivered.bytes.data()),
                                     std::min<std::uint64_t>(length, delivered.bytes.size())));
    }
    stream.release();
    frames_written += delivered.frames;
  }
  return read_any;
}

// Keeps the file in step with the wall clock while the source delivers nothing, leaving 10 ms
// for data still on its way.
void fill_silence(WavWriter& writer, std::uint64_t& frames_written, std::uint32_t rate,
                  std::uint32_t block, std::chrono::microseconds since_start) {
  const std::uint64_t expected = static_cast<std::uint64_t>(since_start.count()) * rate / 1'000'000;
  if (expected <= frames_written + rate / 25) return;
  const std::uint64_t target = expected - rate / 100;
  writer.append_silence((target - frames_written) * block);
  frames_written = target;
}

void run_capture_thread(RecordStreams& streams, AudioSource source, std::filesystem::path wav_path,
                        std::shared_ptr<CaptureShared> shared, CaptureClock clock) {
  std::optional<Result<CapturedWav>> result;
  try {
    result.emplace(capture_audio_to_wav(streams, source, wav_path, *shared, clock));
  } catch (...) {
    result.emplace(Error("audio thread panicked"));
  }
  {
    std::lock_guard lock(shared->started_mutex);
    shared->result = std::move(result);
  }
  shared->ended = true;
}

}  // namespace

std::string float_format_block(std::uint32_t frame_rate, std::uint16_t channels) {
  std::string block;
  auto put = [&block](std::uint32_t value, int bytes) {
    for (int at = 0; at < bytes; ++at)
      block.push_back(static_cast<char>((value >> (8 * at)) & 0xFF));
  };
  const std::uint32_t align = 4u * channels;
  // Speaker positions of the usual layouts; others name none.
  std::uint32_t mask = 0;
  switch (channels) {
    case 1:
      mask = 0x4;
      break;
    case 2:
      mask = 0x3;
      break;
    case 4:
      mask = 0x33;
      break;
    case 6:
      mask = 0x3F;
      break;
    case 8:
      mask = 0x63F;
      break;
    default:
      break;
  }
  put(0xFFFE, 2);  // WAVE_FORMAT_EXTENSIBLE
  put(channels, 2);
  put(frame_rate, 4);
  put(frame_rate * align, 4);
  put(align, 2);
  put(32, 2);
  put(22, 2);  // the extension's size
  put(32, 2);  // valid bits
  put(mask, 4);
  // KSDATAFORMAT_SUBTYPE_IEEE_FLOAT
  static constexpr unsigned char kFloatGuid[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                   0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  block.append(reinterpret_cast<const char*>(kFloatGuid), sizeof kFloatGuid);
  return block;
}

AudioCapture::AudioCapture(std::shared_ptr<CaptureShared> shared, std::thread thread,
                           CaptureClock clock)
    : shared_(std::move(shared)), thread_(std::move(thread)), clock_(std::move(clock)) {}

AudioCapture::~AudioCapture() {
  if (!shared_) return;
  shared_->stop = true;
  if (thread_.joinable()) thread_.detach();
}

AudioCapture start_audio_capture(RecordStreams& streams, AudioSource source,
                                 std::filesystem::path wav_path, CaptureClock clock) {
  auto shared = std::make_shared<CaptureShared>();
  std::thread thread(run_capture_thread, std::ref(streams), std::move(source), std::move(wav_path),
                     shared, clock);
  return AudioCapture(std::move(shared), std::move(thread), std::move(clock));
}

bool wait_audio_started(AudioCapture& capture, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  CaptureShared& shared = capture.shared();
  for (;;) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    {
      std::lock_guard lock(shared.started_mutex);
      if (shared.started) return true;
    }
    if (shared.ended) return false;
    std::this_thread::sleep_for(kStartedPoll);
  }
}

Result<CapturedWav> stop_audio_capture(AudioCapture& capture) {
  if (!capture.thread().joinable()) return Error("not started");
  CaptureShared& shared = capture.shared();
  shared.stop = true;
  capture.thread().join();
  std::lock_guard lock(shared.started_mutex);
  if (!shared.result) return Error("audio thread panicked");
  return std::move(*shared.result);
}

Result<CapturedWav> capture_audio_to_wav(RecordStreams& streams, const AudioSource& source,
                                         const std::filesystem::path& wav_path,
                                         CaptureShared& shared, const CaptureClock& clock) {
  auto opened = streams.open(source);
  if (!opened) return opened.take_error();
  RecordStream& stream = **opened;
  const std::uint32_t rate = stream.frame_rate();
  const std::uint32_t block = stream.block_align();
  auto writer = WavWriter::create(wav_path, stream.format_block(), block);
  if (!writer) return writer.take_error();
  if (auto started = stream.start(); !started) return started.take_error();
  const Instant start = clock.now();
  {
    std::lock_guard lock(shared.started_mutex);
    shared.started = start;
  }
  std::uint64_t frames_written = 0;
  while (!shared.stop && !writer->failed()) {
    clock.sleep(kPollInterval);
    if (!drain_packets(stream, *writer, frames_written)) {
      fill_silence(*writer, frames_written, rate, block,
                   duration_cast<microseconds>(clock.now() - start));
    }
  }
  stream.stop();
  CapturedWav captured{wav_path, start, std::nullopt};
  // A file cut short by a full disk still holds what was written, its sizes set.
  if (writer->failed()) captured.failure = "Could not write the sound file: " + writer->failure();
  if (auto finished = writer->finish(); !finished && !captured.failure) {
    return finished.take_error();
  }
  return captured;
}

}  // namespace quenda::audiocap
