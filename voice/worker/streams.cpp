/*
 * Runs the device callbacks on both sides of the voice chain. A microphone packet is reduced to
 * mono and pushed into a ring at the device's rate; an output callback pulls 48 kHz samples from
 * its own ring, resamples them for the device and shapes their level. The open functions build a
 * feed that the stream's callbacks hold by shared pointer, so ring, counters and flags stay valid
 * while a released stream fades out. Errors and callback counts come back through ErrorChannel and
 * check_output_watchdog, which needs repeated calls to notice a stall.
 */
#include "voice/worker/streams.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

namespace voice {

namespace {

using quenda::Error;
using quenda::Result;
using quenda::platform::AudioClock;
using quenda::platform::AudioPacket;
using quenda::platform::SampleFormat;

constexpr double kChainRateHz = 48000.0;
// 10 ms at 48 kHz: the system's own buffer, and the margin an underrun adds, up to 30 ms.
constexpr uint64_t kBlockFrames = 480;
constexpr uint64_t kMaxExtraMargin = 1440;
constexpr auto kWatchdogLimit = std::chrono::seconds(3);
constexpr auto kReleaseDelay = std::chrono::milliseconds(30);

std::atomic<int> releases_running{0};

std::string format_name(SampleFormat format) {
  return std::string(quenda::platform::sample_format_name(format));
}

uint64_t ceil_frames_at_chain_rate(uint64_t frames, double rate) {
  return static_cast<uint64_t>(std::ceil(static_cast<double>(frames) * kChainRateHz / rate));
}

// Raises a callback-gap counter and remembers this callback's time.
void note_callback_time(std::optional<AudioClock>& previous, AudioClock now,
                        std::atomic<uint64_t>& gap) {
  if (previous)
    raise_to(gap, static_cast<uint64_t>(std::max<int64_t>(0, (now - *previous).count())));
  previous = now;
}

// The state of the capture callback. There must be at least one channel, which open_microphone
// ensures, or channels - 1 in on_packet would wrap.
struct MicrophoneFeed {
  SampleFormat format;
  uint16_t channels;
  uint32_t rate;
  std::shared_ptr<SampleRing> ring;
  std::shared_ptr<LiveParams> live;
  std::shared_ptr<StreamStats> stats;
  Waker* waker;
  std::optional<AudioClock> previous;

  void on_packet(const AudioPacket& packet) {
    note_callback_time(previous, packet.time, stats->input_max_callback_gap);
    raise_to(stats->input_max_packet, ceil_frames_at_chain_rate(packet.frames, rate));
    const int32_t channel = live->input_channel.load(std::memory_order_relaxed);
    // A negative channel asks for the average of all channels, and an index past the end falls
    // back to the last one: 5 on a stereo device picks 1.
    const std::size_t picked = std::min<std::size_t>(std::max(channel, 0), channels - 1);
    for (uint32_t frame = 0; frame < packet.frames; ++frame) {
      float sample = 0.0f;
      // A hole in the stream is silence.
      if (packet.data != nullptr) sample = take_frame(packet.data, frame, channel, picked);
      if (!ring->push(sample)) stats->input_dropped.fetch_add(1, std::memory_order_relaxed);
    }
    if (waker != nullptr) waker->wake();
  }

  float take_frame(const void* data, uint32_t frame, int32_t channel, std::size_t picked) const {
    const std::size_t first = static_cast<std::size_t>(frame) * channels;
    if (channel >= 0) return sample_to_float(format, data, first + picked);
    float sum = -0.0f;
    for (uint16_t at = 0; at < channels; ++at)
      sum += sample_to_float(format, data, first + at);
    return sum / static_cast<float>(channels);
  }
};

}  // namespace

// The state behind one output's callbacks. Playback starts once the ring holds the target fill
// (primed), and an empty ring stops it until the target is reached again. Plain fields such as
// extra_margin are used by both on_fill and on_underflow, so these two must not run at the same
// time.
struct OutputFeed {
  SampleFormat format;
  uint16_t channels;
  double rate;
  bool is_monitor;
  std::shared_ptr<SampleRing> ring;
  std::shared_ptr<LiveParams> live;
  std::shared_ptr<StreamStats> stats;
  std::shared_ptr<std::atomic<uint64_t>> callbacks;
  std::shared_ptr<std::atomic<bool>> enabled;
  Waker* waker;
  Resampler resampler;
  bool primed = false;
  uint64_t packet_max = 0;
  uint64_t extra_margin = 0;
  float gain = 0.0f;
  float last_output = 0.0f;
  float held = 0.0f;
  uint32_t fade_counter = 0;
  uint32_t fade_length;
  float decay;
  std::optional<AudioClock> previous;

