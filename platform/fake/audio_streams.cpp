/*
 * Simulates capture and render streams on a clock that moves only in advance. Opening a stream
 * puts a pointer to its entry into the shared State; advance then repeatedly picks the entry due
 * first, sets the clock to its due time, moves one packet and schedules the next. Captured packets
 * come from the endpoint's signal function, while rendered ones are decoded to floats and kept per
 * endpoint for take_played. Stream callbacks run on the thread that called into the fake, with the
 * recursive mutex held, so they may call its methods again. Only the delay of an open is spent in
 * real time.
 */
#include "platform/fake/audio_streams.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <thread>

namespace quenda::platform::fake {

namespace {

constexpr std::string_view kMonitorSuffix = ".monitor";

template <class Integer>
Integer scaled(float value, double scale, double offset) {
  double x = std::round(std::clamp(static_cast<double>(value), -1.0, 1.0) * scale + offset);
  return static_cast<Integer>(std::clamp(x, offset - scale, offset + scale - 1.0));
}

}  // namespace

// Count is in samples, not frames, so callers multiply by the channels. The memcpy calls let the
// destination be unaligned, which packed 24-bit samples need.
void encode_samples(SampleFormat format, const float* from, size_t count, void* to) {
  auto* bytes = static_cast<uint8_t*>(to);
  for (size_t at = 0; at < count; ++at) {
    float value = from[at];
    switch (format) {
      case SampleFormat::U8: {
        bytes[at] = scaled<uint8_t>(value, 128.0, 128.0);
        break;
      }
      case SampleFormat::I16: {
        int16_t sample = scaled<int16_t>(value, 32768.0, 0.0);
        std::memcpy(bytes + at * 2, &sample, 2);
        break;
      }
      case SampleFormat::U16: {
        uint16_t sample = scaled<uint16_t>(value, 32768.0, 32768.0);
        std::memcpy(bytes + at * 2, &sample, 2);
        break;
      }
      case SampleFormat::I24: {
        int32_t sample = scaled<int32_t>(value, 8388608.0, 0.0);
        // Copies the low three bytes of the integer, which come first in memory on a little-endian
        // machine.
        std::memcpy(bytes + at * 3, &sample, 3);
        break;
      }
      case SampleFormat::I32: {
        int32_t sample = scaled<int32_t>(value, 2147483648.0, 0.0);
        std::memcpy(bytes + at * 4, &sample, 4);
        break;
      }
      // Floats pass through unchanged, without the clamp to -1..1 that the integer formats get.
      case SampleFormat::F32:
        std::memcpy(bytes + at * 4, &value, 4);
        break;
      case SampleFormat::Unknown:
        return;
    }
  }
}

// Reverses encode_samples by dividing by the same scale, so full scale comes back slightly short:
// 1.0 stored as 32767 reads as 32767/32768. An unknown format gives zeros, so the output is always
// filled.
void decode_samples(SampleFormat format, const void* from, size_t count, float* to) {
  const auto* bytes = static_cast<const uint8_t*>(from);
  for (size_t at = 0; at < count; ++at) {
    switch (format) {
      case SampleFormat::U8:
        to[at] = static_cast<float>((bytes[at] - 128.0) / 128.0);
        break;
      case SampleFormat::I16: {
        int16_t sample = 0;
        std::memcpy(&sample, bytes + at * 2, 2);
        to[at] = static_cast<float>(sample / 32768.0);
        break;
      }
      case SampleFormat::U16: {
        uint16_t sample = 0;
        std::memcpy(&sample, bytes + at * 2, 2);
        to[at] = static_cast<float>((sample - 32768.0) / 32768.0);
        break;
      }
      case SampleFormat::I24: {
        int32_t sample = 0;
        // Fills the low three bytes and leaves the top one zero, so FF FF FF arrives as
        // 0x00FFFFFF; the two shifts then carry its top bit down and make it -1.
        std::memcpy(&sample, bytes + at * 3, 3);
        sample = (sample << 8) >> 8;  // sign-extends the 24 bits
        to[at] = static_cast<float>(sample / 8388608.0);
        break;
      }
      case SampleFormat::I32: {
        int32_t sample = 0;
        std::memcpy(&sample, bytes + at * 4, 4);
        to[at] = static_cast<float>(sample / 2147483648.0);
        break;
      }
      case SampleFormat::F32:
        std::memcpy(&to[at], bytes + at * 4, 4);
        break;
      case SampleFormat::Unknown:
        to[at] = 0.0f;
        break;
    }
  }
}

// One open stream's schedule and buffers. Owned by its stream object, listed in the state.
struct FakeStreamEntry {
  std::string device{};  // the endpoint's id (for a monitor, the output's)
  bool capture = false;
  AudioFormat format{};
  // Origin of the schedule: frames_done counts from this moment. Releasing a stall moves it to the
  // current time and sets frames_done back to zero.
  AudioClock opened{};
  uint64_t frames_done = 0;
  // Runs on across a stall, unlike frames_done, so the cycle of packet sizes and the spacing of
  // holes are not restarted.
  uint64_t packets_done = 0;
  AudioClock next_due{};
  // Once set it stays set: the stream gets no more packets, but remains listed until its object is
  // destroyed.
  bool failed = false;
  std::vector<uint8_t> buffer{};
  std::vector<float> samples{};
  std::deque<uint8_t> queued{};  // written render streams
  // The most that write lets the queue hold, in frames. Capture streams leave it at zero.
  uint32_t target_frames = 0;
  std::function<void(const AudioPacket&)> on_packet{};
  std::function<void(void*, uint32_t, AudioClock)> on_fill{};
  std::function<uint32_t(AudioClock)> on_underflow{};
  std::function<void(const std::string&)> on_error{};
};

// Held by shared_ptr from each stream as well as from FakeAudioStreams, so a stream that outlives
// the latter can still unregister itself. The mutex is recursive because the open functions call
// other locking methods, and callbacks may do the same.
struct FakeAudioStreams::State {
  mutable std::recursive_mutex mutex;
  // Starting at one second leaves room for the first captured packet to have begun before its
  // stream was opened.
  AudioClock now{std::chrono::seconds(1)};
  std::map<std::string, FakeAudioEndpoint> endpoints;
  // Kept by id apart from the endpoints, so replacing or removing an endpoint does not lift its
  // stall.
  std::map<std::string, bool> stalled;
  std::string default_input;
  std::string default_output;
  std::optional<std::string> next_open_failure;
  bool refuse_audio_thread = false;
  std::optional<std::thread::id> audio_thread;
  std::vector<FakeStreamEntry*> streams;
  std::map<std::string, std::vector<float>> played;

