// The mixer pump: passes every 2 ms, paced by the clock, pulling what is due from the sources,
// mixing each output's share, and feeding each output's ring around its 40 ms cushion. The
// volume, device and default checks, the levels and the log are the helper's, on the pump's
// schedule.
#include "app/mixer/pump.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <set>
#include <thread>

#include "app/bridge/events.hpp"
#include "app/settings/store.hpp"
#include "app/shell/app.hpp"
#include "voice-types/eq.hpp"

namespace quenda::app::mixer {
namespace {

using platform::AudioClock;
using platform::AudioDirection;
using std::chrono::milliseconds;

constexpr std::uint32_t kFillTarget = 1920;  // frames, 40 ms
// What a source or an output may hold beyond its target before the excess is cut at once: two
// server requests (2 x 10 ms). A stall leaves its backlog as latency, which the drift correction
// would take the better part of a minute to play away.
constexpr std::uint32_t kSlackFrames = 960;
constexpr std::size_t kCatchUpSamples = std::size_t{kFillTarget + kSlackFrames} * 2;
// Per 1920 frames off the target: strong enough that clocks 0.3 % apart settle within the slack.
constexpr double kDriftGain = 0.01;
constexpr std::uint32_t kOverflowFrames = 7680;
// What the sound server keeps queued from an output's ring: 10 ms, 10 ms more each time it ran
// dry, up to 30 ms. It is part of the output's device buffer: the ring holds the rest.
constexpr std::uint32_t kServerQueueFrames = 480;
constexpr std::uint32_t kDeepestServerQueueFrames = 1440;
// An output that ran dry keeps 10 ms more than its 40 ms, up to 30 ms more, and gives 10 ms of it
// back after each 10 s without running dry.
constexpr std::uint32_t kMarginStep = 480;
constexpr std::uint32_t kMostMargin = 1440;
constexpr auto kSteadyTime = std::chrono::seconds(10);
// How often the helper looks for the pump's requests and the page's settings.
constexpr auto kHelperPeriod = milliseconds(5);
const platform::AudioFormat kMixFormat{platform::SampleFormat::F32, 48000, 2};

double drift_ratio(double average, std::uint32_t target) {
  const double off = (average - target) / static_cast<double>(kFillTarget);
  return 1.0 + std::clamp(off * kDriftGain, -0.004, 0.004);
}

float peak_of(const float* samples, std::size_t count, float peak) {
  for (std::size_t i = 0; i < count; ++i) {
    float magnitude = std::fabs(samples[i]);
    if (magnitude > peak) peak = magnitude;  // not-a-number never compares greater
  }
  return peak;
}

// The gain ramp, per frame; a gain its next step no longer moves scales the whole pass at once.
void ramp_gain(float& gain, float target, std::span<float> mix) {
  if (gain + (target - gain) * 0.002f == gain) {
    for (float& sample : mix)
      sample *= gain;
    return;
  }
  for (std::size_t frame = 0; 2 * frame + 1 < mix.size(); ++frame) {
    gain += (target - gain) * 0.002f;
    mix[2 * frame] *= gain;
    mix[2 * frame + 1] *= gain;
  }
}

void raise_peak(std::atomic<float>& peak, float value) {
  float seen = peak.load(std::memory_order_relaxed);
  while (value > seen && !peak.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

// An output's cushion as its stream's callbacks keep it: they alone change it, the pump reads it.
struct OutputCushion {
  // Set when the server ran dry: the device's buffer was refilled to its cushion.
  std::atomic<bool> server_ran_dry{false};
  // Set when late sound was cut from the ring.
  std::atomic<bool> cut_late{false};
  // What the server keeps queued, in frames.
  std::atomic<std::uint32_t> server_queue{kServerQueueFrames};
  // Frames kept beyond the 40 ms since the server last ran dry.
  std::atomic<std::uint32_t> margin{0};
  // When the margin last changed; the callbacks' own.
  AudioClock margin_since{};

  // The frames to keep in the ring and the server's queue together.
  std::uint32_t target() const { return kFillTarget + margin.load(std::memory_order_acquire); }
  // The ring's share of them.
  std::uint32_t ring_share() const {
    const std::uint32_t total = target();
    const std::uint32_t queued = server_queue.load(std::memory_order_acquire);
    return total > queued ? total - queued : 0;
  }
};

struct MixerOutput {
  std::string id;
  std::size_t channel = 0;
  voice_types::Equalizer equalizer{2, 48000.0f};
  std::vector<float> mix;
  DriftResampler resampler;
  // What the resampler made of the pass: a pass's worth at the fastest ratio.
  std::array<float, (kMostFramesPerPass + kMostFramesPerPass / 200 + 2) * 2> resampled{};
  // Filled by the pump, drained by the stream's callback; `buffer_frames` frames long.
  std::shared_ptr<voice_types::SampleRing> ring;
  OutputCushion cushion;
  std::uint32_t buffer_frames = 0;
  double padding_average = 1920.0;
  float gain = 0.0f;
  float peak = 0.0f;
  bool primed = false;
  voice_types::PeakLimiter limiter{2, 48000.0f, 0.98f};
  StreamFailure failure;
  std::unique_ptr<platform::RenderStream> stream;
};

bool wants_voice(const records::MixerConfig& config, bool cable_active) {
  for (const auto& device : config.devices)
    if (device.me) return true;
  return cable_active && config.speakers.me;
}

struct StatusSignature {
  std::string state, message, default_id;
  bool cable_active;
  std::vector<std::pair<std::string, std::string>> outputs;
  friend bool operator==(const StatusSignature&, const StatusSignature&) = default;
};

StatusSignature status_signature(const MixerStatus& status) {
  StatusSignature signature{
      status.state, status.message, status.default_id, status.cable_active, {}};
  for (const auto& output : status.outputs)
    signature.outputs.emplace_back(output.id, output.state);
  return signature;
}

void emit_state(MixerHost& host) {
  host.app.emit(events::mixer_state, value_reply(mixer_state_json(host)));
}

// Changes the status under its lock; emits when the signature changed. A thread told to stop
// publishes nothing: the "off" written when it was turned off stays.
template <class F>
void publish(MixerHost& host, const std::atomic<bool>& stop, F change) {
  bool changed;
  {
    std::lock_guard lock(host.status_mutex);
    if (stop.load()) return;
    StatusSignature before = status_signature(*host.status);
    change(*host.status);
    changed = !(before == status_signature(*host.status));
  }
  if (changed) emit_state(host);
}

std::shared_ptr<MixerShared> shared_now(MixerHost& host) {
  std::lock_guard lock(host.shared_mutex);
  return host.shared;
}

float pc_gain(const platform::EndpointVolume& volume) {
  if (volume.muted) return 0.0f;
  return std::clamp(std::pow(10.0f, volume.db / 20.0f), 0.0f, 1.0f);
}

bool endpoint_active(platform::AudioControl& control, const std::string& id) {
  for (const auto& output : control.endpoints(AudioDirection::Output))
    if (output.id == id) return true;
  return false;
}

const records::Channel& channel_at(const records::MixerConfig& config, std::size_t index,
                                   bool cable_active) {
  if (cable_active) {
    if (index == 0) return config.speakers;
    index -= 1;
  }
  return index < config.devices.size() ? config.devices[index] : config.speakers;
}

PassSettings pass_settings(const records::MixerConfig& config, std::size_t channels,
                           bool cable_active) {
  PassSettings settings{config.pc_volume, config.pc_muted, {}};
  for (std::size_t index = 0; index < channels; ++index) {
    const records::Channel& channel = channel_at(config, index, cable_active);
    settings.channels.push_back(
        {channel.volume, channel.muted, channel.pc, channel.me, channel.eq_on, channel.eq});
  }
  return settings;
}

std::string log_line(std::uint64_t seconds, const std::array<std::uint64_t, 6>& counts,
                     const std::string& text) {
  return std::to_string(seconds) + " source dry " + std::to_string(counts[0]) + " catch-up " +
         std::to_string(counts[1]) + " | output refill " + std::to_string(counts[2]) +
         " overflow " + std::to_string(counts[3]) + " truncated " + std::to_string(counts[4]) +
         " | loop late " + std::to_string(counts[5]) + " | " + text + "\n";
}

std::array<std::uint64_t, 6> counter_values() {
  PumpCounters& c = pump_counters();
  return {c.source_dry.load(), c.catch_up.load(),  c.output_refill.load(),
          c.overflow.load(),   c.truncated.load(), c.loop_late.load()};
}

void push_silence(voice_types::SampleRing& ring, std::size_t frames) {
  static const std::array<float, 512> zeros{};
  for (std::size_t left = frames * 2; left > 0;) {
    std::size_t stored = ring.push(zeros.data(), std::min(left, zeros.size()));
    if (stored == 0) return;
    left -= stored;
  }
}

// Keeps only the ring's newest sound, its share of the cushion; on the stream's thread, which
// drains it.
void cut_back_to_share(voice_types::SampleRing& ring, const OutputCushion& cushion) {
  const std::size_t share = std::size_t{cushion.ring_share()} * 2;
  const std::size_t held = ring.occupancy();
  if (held > share) ring.pop(nullptr, held - share);
}

// Plays what the ring holds, silence for the rest; on the stream's thread. Sound beyond the
// target and its slack is late (a server that took nothing for a while, or a burst of the pump's
// after a stall): the ring goes back to its share first. A margin held steadily is given back.
void play_from(voice_types::SampleRing& ring, OutputCushion& cushion, void* data,
               std::uint32_t frames, AudioClock now) {
  const std::uint32_t margin = cushion.margin.load(std::memory_order_relaxed);
  if (margin > 0 && now - cushion.margin_since >= kSteadyTime) {
    cushion.margin.store(margin - kMarginStep, std::memory_order_release);
    cushion.margin_since = now;
  }
  const std::size_t held = ring.occupancy() / 2;
  if (held + cushion.server_queue.load(std::memory_order_relaxed) >
      cushion.target() + kSlackFrames) {
    cut_back_to_share(ring, cushion);
    cushion.cut_late.store(true, std::memory_order_release);
  }
  auto* samples = static_cast<float*>(data);
  const std::size_t wanted = static_cast<std::size_t>(frames) * 2;
  std::fill(samples + ring.pop(samples, wanted), samples + wanted, 0.0f);
}

// The server ran out of sound while the ring still held what it had not asked for: that sound is
// late now, so the ring keeps only its share, as a device refilled after running dry. The output
// keeps 10 ms more from then on, and so does the server's queue, each up to 30 ms more. On the
// stream's thread; the server queue to ask for, 0 when it stays.
std::uint32_t cut_back_after_running_dry(voice_types::SampleRing& ring, OutputCushion& cushion,
                                         AudioClock now) {
  const std::uint32_t queued = cushion.server_queue.load(std::memory_order_relaxed);
  const std::uint32_t deeper = std::min(queued + kServerQueueFrames, kDeepestServerQueueFrames);
  cushion.server_queue.store(deeper, std::memory_order_release);
  const std::uint32_t margin = cushion.margin.load(std::memory_order_relaxed);
  cushion.margin.store(std::min(margin + kMarginStep, kMostMargin), std::memory_order_release);
  cushion.margin_since = now;
  cut_back_to_share(ring, cushion);
  cushion.server_ran_dry.store(true, std::memory_order_release);
  return deeper == queued ? 0 : deeper;
}

// Feeds one output's ring its share of this pass; the padding it found: what the ring and the
// server's queue held, the output's device buffer.
std::uint32_t feed_output(MixerOutput& output, std::size_t frames) {
  auto& counters = pump_counters();
  voice_types::SampleRing& ring = *output.ring;
  OutputCushion& cushion = output.cushion;
  const bool server_ran_dry = cushion.server_ran_dry.exchange(false, std::memory_order_acquire);
  const bool cut_late = cushion.cut_late.exchange(false, std::memory_order_acquire);
  const std::uint32_t queued = cushion.server_queue.load(std::memory_order_acquire);
  const std::uint32_t target = cushion.target();
  auto held = static_cast<std::uint32_t>(ring.occupancy() / 2);
  if (cut_late) counters.truncated.fetch_add(1);
  double from;
  if (held == 0 || !output.primed || server_ran_dry || cut_late) {
    if (output.primed && (held == 0 || server_ran_dry)) counters.output_refill.fetch_add(1);
    std::uint32_t share = std::min(output.buffer_frames, cushion.ring_share());
    if (held < share) push_silence(ring, share - held);
    output.primed = true;
    from = target;
  } else {
    from = output.padding_average;
  }
  const std::uint32_t padding = held + queued;
  output.padding_average = from + (static_cast<double>(padding) - from) * 0.02;
  double ratio = drift_ratio(output.padding_average, target);
  std::span<float> history = output.resampler.room(frames);
  std::copy_n(output.mix.begin(), history.size(), history.begin());
  output.resampler.appended(history.size() / 2);
  auto produced = static_cast<std::uint32_t>(output.resampler.make(ratio, output.resampled));
  held = static_cast<std::uint32_t>(ring.occupancy() / 2);
  if (held + queued > kOverflowFrames) {
    counters.overflow.fetch_add(1);
    return padding;
  }
  std::uint32_t room = output.buffer_frames > held ? output.buffer_frames - held : 0;
  std::uint32_t take = std::min(room, produced);
  if (take < produced) counters.truncated.fetch_add(1);
  ring.push(output.resampled.data(), std::size_t{take} * 2);
  return padding;
}

// What one run opened, as the helper's checks need it.
struct RunFacts {
  MixerShared run;
  std::vector<std::string> channels;
  std::set<std::size_t> opened_channels;
  std::vector<std::string> output_ids;
  std::string starting_default;
  bool cable_active = false;
  bool voice_wanted = false;
  std::filesystem::path data;
};

// The pump's normal-priority side: follows the page's settings, answers the pump's requests for
// the levels, the restart checks and the log line, on its own thread.
class PumpHelper {
 public:
  PumpHelper(MixerHost& host, PumpLink& link, RunFacts facts, platform::AudioStreams& streams)
      : host_(host), link_(link), facts_(std::move(facts)), streams_(streams) {}
  PumpHelper(const PumpHelper&) = delete;
  PumpHelper& operator=(const PumpHelper&) = delete;
  ~PumpHelper() {
    {
      std::lock_guard lock(mutex_);
      link_.stop.store(true);
    }
    woken_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  void start() {
    thread_ = std::thread([this] { run(); });
  }

 private:
  void run() {
    // A thread made by the pump's thread inherits its real-time scheduling.
    streams_.revert_audio_thread();
    std::unique_lock lock(mutex_);
    while (!link_.stop.load()) {
      lock.unlock();
      follow_settings();
      serve();
      lock.lock();
      woken_.wait_for(lock, kHelperPeriod, [&] { return link_.stop.load(); });
    }
  }

  void follow_settings() {
    std::shared_ptr<MixerShared> latest = shared_now(host_);
    if (latest == seen_) return;
    seen_ = std::move(latest);
    link_.settings.publish(
        pass_settings(seen_->config, facts_.channels.size(), facts_.cable_active));
  }

  void serve() {
    const std::uint64_t requested = link_.requested.load(std::memory_order_acquire);
    if (requested == link_.served.load(std::memory_order_relaxed)) return;
    if (link_.wants_levels.exchange(false)) publish_levels();
    if (link_.wants_log.exchange(false)) write_log();
    if (link_.wants_checks.exchange(false) && restart_due()) link_.restart_due.store(true);
    link_.served.store(requested, std::memory_order_release);
  }

  void publish_levels() {
    std::lock_guard lock(host_.status_mutex);
    host_.status->pc_peak = link_.pc_peak.exchange(0.0f);
    host_.status->me_peak = link_.me_peak.exchange(0.0f);
    for (std::size_t i = 0; i < facts_.output_ids.size(); ++i) {
      float peak = link_.output_peaks[i].exchange(0.0f);
      for (auto& status : host_.status->outputs)
        if (status.id == facts_.output_ids[i]) status.peak = peak;
    }
  }

  void write_log() {
    std::string paddings;
    for (std::size_t i = 0; i < link_.output_count; ++i) {
      if (i) paddings += "/";
      paddings += std::to_string(std::llround(link_.padding_averages[i].load()));
    }
    log_pump_statistics(
        facts_.data,
        "pc ring " + std::to_string(link_.pc_ring_frames.load()) + " frames, outputs " + paddings,
        last_logged_);
  }

  bool restart_due() {
    follow_settings();
    const MixerShared& next = *seen_;
    const MixerShared& run = facts_.run;
    if (!next.config.enabled || channel_ids(next.config) != channel_ids(run.config) ||
        next.config.cable_mode != run.config.cable_mode || next.me_source != run.me_source ||
        wants_voice(next.config, facts_.cable_active) != facts_.voice_wanted ||
        next.excluded != run.excluded ||
        default_render_id(host_.control).value_or("") != facts_.starting_default)
      return true;
    if (!link_.retry_missing.load()) return false;
    for (std::size_t index = 0; index < facts_.channels.size(); ++index) {
      const std::string& id = facts_.channels[index];
      if (!id.empty() && !facts_.opened_channels.count(index) &&
          std::find(run.excluded.begin(), run.excluded.end(), id) == run.excluded.end() &&
          endpoint_active(host_.control, id))
        return true;
    }
    return false;
  }

  MixerHost& host_;
  PumpLink& link_;
  RunFacts facts_;
  platform::AudioStreams& streams_;
  std::shared_ptr<MixerShared> seen_;
  std::array<std::uint64_t, 6> last_logged_{};
  std::mutex mutex_;
  std::condition_variable woken_;
  std::thread thread_;
};

// Makes the run's link visible to the host while the run lasts.
class LinkShown {
 public:
  LinkShown(MixerHost& host, PumpLink& link) : host_(host) { host_.link.store(&link); }
  ~LinkShown() { host_.link.store(nullptr); }
  LinkShown(const LinkShown&) = delete;
  LinkShown& operator=(const LinkShown&) = delete;

 private:
  MixerHost& host_;
};

}  // namespace

PumpCounters& pump_counters() {
  static PumpCounters counters;
  return counters;
}

PumpLink::PumpLink(std::size_t channels, std::size_t outputs)
    : output_peaks(std::make_unique<std::atomic<float>[]>(outputs)),
      padding_averages(std::make_unique<std::atomic<double>[]>(outputs)),
      paddings(std::make_unique<std::atomic<std::uint32_t>[]>(outputs)),
      output_count(outputs),
      settings(PassSettings{100, false, std::vector<ChannelMix>(channels)}) {}

// A pass's worth, what the ratio's last correction may ask beyond it, and the carried frames.
DriftResampler::DriftResampler() : history_(kMostFramesPerPass + kMostFramesPerPass / 200 + 8) {
  reset();
}

void DriftResampler::reset() {
  history_[0] = Frame{};
  count_ = 1;
  position_ = 1.0;
}

std::span<float> DriftResampler::room(std::size_t frames) {
  const std::size_t fits = std::min(frames, history_.size() - count_);
  return {history_[count_].data(), fits * 2};
}

void DriftResampler::appended(std::size_t frames) {
  count_ += frames;
}

std::size_t DriftResampler::needed(std::size_t count, double ratio) const {
  if (count == 0) return 0;
  const auto last = static_cast<std::size_t>(position_ + static_cast<double>(count - 1) * ratio);
  return last + 3 > count_ ? last + 3 - count_ : 0;
}

// The position is never negative, so its whole part is a cast (std::floor is a call).
std::size_t DriftResampler::make(double ratio, std::span<float> out) {
  const std::size_t most = out.size() / 2;
  double position = position_;
  std::size_t made = 0;
  for (; made < most; ++made) {
    const auto base = static_cast<std::size_t>(position);
    if (base + 2 >= count_) break;
    const auto t = static_cast<float>(position - static_cast<double>(base));
    for (std::size_t side = 0; side < 2; ++side) {
      const float y0 = history_[base - 1][side], y1 = history_[base][side];
      const float y2 = history_[base + 1][side], y3 = history_[base + 2][side];
      out[2 * made + side] =
          ((((y3 - y0) * 0.5f + (y1 - y2) * 1.5f) * t + (y0 - 2.5f * y1 + 2.0f * y2 - 0.5f * y3)) *
               t +
           (y2 - y0) * 0.5f) *
              t +
          y1;
    }
    position += ratio;
  }
  // Only the frames before the position's whole part that the next output no longer needs go.
  const auto whole = static_cast<std::size_t>(position);
  if (whole > 1) {
    const std::size_t gone = std::min(whole - 1, count_);
    std::copy(history_.begin() + static_cast<std::ptrdiff_t>(gone),
              history_.begin() + static_cast<std::ptrdiff_t>(count_), history_.begin());
    count_ -= gone;
    position -= static_cast<double>(gone);
  }
  position_ = position;
  return made;
}

void CaptureSource::deliver(const platform::AudioPacket& packet) {
  const bool silent = packet.data == nullptr;
  if (kind == Kind::native) {
    const std::size_t count = static_cast<std::size_t>(packet.frames) * 2;
    if (silent) {
      push_silence(ring, packet.frames);
      return;
    }
    const auto* samples = static_cast<const float*>(packet.data);
    ring.push(samples, count);
    raise_peak(peak, peak_of(samples, count, 0.0f));
    return;
  }
  auto sample = [&](std::size_t offset) {
    if (kind == Kind::float_samples) return static_cast<const float*>(packet.data)[offset];
    return static_cast<float>(static_cast<const std::int16_t*>(packet.data)[offset]) / 32768.0f;
  };
  auto& [left, right] = *conversion;
  float loudest = 0.0f;
  for (std::uint32_t frame = 0; frame < packet.frames; ++frame) {
    std::size_t at = static_cast<std::size_t>(frame) * channels;
    float l = silent ? 0.0f : sample(at);
    float r = silent ? 0.0f : sample(channels > 1 ? at + 1 : at);
    left.feed(std::isfinite(l) ? l : 0.0f);
    right.feed(std::isfinite(r) ? r : 0.0f);
    for (;;) {
      auto out_left = left.resample();
      auto out_right = right.resample();
      if (!out_left || !out_right) break;
      const float pair[2] = {*out_left, *out_right};
      ring.push(pair, 2);
      loudest = peak_of(pair, 2, loudest);
    }
  }
  raise_peak(peak, loudest);
}

Result<std::unique_ptr<CaptureSource>> open_capture_source(platform::AudioStreams& streams,
                                                           const std::optional<std::string>& id,
                                                           bool loopback) {
  if (id && !streams.endpoint_format(AudioDirection::Input, *id)) return Error("missing");
  if (!id && !streams.endpoint_format(AudioDirection::Output, "")) return Error("No output device");
  auto source = std::make_unique<CaptureSource>();
  CaptureSource* raw = source.get();
  auto options = [&](std::optional<platform::AudioFormat> format) {
    platform::CaptureOptions capture;
    capture.source =
        loopback ? platform::CaptureSource::DefaultOutputMonitor : platform::CaptureSource::Device;
    capture.device = id.value_or("");
    capture.format = format;
    capture.buffer_frames = 4800;
    // Deliveries of one pass (2 ms), so the ring is the only cushion on the capture side.
    capture.fragment_frames = 96;
    capture.name = "Quenda mixer";
    capture.on_packet = [raw](const platform::AudioPacket& packet) { raw->deliver(packet); };
    capture.on_error = [raw](const std::string& text) { raw->failure.set(text); };
    return capture;
  };
  auto native = streams.open_capture(options(kMixFormat));
  if (native) {
    source->stream = std::move(native).value();
    return source;
  }
  auto own = loopback ? streams.endpoint_format(AudioDirection::Output, "")
                      : streams.endpoint_format(AudioDirection::Input, *id);
  if (!own) return Error(own.error().text());
  if (own->sample == platform::SampleFormat::F32) {
    source->kind = CaptureSource::Kind::float_samples;
  } else if (own->sample == platform::SampleFormat::I16) {
    source->kind = CaptureSource::Kind::int16_samples;
  } else {
    return Error("Unsupported audio format");
  }
  source->channels = std::max<std::uint16_t>(own->channels, 1);
  source->rate = own->rate;
  source->conversion.emplace(std::array<voice_types::Resampler, 2>{
      voice_types::Resampler(own->rate, 48000), voice_types::Resampler(own->rate, 48000)});
  auto opened = streams.open_capture(options(*own));
  if (!opened) return Error(opened.error().text());
  source->stream = std::move(opened).value();
  return source;
}

Result<void> capture_into_ring(CaptureSource& source) {
  if (source.failure.seen()) return Error(source.failure.text);
  return {};
}

void pull_frames(CaptureSource& source, std::span<float> out) {
  auto& counters = pump_counters();
  std::fill(out.begin(), out.end(), 0.0f);
  const std::size_t frames = out.size() / 2;
  std::size_t length = source.ring.occupancy();
  if (!source.primed) {
    if (length < kFillTarget * 2) return;
    // A source primes on its newest 40 ms: what it gathered beyond them (while the run opened
    // its outputs, or in a burst after a stall that ran it dry) would stay in the ring as
    // latency that the drift correction removes only slowly.
    source.ring.pop(nullptr, (length & ~std::size_t{1}) - kFillTarget * 2);
    length = source.ring.occupancy();
    source.primed = true;
    source.fill_average = static_cast<double>(kFillTarget);
  }
  if (length > kCatchUpSamples) {
    counters.catch_up.fetch_add(1);
    source.ring.pop(nullptr, (length & ~std::size_t{1}) - kFillTarget * 2);
    source.resampler.reset();
    source.fill_average = kFillTarget;
    length = source.ring.occupancy();
  }
  source.fill_average += (static_cast<double>(length) / 2.0 - source.fill_average) * 0.01;
  double ratio = drift_ratio(source.fill_average, kFillTarget);
  for (std::size_t made = 0; made < frames;) {
    // At least one frame when the estimate, rounded apart from the loop's sums, said none.
    const std::size_t wanted =
        std::max<std::size_t>(source.resampler.needed(frames - made, ratio), 1);
    std::span<float> room = source.resampler.room(wanted);
    source.resampler.appended(source.ring.pop(room.data(), room.size()) / 2);
    const std::size_t more = source.resampler.make(ratio, out.subspan(made * 2));
    if (more == 0) {
      source.primed = false;
      counters.source_dry.fetch_add(1);
      source.resampler.reset();
      return;
    }
    made += more;
  }
}

std::vector<std::string> channel_ids(const records::MixerConfig& config) {
  std::vector<std::string> ids;
  for (const auto& device : config.devices)
    ids.push_back(device.id);
  ids.push_back(config.speakers.id);
  return ids;
}

void log_pump_statistics(const std::filesystem::path& folder, const std::string& text,
                         std::array<std::uint64_t, 6>& last_logged) {
  std::array<std::uint64_t, 6> counts = counter_values();
  if (counts == last_logged) return;
  last_logged = counts;
  std::filesystem::path path = folder / "mixer.log";
  std::error_code ignored;
  if (std::filesystem::file_size(path, ignored) > 65536 && !ignored)
    std::filesystem::remove(path, ignored);
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
  std::ofstream(path, std::ios::app) << log_line(static_cast<std::uint64_t>(seconds), counts, text);
}

Result<void> mixer_pump(MixerHost& host, std::atomic<bool>& stop) {
  platform::AudioStreams* streams = host.streams.connection ? host.streams.connection() : nullptr;
  if (!streams) return Error("Audio devices are unavailable");
  auto& control = host.control;
  auto& counters = pump_counters();
  RunFacts facts;
  facts.run = *shared_now(host);
  const records::MixerConfig& config = facts.run.config;
  facts.starting_default = default_render_id(control).value_or("");
  std::optional<records::CableInfo> cable;
  if (config.cable_mode) {
    cable = find_pc_cable(control);
    facts.cable_active = cable && cable->render_id == facts.starting_default;
  }
  const bool cable_active = facts.cable_active;
  auto pc_source = cable_active ? open_capture_source(*streams, cable->capture_id, false)
                                : open_capture_source(*streams, std::nullopt, true);
  if (!pc_source) return pc_source.take_error();
  CaptureSource& pc = **pc_source;
  facts.voice_wanted = wants_voice(config, cable_active);
  std::unique_ptr<CaptureSource> voice;
  if (facts.voice_wanted && !facts.run.me_source.empty()) {
    if (auto opened = open_capture_source(*streams, facts.run.me_source, false))
      voice = std::move(opened).value();
  }

  if (cable_active) facts.channels.push_back(config.speakers.id);
  for (const auto& device : config.devices)
    facts.channels.push_back(device.id);
  std::vector<std::unique_ptr<MixerOutput>> outputs;
  std::vector<OutputStatus> statuses;
  bool some_failed = false;
  for (std::size_t index = 0; index < facts.channels.size(); ++index) {
    const std::string& id = facts.channels[index];
    const auto& excluded = facts.run.excluded;
    std::string state;
    if (id.empty() || std::find(excluded.begin(), excluded.end(), id) != excluded.end() ||
        (!cable_active && id == facts.starting_default)) {
      state = "skipped";
    } else if (!endpoint_active(control, id)) {
      state = "missing";
    } else {
      auto output = std::make_unique<MixerOutput>();
      output->buffer_frames = host.streams.render_frames;
      output->ring =
          std::make_shared<voice_types::SampleRing>(std::size_t{output->buffer_frames} * 2);
      platform::RenderOptions options;
      options.device = id;
      options.format = kMixFormat;
      options.target_frames = kServerQueueFrames;
      options.name = "Quenda mixer";
      options.on_fill = [ring = output->ring, cushion = &output->cushion](
                            void* data, std::uint32_t frames, AudioClock now) {
        play_from(*ring, *cushion, data, frames, now);
      };
      options.on_underflow = [ring = output->ring, cushion = &output->cushion](AudioClock now) {
        return cut_back_after_running_dry(*ring, *cushion, now);
      };
      options.on_error = [failure = &output->failure](const std::string& text) {
        failure->set(text);
      };
      auto opened = streams->open_render(std::move(options));
      if (opened) {
        output->id = id;
        output->channel = index;
        output->stream = std::move(opened).value();
        output->mix.reserve(std::size_t{kMostFramesPerPass} * 2);
        facts.output_ids.push_back(id);
        outputs.push_back(std::move(output));
        facts.opened_channels.insert(index);
        state = "playing";
      } else {
        state = "error";
      }
    }
    if (state == "missing" || state == "error") some_failed = true;
    statuses.push_back({id.empty() ? std::string() : id, state, 0.0f});
  }
  publish(host, stop, [&](MixerStatus& status) {
    status.state = "on";
    status.message.clear();
    status.cable_active = cable_active;
    status.default_id = facts.starting_default;
    status.outputs = statuses;
  });

  PumpLink link(facts.channels.size(), outputs.size());
  link.settings.publish(pass_settings(config, facts.channels.size(), cable_active));
  // The cable's volume comes from the sound system's reports, never from a call of the pump's.
  std::unique_ptr<platform::VolumeWatch> volume_watch;
  if (cable_active) {
    auto watched = control.watch_volume(AudioDirection::Output, facts.starting_default,
                                        [&link](const platform::EndpointVolume& volume) {
                                          link.gain_target.store(pc_gain(volume));
                                        });
    if (watched) volume_watch = std::move(watched).value();
  }
  facts.data = records::data_dir(host.app.environment());
  LinkShown shown(host, link);
  PumpHelper helper(host, link, std::move(facts), *streams);
  helper.start();

  const AudioClock pacing_start = streams->now();
  float smoothed_gain = link.gain_target.load();
  AudioClock last_stats = pacing_start, last_levels = pacing_start, last_checks = pacing_start;
  std::uint64_t produced = 0;
  std::vector<float> pc_buffer(std::size_t{kMostFramesPerPass} * 2);
  std::vector<float> voice_buffer(std::size_t{kMostFramesPerPass} * 2);
  bool voice_live = voice != nullptr;

  for (;;) {
    if (stop.load() || link.restart_due.load(std::memory_order_relaxed)) return {};
    host.streams.sleep(milliseconds(2));
    if (auto captured = capture_into_ring(pc); !captured) return captured;
    // A voice source that failed stays silent for the rest of the run.
    if (voice_live && !capture_into_ring(*voice)) voice_live = false;
    AudioClock now = streams->now();
    auto elapsed_us = std::chrono::duration_cast<std::chrono::microseconds>(now - pacing_start);
    auto due = static_cast<std::uint64_t>(elapsed_us.count() * 48000 / 1000000);
    std::uint64_t n = due > produced ? due - produced : 0;
    if (n > kMostFramesPerPass) {
      counters.loop_late.fetch_add(1);
      produced += n - kMostFramesPerPass;
      n = kMostFramesPerPass;
    }
    if (n == 0) continue;
    std::span<float> pc_part(pc_buffer.data(), n * 2), voice_part(voice_buffer.data(), n * 2);
    pull_frames(pc, pc_part);
    if (voice_live) {
      pull_frames(*voice, voice_part);
    } else {
      std::fill(voice_part.begin(), voice_part.end(), 0.0f);
    }
    const PassSettings& current = link.settings.latest();
    smoothed_gain += (link.gain_target.load(std::memory_order_relaxed) - smoothed_gain) * 0.35f;
    float pc_scale =
        current.pc_muted ? 0.0f : static_cast<float>(current.pc_volume) / 100.0f * smoothed_gain;
    for (std::size_t index = 0; index < outputs.size(); ++index) {
      MixerOutput& output = *outputs[index];
      const ChannelMix& channel = current.channels[output.channel];
      output.equalizer.set_bands(channel.eq_on, channel.eq);
      float boost = channel.eq_on ? output.equalizer.max_boost_db() : 0.0f;
      float target = channel.muted ? 0.0f
                                   : static_cast<float>(channel.volume) / 100.0f *
                                         std::pow(10.0f, -std::max(0.0f, boost) / 20.0f);
      output.mix.resize(n * 2);
      for (std::size_t i = 0; i < n * 2; ++i)
        output.mix[i] =
            (channel.pc ? pc_part[i] * pc_scale : 0.0f) + (channel.me ? voice_part[i] : 0.0f);
      output.equalizer.process(output.mix);
      ramp_gain(output.gain, target, std::span<float>(output.mix));
      output.limiter.process(output.mix);
      output.peak = peak_of(output.mix.data(), output.mix.size(), output.peak);
      link.paddings[index].store(feed_output(output, n), std::memory_order_relaxed);
    }
    for (const auto& output : outputs)
      if (output->failure.seen()) return Error(output->id).because(output->failure.text);

    bool asked = false;
    if (now - last_stats >= milliseconds(2000)) {
      last_stats = now;
      link.pc_ring_frames.store(static_cast<std::uint32_t>(pc.ring.occupancy() / 2));
      for (std::size_t index = 0; index < outputs.size(); ++index)
        link.padding_averages[index].store(outputs[index]->padding_average);
      link.wants_log.store(true);
      asked = true;
    }
    if (now - last_levels >= milliseconds(50)) {
      last_levels = now;
      raise_peak(link.pc_peak, pc.peak.exchange(0.0f));
      if (voice_live) raise_peak(link.me_peak, voice->peak.exchange(0.0f));
      for (std::size_t index = 0; index < outputs.size(); ++index) {
        raise_peak(link.output_peaks[index], outputs[index]->peak);
        outputs[index]->peak = 0.0f;
      }
      link.wants_levels.store(true);
      asked = true;
    }
    if (now - last_checks >= milliseconds(400)) {
      last_checks = now;
      link.retry_missing.store(some_failed && now - pacing_start >= milliseconds(3000));
      link.wants_checks.store(true);
      asked = true;
    }
    if (asked) link.request();
    produced += n;
  }
}

void mixer_thread_main(MixerHost& host, std::atomic<bool>& stop) {
  platform::AudioStreams* streams = host.streams.connection ? host.streams.connection() : nullptr;
  bool realtime = streams && streams->register_audio_thread();
  // The connection's callbacks fill and drain the pump's rings.
  if (streams) streams->serve_in_real_time();
  bool first = true;
  bool failed = false;
  while (!stop.load()) {
    if (!first && failed) {
      // A failed run waits 2 s, in steps, so that a stop is seen within one.
      for (int step = 0; step < 100 && !stop.load(); ++step)
        host.streams.sleep(milliseconds(20));
    }
    first = false;
    if (stop.load()) break;
    auto ran = mixer_pump(host, stop);
    failed = !ran.ok();
    if (failed && !stop.load()) {
      std::string message = ran.error().text();
      publish(host, stop, [&](MixerStatus& status) {
        status.state = "recovering";
        status.message = message;
      });
    }
  }
  if (realtime) streams->revert_audio_thread();
}

}  // namespace quenda::app::mixer