  // The fade lasts 5 ms and the tail has a 4 ms time constant: at 48 kHz that is 240 frames and a
  // factor of about 0.9948 per frame.
  OutputFeed(SampleFormat format, uint16_t channels, uint32_t rate, bool is_monitor)
      : format(format),
        channels(std::max<uint16_t>(1, channels)),
        rate(rate),
        is_monitor(is_monitor),
        resampler(kChainRateHz, rate),
        fade_length(std::max<uint32_t>(1, static_cast<uint32_t>(std::ceil(0.005 * rate)))),
        decay(static_cast<float>(std::exp(-1.0 / (0.004 * rate)))) {}

  void on_fill(void* data, uint32_t frames, AudioClock now) {
    note_callback_time(
        previous, now,
        is_monitor ? stats->monitor_max_callback_gap : stats->output_max_callback_gap);
    callbacks->fetch_add(1, std::memory_order_relaxed);
    // A 480-frame request at 48 kHz gives 512, and with an input packet of 480 the target becomes
    // 992. The maximum only grows, so one large request keeps the target deeper for the stream's
    // life.
    packet_max = std::max(packet_max, ceil_frames_at_chain_rate(frames, rate) + 32);
    const uint64_t input_packet = stats->input_max_packet.load(std::memory_order_relaxed);
    const uint64_t target = std::clamp<uint64_t>(
        std::max<uint64_t>(input_packet, 480) + packet_max + extra_margin, 960, 3360);
    if (!is_monitor) {
      raise_to(stats->output_max_packet_frames, frames);
      stats->output_prefill.store(target, std::memory_order_relaxed);
    }
    trim_excess(target);
    if (!primed && ring->occupancy() >= target) primed = true;
    const double fill = static_cast<double>(ring->occupancy());
    // Drift between the two clocks is absorbed by resampling: at 1240 samples against a target of
    // 992 the step grows by 0.025 percent, so the ring empties slightly faster; below the target
    // the step shrinks.
    const double correction = std::clamp(
        (fill - static_cast<double>(target)) / static_cast<double>(target) * 0.001, -0.003, 0.003);
    resampler.set_step(kChainRateHz / rate * (1.0 + correction));
    const bool is_enabled = enabled->load(std::memory_order_relaxed);
    const float gain_target =
        !is_enabled ? 0.0f
                    : (is_monitor ? live->monitor_gain.load(std::memory_order_relaxed) : 1.0f);
    const bool muted = live->muted.load(std::memory_order_relaxed);
    bool underrun = false;
    for (uint32_t frame = 0; frame < frames; ++frame) {
      // Samples are pulled even while muted, so the ring keeps moving; the gain is held at zero
      // meanwhile, which makes the sound ramp up after unmuting.
      float sample = next_sample(underrun);
      if (muted) {
        sample = 0.0f;
        gain = held = 0.0f;
        fade_counter = 0;
      } else {
        sample = shape(sample, gain_target);
        sample = std::clamp(sample, -kOutputLimit, kOutputLimit);
        last_output = sample;
      }
      for (uint16_t channel = 0; channel < channels; ++channel)
        float_to_sample(format, sample, data, static_cast<std::size_t>(frame) * channels + channel);
    }
    // A disabled output is fading out, so its dry ring neither counts as an underrun nor deepens
    // the margin.
    if (underrun && is_enabled) note_underrun();
    if (!is_monitor && waker != nullptr) waker->wake();
  }