  FakeAudioEndpoint* endpoint(const std::string& id) {
    auto found = endpoints.find(id);
    return found != endpoints.end() ? &found->second : nullptr;
  }

  void fail(FakeStreamEntry& stream, const std::string& text) {
    if (stream.failed) return;
    // Set before the callback runs, so that a callback which leads back here cannot report the
    // same stream twice.
    stream.failed = true;
    if (stream.on_error) stream.on_error(text);
  }

  // Works the due time out from all frames since opening, so rounding does not add up from packet
  // to packet. At 48000 Hz, 480 frames done put the next packet 10 ms after opening; a skew of
  // 0.01 makes the rate 48480 and the wait about 9.9 ms. The skewed rate must stay above zero.
  void schedule(FakeStreamEntry& stream, const FakeAudioEndpoint& endpoint) {
    double rate = stream.format.rate * (1.0 + endpoint.rate_skew);
    stream.next_due =
        stream.opened + std::chrono::duration_cast<AudioClock>(std::chrono::duration<double>(
                            static_cast<double>(stream.frames_done) / rate));
    // A stream that was stalled resumes now rather than catching up at once.
    stream.next_due = std::max(stream.next_due, now);
  }

  // Cycles through the endpoint's sizes by packet number: with sizes 100 and 200, packets 0, 1 and
  // 2 have 100, 200 and 100 frames. Without a list each packet has 480.
  uint32_t packet_frames(const FakeStreamEntry& stream, const FakeAudioEndpoint& endpoint) {
    if (endpoint.packet_frames.empty()) return 480;
    return endpoint.packet_frames[stream.packets_done % endpoint.packet_frames.size()];
  }

