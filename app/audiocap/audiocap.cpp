#include "app/audiocap/audiocap.hpp"

#include <string_view>

#include "app/audiocap/wav_writer.hpp"

namespace quenda::audiocap {

namespace {

using std::chrono::duration_cast;
using std::chrono::microseconds;

constexpr auto kPollInterval = std::chrono::milliseconds(8);
constexpr auto kStartedPoll = std::chrono::milliseconds(5);

// Sound that may still be on its way: a busy machine holds deliveries back this long at times,
// and silence written in their place would push them late.
constexpr auto kInFlight = std::chrono::seconds(5);

// The file being written: frame W of it was captured at `origin` + W / R. The origin is fixed by
// the first packet that tells its capture moment, or by the first silence; until then the
// first delivery stands for it.
struct Timeline {
  WavWriter& writer;
  std::uint32_t rate;
  std::uint32_t block;
  std::optional<Instant> origin;
  std::optional<Instant> first_delivery;
  std::uint64_t frames_written = 0;

  Instant origin_or(Instant start) const { return origin.value_or(first_delivery.value_or(start)); }

  // Frames from one moment to a later one; none to an earlier one.
  std::uint64_t frames_between(Instant from, Instant to) const {
    if (to <= from) return 0;
    const auto since = duration_cast<microseconds>(to - from).count();
    return static_cast<std::uint64_t>(since) * rate / 1'000'000;
  }
  // Whether the file is more than 40 ms short of frame `target`.
  bool short_of(std::uint64_t target) const { return target > frames_written + rate / 25; }

  // Silence up to frame `target` when the file is short of it.
  void fill_to(std::uint64_t target) {
    if (!short_of(target)) return;
    writer.append_silence((target - frames_written) * block);
    frames_written = target;
  }
};

// Writes every packet that is ready, each where its capture moment puts it when the source tells
// it: time the source skipped is written as silence; whether there was any.
bool drain_packets(RecordStream& stream, Timeline& file, Instant polled) {
  bool read_any = false;
  for (;;) {
    auto packet = stream.peek();
    if (!packet.ok() || !*packet) break;
    read_any = true;
    const AudioPacket& delivered = **packet;
    if (!file.first_delivery) file.first_delivery = polled;
    if (delivered.captured) {
      if (!file.origin) {
        file.origin =
            *delivered.captured - duration_cast<Instant::duration>(std::chrono::duration<double>(
                                      static_cast<double>(file.frames_written) / file.rate));
      }
      file.fill_to(file.frames_between(*file.origin, *delivered.captured));
    }
    const std::uint64_t length = std::uint64_t{delivered.frames} * file.block;
    if (delivered.silent || delivered.bytes.empty()) {
      file.writer.append_silence(length);
    } else {
      file.writer.append(std::string_view(reinterpret_cast<const char*>(delivered.bytes.data()),
                                          std::min<std::uint64_t>(length, delivered.bytes.size())));
    }
    stream.release();
    file.frames_written += delivered.frames;
  }
  return read_any;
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
  auto writer = WavWriter::create(wav_path, stream.format_block(), stream.block_align());
  if (!writer) return writer.take_error();
  if (auto started = stream.start(); !started) return started.take_error();
  const Instant start = clock.now();
  {
    std::lock_guard lock(shared.started_mutex);
    shared.started = start;
  }
  Timeline file{*writer, stream.frame_rate(), stream.block_align(), std::nullopt};
  // While the source delivers nothing the file follows the wall clock, a few seconds behind.
  auto follow_clock = [&](Instant now, std::chrono::microseconds behind) {
    const Instant origin = file.origin_or(start);
    const std::uint64_t target = file.frames_between(origin + behind, now);
    if (!file.short_of(target)) return;
    file.origin = origin;
    file.fill_to(target);
  };
  while (!shared.stop && !writer->failed()) {
    clock.sleep(kPollInterval);
    const Instant polled = clock.now();
    if (!drain_packets(stream, file, polled)) follow_clock(polled, kInFlight);
  }
  // What had not come by the stop is silence: the file lasts until the stop.
  if (!writer->failed()) {
    const Instant stopped = clock.now();
    (void)drain_packets(stream, file, stopped);
    follow_clock(stopped, microseconds(0));
  }
  stream.stop();
  CapturedWav captured{wav_path, file.origin_or(start), std::nullopt};
  // A file cut short by a full disk still holds what was written, its sizes set.
  if (writer->failed()) captured.failure = "Could not write the sound file: " + writer->failure();
  if (auto finished = writer->finish(); !finished && !captured.failure) {
    return finished.take_error();
  }
  return captured;
}

}  // namespace quenda::audiocap