  // The system played its buffer dry (this side was late, the ring may even be full): an
  // underrun as an empty ring is, and the system's own buffer deepens by the same margin.
  uint32_t on_underflow() {
    if (!enabled->load(std::memory_order_relaxed)) return 0;
    // Raised first, so the answer already contains the new margin: the first underrun gives 960
    // frames at 48 kHz, which is 882 at 44.1 kHz.
    note_underrun();
    return static_cast<uint32_t>(
        std::ceil(static_cast<double>(kBlockFrames + extra_margin) * rate / kChainRateHz));
  }

 private:
  void note_underrun() {
    // The margin never shrinks; only a newly opened stream starts from zero again. The next
    // on_fill applies it to its target.
    extra_margin = std::min<uint64_t>(extra_margin + kBlockFrames, kMaxExtraMargin);
    (is_monitor ? stats->monitor_underruns : stats->output_underruns)
        .fetch_add(1, std::memory_order_relaxed);
  }

  void trim_excess(uint64_t target) {
    // With a target of 992 and a packet_max of 512 the limit is 2016; a larger backlog is cut down
    // to the target. The cap of 4320 stays below the ring's 4800 samples, so a nearly full ring is
    // trimmed at any target.
    const uint64_t limit =
        std::min<uint64_t>(target + 2 * std::max<uint64_t>(packet_max, 480), 4320);
    if (ring->occupancy() <= limit) return;
    uint64_t popped = 0;
    float ignored = 0.0f;
    while (ring->occupancy() > target && ring->pop(ignored))
      ++popped;
    // The skip breaks the waveform, so the resampler starts afresh and the output cross-fades from
    // the last level played.
    resampler.reset();
    held = last_output;
    fade_counter = fade_length;
    (is_monitor ? stats->monitor_dropped : stats->output_dropped)
        .fetch_add(popped, std::memory_order_relaxed);
  }

  // The resampled ring sample while primed; an empty ring unprimes (the frame then decays).
  float next_sample(bool& underrun) {
    if (!primed) return 0.0f;
    for (;;) {
      if (auto out = resampler.resample()) return *out;
      float sample = 0.0f;
      if (!ring->pop(sample)) {
        // One dry spell counts once, since primed is now false and later calls return early until
        // the ring refills. The reset keeps samples from before the gap out of the next start.
        underrun = true;
        primed = false;
        resampler.reset();
        return 0.0f;
      }
      // A NaN would pass through std::clamp unchanged and reach the device, so non-finite samples
      // become silence here.
      resampler.feed(std::isfinite(sample) ? sample : 0.0f);
    }
  }