  // Moves one packet and counts it. The counters are updated after the callbacks, so a callback
  // must not destroy the stream it is called for.
  void run(FakeStreamEntry& stream, FakeAudioEndpoint& endpoint) {
    uint32_t frames = packet_frames(stream, endpoint);
    size_t count = static_cast<size_t>(frames) * stream.format.channels;
    stream.buffer.resize(count * sample_bytes(stream.format.sample));
    stream.samples.resize(count);
    if (stream.capture) {
      for (uint32_t frame = 0; frame < frames; ++frame)
        for (uint16_t channel = 0; channel < stream.format.channels; ++channel)
          stream.samples[frame * stream.format.channels + channel] =
              endpoint.signal ? endpoint.signal(stream.frames_done + frame, channel) : 0.0f;
      encode_samples(stream.format.sample, stream.samples.data(), count, stream.buffer.data());
      // Counting from one, a hole_every of 3 drops the third packet, the sixth and so on; zero
      // turns holes off.
      bool hole = endpoint.hole_every != 0 && (stream.packets_done + 1) % endpoint.hole_every == 0;
      // The packet's length in time follows the nominal rate, not the skewed one that schedule
      // uses.
      const AudioClock span = std::chrono::duration_cast<AudioClock>(
          std::chrono::duration<double>(static_cast<double>(frames) / stream.format.rate));
      if (stream.on_packet)
        stream.on_packet({hole ? nullptr : stream.buffer.data(), frames, now, now - span});
    } else {
      // A fill callback takes precedence; bytes queued through write are drained only for a stream
      // that has none.
      if (stream.on_fill) {
        stream.on_fill(stream.buffer.data(), frames, now);
      } else {
        // Zeroing first covers a queue that runs short: if 3840 bytes are due and 1920 are queued,
        // the second half stays zero.
        std::fill(stream.buffer.begin(), stream.buffer.end(), uint8_t{0});
        size_t taken = std::min(stream.buffer.size(), stream.queued.size());
        std::copy_n(stream.queued.begin(), taken, stream.buffer.begin());
        stream.queued.erase(stream.queued.begin(), stream.queued.begin() + taken);
      }
      decode_samples(stream.format.sample, stream.buffer.data(), count, stream.samples.data());
      // Playback is gathered per endpoint as interleaved floats, whatever the stream's format. Two
      // streams on one endpoint are appended packet by packet, not mixed.
      auto& out = played[stream.device];
      out.insert(out.end(), stream.samples.begin(), stream.samples.end());
    }
    stream.frames_done += frames;
    stream.packets_done += 1;
  }

  // The stream due first that may run by `until`.
  FakeStreamEntry* next_stream(AudioClock until) {
    FakeStreamEntry* first = nullptr;
    for (FakeStreamEntry* stream : streams) {
      // A due time equal to the limit still runs. The strict comparison below lets the stream
      // opened earlier go first when two are due together.
      if (stream->failed || stalled[stream->device] || stream->next_due > until) continue;
      if (first == nullptr || stream->next_due < first->next_due) first = stream;
    }
    return first;
  }
};

namespace {

using State = FakeAudioStreams::State;

// Registers the address of its own entry, so the registration is made only once the entry sits in
// its final place, and the object must not move while it lives.
class FakeCapture final : public CaptureStream {
 public:
  FakeCapture(std::shared_ptr<State> state, FakeStreamEntry entry)
      : state_(std::move(state)), entry_(std::move(entry)) {
    std::lock_guard lock(state_->mutex);
    state_->streams.push_back(&entry_);
  }
  ~FakeCapture() override {
    // Taking the mutex makes destruction wait until an advance on another thread has finished with
    // the entry.
    std::lock_guard lock(state_->mutex);
    std::erase(state_->streams, &entry_);
  }
  AudioFormat format() const override { return entry_.format; }
  std::string device() const override { return entry_.device; }

 private:
  std::shared_ptr<State> state_;
  FakeStreamEntry entry_;
};

// Registers its entry as FakeCapture does, and adds the queue that write fills and advance drains.
class FakeRender final : public RenderStream {
 public:
  FakeRender(std::shared_ptr<State> state, FakeStreamEntry entry)
      : state_(std::move(state)), entry_(std::move(entry)) {
    std::lock_guard lock(state_->mutex);
    state_->streams.push_back(&entry_);
  }
  ~FakeRender() override {
    std::lock_guard lock(state_->mutex);
    std::erase(state_->streams, &entry_);
  }
  AudioFormat format() const override { return entry_.format; }
  std::string device() const override { return entry_.device; }
  uint32_t buffer_frames() override { return entry_.target_frames; }

  uint32_t queued_frames() override {
    std::lock_guard lock(state_->mutex);
    return static_cast<uint32_t>(entry_.queued.size() / entry_.format.frame_bytes());
  }

  // Takes only what fits and returns that number, so the caller has to offer the rest again later.
  // A failed stream refuses everything.
  Result<uint32_t> write(const void* data, uint32_t frames) override {
    std::lock_guard lock(state_->mutex);
    if (entry_.failed) return Error("Bad state");
    uint32_t queued = static_cast<uint32_t>(entry_.queued.size() / entry_.format.frame_bytes());
    // With a target of 480 and 300 frames queued, an offer of 400 is cut to 180. The inner min
    // keeps the unsigned subtraction from wrapping when on_underflow has lowered the target below
    // what is queued; the room is then zero.
    uint32_t taken =
        std::min(frames, entry_.target_frames - std::min(entry_.target_frames, queued));
    const auto* bytes = static_cast<const uint8_t*>(data);
    entry_.queued.insert(entry_.queued.end(), bytes, bytes + taken * entry_.format.frame_bytes());
    return taken;
  }