  // Gain ramp and cross-fade while primed; the decay tail of the last sample otherwise.
  float shape(float sample, float gain_target) {
    if (primed) {
      // Each frame covers 0.4 percent of the remaining distance, so about 63 percent is done after
      // 250 frames.
      gain += (gain_target - gain) * 0.004f;
      sample *= gain;
      if (fade_counter > 0) {
        // k starts at 1, so the first faded frame equals held and the join has no step.
        const float k = static_cast<float>(fade_counter) / static_cast<float>(fade_length);
        sample = sample * (1.0f - k) + held * k;
        --fade_counter;
      }
      return sample;
    }
    // on_fill stores each result in last_output, so the factor compounds into a decaying tail.
    // Each unprimed frame also rearms the fade, so playback resumes from the tail's current level
    // while the gain rises from zero.
    sample = decay * last_output;
    gain = 0.0f;
    held = sample;
    fade_counter = fade_length;
    return sample;
  }
};

// A failed exchange reloads seen, so the loop ends as soon as another thread has stored a value at
// least as large.
void raise_to(std::atomic<uint64_t>& counter, uint64_t value) {
  uint64_t seen = counter.load(std::memory_order_relaxed);
  while (value > seen && !counter.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

void ErrorChannel::send(std::string text) {
  std::lock_guard lock(mutex_);
  // The first error is kept, and peek does not remove it, so every later check reports it again.
  if (!text_) text_ = std::move(text);
}

std::optional<std::string> ErrorChannel::peek() const {
  std::lock_guard lock(mutex_);
  return text_;
}

bool is_supported_format(SampleFormat format) {
  return format == SampleFormat::I16 || format == SampleFormat::I32 ||
         format == SampleFormat::U16 || format == SampleFormat::F32;
}

float sample_to_float(SampleFormat format, const void* samples, std::size_t at) {
  const auto* bytes = static_cast<const unsigned char*>(samples);
  switch (format) {
    case SampleFormat::I16: {
      int16_t value;
      std::memcpy(&value, bytes + at * 2, 2);
      return static_cast<float>(value) / 32768.0f;
    }
    case SampleFormat::U16: {
      uint16_t value;
      std::memcpy(&value, bytes + at * 2, 2);
      return (static_cast<float>(value) - 32768.0f) / 32768.0f;
    }
    case SampleFormat::I32: {
      int32_t value;
      std::memcpy(&value, bytes + at * 4, 4);
      return static_cast<float>(static_cast<double>(value) / 2147483648.0);
    }
    case SampleFormat::F32: {
      float value;
      std::memcpy(&value, bytes + at * 4, 4);
      return value;
    }
    case SampleFormat::Unknown:
    case SampleFormat::U8:
    case SampleFormat::I24:
      return 0.0f;
  }
  return 0.0f;
}

void float_to_sample(SampleFormat format, float value, void* samples, std::size_t at) {
  auto* bytes = static_cast<unsigned char*>(samples);
  auto to_i16 = [](float x) {
    return static_cast<int16_t>(std::clamp(x * 32768.0f, -32768.0f, 32767.0f));
  };
  switch (format) {
    case SampleFormat::I16: {
      int16_t sample = to_i16(value);
      std::memcpy(bytes + at * 2, &sample, 2);
      return;
    }
    case SampleFormat::U16: {
      // Flipping the top bit adds the unsigned offset: 0 becomes 32768 and -32768 becomes 0.
      auto sample = static_cast<uint16_t>(static_cast<uint16_t>(to_i16(value)) ^ 0x8000u);
      std::memcpy(bytes + at * 2, &sample, 2);
      return;
    }
    case SampleFormat::I32: {
      // The limits need double: as a float, 2147483647 would round up to 2147483648, and the cast
      // would overflow.
      double scaled =
          std::clamp(static_cast<double>(value) * 2147483648.0, -2147483648.0, 2147483647.0);
      auto sample = static_cast<int32_t>(scaled);
      std::memcpy(bytes + at * 4, &sample, 4);
      return;
    }
    case SampleFormat::F32:
      std::memcpy(bytes + at * 4, &value, 4);
      return;
    case SampleFormat::Unknown:
    case SampleFormat::U8:
    case SampleFormat::I24:
      return;
  }
}

OutputStream::~OutputStream() {
  if (!stream) return;
  // The stream plays on for 30 ms with its gain target at zero; at 48 kHz these 1440 frames bring
  // the gain down to about 0.3 percent of its value.
  enabled->store(false);
  // Counted before the thread starts, so wait_for_releases cannot miss it.
  releases_running.fetch_add(1);
  // Detached: it lives the 30 ms and the close, and counts itself out.
  std::thread([stream = std::move(stream)]() mutable {
    std::this_thread::sleep_for(kReleaseDelay);
    stream.reset();
    releases_running.fetch_sub(1);
  }).detach();
}

Result<OutputStream> open_output_stream(quenda::platform::AudioStreams& streams,
                                        const std::string& device, const SharedAudio& shared,
                                        Waker* waker, bool is_monitor) {
  auto format = streams.endpoint_format(quenda::platform::AudioDirection::Output, device);
  if (!format) return format.take_error();
  if (!is_supported_format(format->sample))
    return Error("Unsupported output sample format " + format_name(format->sample));
  OutputStream output;
  output.ring = std::make_shared<SampleRing>(kOutputRingSize);
  output.callbacks = std::make_shared<std::atomic<uint64_t>>(0);
  output.enabled = std::make_shared<std::atomic<bool>>(true);
  output.errors = std::make_shared<ErrorChannel>();
  output.device_rate = format->rate;
  auto feed =
      std::make_shared<OutputFeed>(format->sample, format->channels, format->rate, is_monitor);
  feed->ring = output.ring;
  feed->live = shared.live;
  feed->stats = shared.stats;
  feed->callbacks = output.callbacks;
  feed->enabled = output.enabled;
  // The monitor never wakes the main thread; its errors wait for the next watchdog check.
  feed->waker = is_monitor ? nullptr : waker;
  const std::string label = is_monitor ? "Monitoring" : "Virtual cable";
  // The callbacks hold the feed by shared pointer but the waker by plain pointer, so the waker has
  // to outlive the stream, the delayed release included.
  auto opened = streams.open_render(
      {.device = device,
       .format = {format->sample, format->rate, feed->channels},
       .target_frames = 0,
       .name = is_monitor ? "Quenda voice monitor" : "Quenda voice",
       .on_fill = [feed](void* data, uint32_t frames,
                         AudioClock now) { feed->on_fill(data, frames, now); },
       .on_underflow = [feed](AudioClock) { return feed->on_underflow(); },
       .on_error =
           [errors = output.errors, label, waker = feed->waker](const std::string& text) {
             errors->send(label + ": " + text);
             if (waker != nullptr) waker->wake();
           }});
  if (!opened) return opened.take_error();
  output.stream = std::move(opened).value();
  // Without a start time here, the watchdog would measure its 3 s from the clock's zero.
  output.last_change = streams.now();
  if (auto healthy = check_output_watchdog(output, streams.now()); !healthy)
    return healthy.take_error();
  return output;
}

Result<void> check_output_watchdog(OutputStream& output, AudioClock now) {
  if (auto text = output.errors->peek()) return Error(*text);
  const uint64_t seen = output.callbacks->load(std::memory_order_relaxed);
  // Progress is noted before the time limit is tested, so a late check after a long pause passes
  // if callbacks came meanwhile.
  if (seen != output.last_seen_callbacks) {
    output.last_seen_callbacks = seen;
    output.last_change = now;
  }
  if (now - output.last_change > kWatchdogLimit)
    return Error("Output device stopped delivering audio callbacks");
  return {};
}

Result<MicrophoneStream> open_microphone(quenda::platform::AudioStreams& streams,
                                         const std::string& device, const SharedAudio& shared,
                                         Waker* waker) {
  auto format = streams.endpoint_format(quenda::platform::AudioDirection::Input, device);
  if (!format) return format.take_error();
  if (format->channels == 0) return Error("The microphone reports no channels");
  if (!is_supported_format(format->sample))
    return Error("Unsupported microphone sample format " + format_name(format->sample));
  MicrophoneStream microphone;
  microphone.rate = format->rate;
  microphone.channels = format->channels;
  // Holds 200 ms: 9600 samples at 48 kHz, while 16 kHz would give 3200 and gets the 4096 minimum.
  microphone.ring = std::make_shared<SampleRing>(std::max<std::size_t>(4096, format->rate / 5));
  microphone.errors = std::make_shared<ErrorChannel>();
  auto feed = std::make_shared<MicrophoneFeed>(
      MicrophoneFeed{format->sample, format->channels, format->rate, microphone.ring, shared.live,
                     shared.stats, waker, std::nullopt});
  auto opened = streams.open_capture(
      {.source = quenda::platform::CaptureSource::Device,
       .device = device,
       .format = *format,
       .name = "Quenda voice microphone",
       .on_packet = [feed](const AudioPacket& packet) { feed->on_packet(packet); },
       .on_error =
           [errors = microphone.errors, waker](const std::string& text) {
             errors->send("Microphone: " + text);
             if (waker != nullptr) waker->wake();
           }});
  if (!opened) return opened.take_error();
  microphone.stream = std::move(opened).value();
  return microphone;
}

void set_mmcss(AudioThreadRegistration& registration, bool wanted,
               quenda::platform::AudioStreams* streams) {
  if (wanted && !registration.requested) {
    // Remembered even when registration fails, so repeated calls do not retry until it has been
    // switched off once.
    registration.requested = true;
    registration.registered = streams != nullptr && streams->register_audio_thread();
  } else if (!wanted && registration.requested) {
    if (registration.registered && streams != nullptr) streams->revert_audio_thread();
    registration = {};
  }
}

void wait_for_releases() {
  for (int waited = 0; releases_running.load() > 0 && waited < 100; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace voice