 private:
  std::shared_ptr<State> state_;
  FakeStreamEntry entry_;
};

// Streams cannot be opened with packed 24-bit samples, although encode_samples and decode_samples
// handle them.
bool openable(SampleFormat format) {
  return format != SampleFormat::Unknown && format != SampleFormat::I24;
}

}  // namespace

FakeAudioStreams::FakeAudioStreams() : state_(std::make_shared<State>()) {}
FakeAudioStreams::~FakeAudioStreams() = default;

// Replaces an endpoint with the same id. Open streams look theirs up for each packet, so they go
// on with the new one's signal and packet sizes but keep their own format.
void FakeAudioStreams::add_endpoint(FakeAudioEndpoint endpoint) {
  std::lock_guard lock(state_->mutex);
  std::string id = endpoint.id;
  state_->endpoints[id] = std::move(endpoint);
}

// Consulted when a stream is opened; streams already open stay on the endpoint they were given.
void FakeAudioStreams::set_default(AudioDirection direction, const std::string& id) {
  std::lock_guard lock(state_->mutex);
  (direction == AudioDirection::Input ? state_->default_input : state_->default_output) = id;
}

void FakeAudioStreams::remove_endpoint(const std::string& id) {
  std::lock_guard lock(state_->mutex);
  // Erased before the streams are told, so an error callback that tries to reopen the endpoint
  // finds it gone.
  state_->endpoints.erase(id);
  // Walks a copy because an error callback may open another stream, which would change the list
  // under the loop. Captures of an output's monitor fail as well, since they carry the output's
  // id.
  for (FakeStreamEntry* stream : std::vector(state_->streams))
    if (stream->device == id) state_->fail(*stream, "Entity killed");
}

// The endpoint itself stays, so new streams can be opened on it at once.
void FakeAudioStreams::fail_endpoint(const std::string& id, const std::string& text) {
  std::lock_guard lock(state_->mutex);
  for (FakeStreamEntry* stream : std::vector(state_->streams))
    if (stream->device == id) state_->fail(*stream, text);
}

// Setting a stall only raises the flag that next_stream checks. Lifting it restarts the schedule
// of the endpoint's streams from the current time.
void FakeAudioStreams::stall(const std::string& id, bool stalled) {
  std::lock_guard lock(state_->mutex);
  state_->stalled[id] = stalled;
  if (stalled) return;
  for (FakeStreamEntry* stream : state_->streams)
    if (auto* endpoint = state_->endpoint(stream->device); endpoint && stream->device == id) {
      // The stalled time is lost to the stream, as a device that stopped would lose it.
      stream->opened = state_->now;
      // With no frames counted since the new origin, schedule makes the stream due immediately.
      // The signal function also starts again from frame zero.
      stream->frames_done = 0;
      state_->schedule(*stream, *endpoint);
      // A render stream ran dry meanwhile, and the system says so.
      if (!stream->capture && stream->on_underflow)
        if (uint32_t target = stream->on_underflow(state_->now); target != 0)
          stream->target_frames = target;
    }
}

// Applies from the next packet, and the position in the new list follows from the packets already
// done.
void FakeAudioStreams::set_packet_frames(const std::string& id, std::vector<uint32_t> frames) {
  std::lock_guard lock(state_->mutex);
  if (auto* endpoint = state_->endpoint(id)) endpoint->packet_frames = std::move(frames);
}

// Takes effect at the next scheduling, where it is applied to all frames since the stream's origin
// and not just to the coming ones.
void FakeAudioStreams::set_rate_skew(const std::string& id, double skew) {
  std::lock_guard lock(state_->mutex);
  if (auto* endpoint = state_->endpoint(id)) endpoint->rate_skew = skew;
}

// Used up by the next open that gets as far as checking it, in either direction.
void FakeAudioStreams::fail_next_open(const std::string& text) {
  std::lock_guard lock(state_->mutex);
  state_->next_open_failure = text;
}

void FakeAudioStreams::refuse_audio_thread(bool refuse) {
  std::lock_guard lock(state_->mutex);
  state_->refuse_audio_thread = refuse;
}

// Both ends of the span count: on a 48000 Hz stream opened just now with 480-frame packets, a
// first advance of 20 ms runs packets at 0, 10 and 20 ms, and a second one runs those at 30 and 40
// ms.
void FakeAudioStreams::advance(AudioClock duration) {
  std::lock_guard lock(state_->mutex);
  AudioClock until = state_->now + duration;
  // The loop ends because each packet pushes its stream's due time forward, so a list of packet
  // sizes must not consist of zeros alone.
  while (FakeStreamEntry* stream = state_->next_stream(until)) {
    // Set before the packet runs, so that now() called from a callback gives the stream's due
    // time.
    state_->now = stream->next_due;
    FakeAudioEndpoint* endpoint = state_->endpoint(stream->device);
    if (endpoint == nullptr) {
      // Failing the stream also takes it out of next_stream's choice, without which the loop would
      // pick it again.
      state_->fail(*stream, "Entity killed");
      continue;
    }
    state_->run(*stream, *endpoint);
    state_->schedule(*stream, *endpoint);
  }
  // Reaches the full span even when no stream was due.
  state_->now = until;
}

// Hands over the samples and leaves the record empty, so each call returns what was played since
// the last one.
std::vector<float> FakeAudioStreams::take_played(const std::string& id) {
  std::lock_guard lock(state_->mutex);
  return std::exchange(state_->played[id], {});
}

// Counts failed streams too, until their objects are destroyed.
size_t FakeAudioStreams::open_streams() const {
  std::lock_guard lock(state_->mutex);
  return state_->streams.size();
}

// Answers for the calling thread: another thread gets false even while one is registered.
bool FakeAudioStreams::audio_thread_registered() const {
  std::lock_guard lock(state_->mutex);
  return state_->audio_thread == std::this_thread::get_id();
}

Result<AudioFormat> FakeAudioStreams::endpoint_format(AudioDirection direction,
                                                      const std::string& id) {
  std::lock_guard lock(state_->mutex);
  const std::string& name = !id.empty()                          ? id
                            : direction == AudioDirection::Input ? state_->default_input
                                                                 : state_->default_output;
  FakeAudioEndpoint* endpoint = state_->endpoint(name);
  // An endpoint whose own id ends in the suffix is matched first. Otherwise an input named
  // "speakers.monitor" takes the format of the output "speakers".
  if (endpoint == nullptr && direction == AudioDirection::Input && name.ends_with(kMonitorSuffix))
    endpoint = state_->endpoint(name.substr(0, name.size() - kMonitorSuffix.size()));
  else if (endpoint != nullptr && endpoint->direction != direction)
    endpoint = nullptr;
  if (endpoint == nullptr) return Error("No such entity");
  return endpoint->format;
}

Result<std::unique_ptr<CaptureStream>> FakeAudioStreams::open_capture(CaptureOptions options) {
  // Sleeps before taking the mutex, so other threads can go on using the fake meanwhile. The delay
  // is looked up by the device named in the options, not by the default resolved later.
  std::this_thread::sleep_for(open_delay(options.device));
  std::lock_guard lock(state_->mutex);
  if (auto failure = std::exchange(state_->next_open_failure, std::nullopt)) return Error(*failure);
  std::string id = options.source == CaptureSource::Device ? options.device
                   : options.source == CaptureSource::DefaultInput
                       ? state_->default_input
                       : state_->default_output + std::string(kMonitorSuffix);
  auto own = endpoint_format(AudioDirection::Input, id);
  if (!own) return own.take_error();
  AudioFormat format = options.format.value_or(*own);
  // A separately requested sample type counts only when no full format is given; rate and channels
  // then stay the endpoint's own.
  if (!options.format && options.sample) format.sample = *options.sample;
  if (!openable(format.sample))
    return Error("Unsupported sample format " + std::string(sample_format_name(format.sample)));
  // A monitor capture is stored under its output's id, "speakers" for "speakers.monitor", so that
  // stalls, failures and removal of the output reach it.
  std::string device = id.ends_with(kMonitorSuffix) && !state_->endpoint(id)
                           ? id.substr(0, id.size() - kMonitorSuffix.size())
                           : id;
  FakeStreamEntry entry{.device = device, .capture = true, .format = format, .opened = state_->now};
  entry.on_packet = std::move(options.on_packet);
  entry.on_error = std::move(options.on_error);
  // The first packet is due at once and arrives with the next advance.
  entry.next_due = state_->now;
  return std::unique_ptr<CaptureStream>(std::make_unique<FakeCapture>(state_, std::move(entry)));
}

Result<std::unique_ptr<RenderStream>> FakeAudioStreams::open_render(RenderOptions options) {
  std::this_thread::sleep_for(open_delay(options.device));
  std::lock_guard lock(state_->mutex);
  if (auto failure = std::exchange(state_->next_open_failure, std::nullopt)) return Error(*failure);
  std::string id = options.device.empty() ? state_->default_output : options.device;
  // Only checks that the output exists; the stream runs in the caller's format, not the
  // endpoint's.
  if (auto own = endpoint_format(AudioDirection::Output, id); !own) return own.take_error();
  if (!openable(options.format.sample))
    return Error("Unsupported sample format " +
                 std::string(sample_format_name(options.format.sample)));
  FakeStreamEntry entry{.device = id, .format = options.format, .opened = state_->now};
  // Without a requested size the queue holds 10 ms, which is 480 frames at 48000 Hz.
  entry.target_frames =
      options.target_frames != 0 ? options.target_frames : options.format.rate / 100;
  entry.on_fill = std::move(options.on_fill);
  entry.on_underflow = std::move(options.on_underflow);
  entry.on_error = std::move(options.on_error);
  // The first request comes at once, as a real device asks to be filled before it starts.
  entry.next_due = state_->now;
  return std::unique_ptr<RenderStream>(std::make_unique<FakeRender>(state_, std::move(entry)));
}

std::chrono::milliseconds FakeAudioStreams::open_delay(const std::string& id) const {
  std::lock_guard lock(state_->mutex);
  const FakeAudioEndpoint* endpoint = state_->endpoint(id);
  return endpoint != nullptr ? endpoint->open_delay : std::chrono::milliseconds(0);
}

AudioClock FakeAudioStreams::now() {
  std::lock_guard lock(state_->mutex);
  return state_->now;
}

// There is one slot, so a later registration replaces an earlier one. A refusal leaves the slot as
// it was.
bool FakeAudioStreams::register_audio_thread() {
  std::lock_guard lock(state_->mutex);
  if (state_->refuse_audio_thread) return false;
  state_->audio_thread = std::this_thread::get_id();
  return true;
}

// Empties the slot whichever thread filled it.
void FakeAudioStreams::revert_audio_thread() {
  std::lock_guard lock(state_->mutex);
  state_->audio_thread.reset();
}

}  // namespace quenda::platform::fake
