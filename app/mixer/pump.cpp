// The mixer pump: passes every 2 ms, paced by the clock, pulling what is due from the sources,
// mixing each output's share, and feeding each output around its 40 ms cushion.
#include "app/mixer/pump.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <set>

#include "app/bridge/events.hpp"
#include "app/settings/store.hpp"
#include "app/shell/app.hpp"
#include "voice-types/eq.hpp"

namespace quenda::app::mixer {
namespace {

using platform::AudioClock;
using platform::AudioDirection;
using std::chrono::milliseconds;

constexpr std::size_t kFillTarget = 1920;  // frames, 40 ms
constexpr std::size_t kCatchUpSamples = 23042;
constexpr std::uint32_t kMostFramesPerPass = 4800;
constexpr std::uint32_t kOverflowFrames = 7680;
const platform::AudioFormat kMixFormat{platform::SampleFormat::F32, 48000, 2};

double drift_ratio(double average) {
  return 1.0 + std::clamp((average - 1920.0) / 1920.0 * 0.002, -0.004, 0.004);
}

float peak_of(const float* samples, std::size_t count, float peak) {
  for (std::size_t i = 0; i < count; ++i) {
    float magnitude = std::fabs(samples[i]);
    if (magnitude > peak) peak = magnitude;  // not-a-number never compares greater
  }
  return peak;
}

struct MixerOutput {
  std::string id;
  std::size_t channel = 0;
  voice_types::Equalizer equalizer{2, 48000.0f};
  std::vector<float> mix;
  DriftResampler resampler;
  std::vector<float> resampled;
  std::unique_ptr<platform::RenderStream> stream;
  std::uint32_t buffer_frames = 0;
  double padding_average = 1920.0;
  float gain = 0.0f;
  float peak = 0.0f;
  bool primed = false;
  voice_types::PeakLimiter limiter{2, 48000.0f, 0.98f};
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

MixerShared shared_copy(MixerHost& host) {
  std::lock_guard lock(host.shared_mutex);
  return *host.shared;
}

float pc_gain_target(platform::AudioControl& control, const std::string& cable_render) {
  auto volume = control.volume(AudioDirection::Output, cable_render);
  if (!volume) return 1.0f;
  if (volume->muted) return 0.0f;
  return std::clamp(std::pow(10.0f, volume->db / 20.0f), 0.0f, 1.0f);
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

// Feeds one output its share of this pass; an error names the output.
Result<void> feed_output(MixerOutput& output, std::size_t frames) {
  auto& counters = pump_counters();
  std::uint32_t padding = output.stream->queued_frames();
  double from;
  if (padding == 0 || !output.primed) {
    if (output.primed) counters.output_refill.fetch_add(1);
    std::uint32_t cushion = std::min<std::uint32_t>(output.buffer_frames, kFillTarget);
    if (padding < cushion) {
      std::vector<float> silence(static_cast<std::size_t>(cushion - padding) * 2, 0.0f);
      if (auto wrote = output.stream->write(silence.data(), cushion - padding); !wrote)
        return Error(output.id).because(wrote.error());
    }
    output.primed = true;
    from = 1920.0;
  } else {
    from = output.padding_average;
  }
  output.padding_average = from + (static_cast<double>(padding) - from) * 0.02;
  double ratio = drift_ratio(output.padding_average);
  for (std::size_t i = 0; i < frames; ++i)
    output.resampler.push({output.mix[2 * i], output.mix[2 * i + 1]});
  output.resampled.clear();
  while (output.resampler.ready()) {
    Frame frame = output.resampler.next_frame(ratio);
    output.resampled.push_back(frame[0]);
    output.resampled.push_back(frame[1]);
  }
  auto produced = static_cast<std::uint32_t>(output.resampled.size() / 2);
  padding = output.stream->queued_frames();
  if (padding > kOverflowFrames) {
    counters.overflow.fetch_add(1);
    return {};
  }
  std::uint32_t room = output.buffer_frames > padding ? output.buffer_frames - padding : 0;
  std::uint32_t take = std::min(room, produced);
  if (take < produced) counters.truncated.fetch_add(1);
  if (take == 0) return {};
  if (auto wrote = output.stream->write(output.resampled.data(), take); !wrote)
    return Error(output.id).because(wrote.error());
  return {};
}

}  // namespace

PumpCounters& pump_counters() {
  static PumpCounters counters;
  return counters;
}

void DriftResampler::reset() {
  history_.assign(1, Frame{});
  position_ = 1.0;
}

bool DriftResampler::ready() const {
  return static_cast<std::size_t>(std::floor(position_)) + 2 < history_.size();
}

Frame DriftResampler::next_frame(double ratio) {
  auto base = static_cast<std::size_t>(std::floor(position_));
  auto t = static_cast<float>(position_ - static_cast<double>(base));
  Frame out{};
  for (int side = 0; side < 2; ++side) {
    float y0 = history_[base - 1][side], y1 = history_[base][side];
    float y2 = history_[base + 1][side], y3 = history_[base + 2][side];
    out[side] =
        ((((y3 - y0) * 0.5f + (y1 - y2) * 1.5f) * t + (y0 - 2.5f * y1 + 2.0f * y2 - 0.5f * y3)) *
             t +
         (y2 - y0) * 0.5f) *
            t +
        y1;
  }
  position_ += ratio;
  auto whole = static_cast<std::size_t>(std::floor(position_));
  if (whole > 1) {
    std::size_t drop = std::min(whole - 1, history_.size());
    history_.erase(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(drop));
    position_ -= static_cast<double>(drop);
  }
  return out;
}

void CaptureSource::deliver(const platform::AudioPacket& packet) {
  std::lock_guard lock(incoming_mutex);
  const bool silent = packet.data == nullptr;
  if (kind == Kind::native) {
    if (silent) {
      incoming.insert(incoming.end(), static_cast<std::size_t>(packet.frames) * 2, 0.0f);
      return;
    }
    const auto* samples = static_cast<const float*>(packet.data);
    incoming.insert(incoming.end(), samples, samples + static_cast<std::size_t>(packet.frames) * 2);
    peak = peak_of(samples, static_cast<std::size_t>(packet.frames) * 2, peak);
    return;
  }
  auto frame_at = [&](std::uint32_t index) -> Frame {
    if (silent) return {};
    std::size_t at = static_cast<std::size_t>(index) * channels;
    auto sample = [&](std::size_t offset) {
      if (kind == Kind::float_samples) return static_cast<const float*>(packet.data)[offset];
      return static_cast<float>(static_cast<const std::int16_t*>(packet.data)[offset]) / 32768.0f;
    };
    return {sample(at), sample(channels > 1 ? at + 1 : at)};
  };
  const double step = static_cast<double>(rate) / 48000.0;
  while (conversion_position < packet.frames) {
    auto i = static_cast<std::uint32_t>(std::floor(conversion_position));
    Frame previous = i == 0 ? last_frame : frame_at(i - 1);
    Frame current = frame_at(i);
    auto w = static_cast<float>(conversion_position - i);
    for (int side = 0; side < 2; ++side) {
      float value = previous[side] + (current[side] - previous[side]) * w;
      incoming.push_back(value);
      peak = peak_of(&value, 1, peak);
    }
    conversion_position += step;
  }
  conversion_position -= packet.frames;
  if (packet.frames > 0) last_frame = frame_at(packet.frames - 1);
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
    capture.on_error = [raw](const std::string& text) {
      std::lock_guard lock(raw->incoming_mutex);
      raw->failure = text;
    };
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
  auto opened = streams.open_capture(options(*own));
  if (!opened) return Error(opened.error().text());
  source->stream = std::move(opened).value();
  return source;
}

Result<void> capture_into_ring(CaptureSource& source) {
  std::lock_guard lock(source.incoming_mutex);
  source.ring.insert(source.ring.end(), source.incoming.begin(), source.incoming.end());
  source.incoming.clear();
  if (source.failure) return Error(*source.failure);
  return {};
}

void pull_frames(CaptureSource& source, std::size_t frames, std::vector<float>& out) {
  auto& counters = pump_counters();
  out.assign(frames * 2, 0.0f);
  std::size_t length = source.ring.size();
  if (!source.primed) {
    if (length < kFillTarget * 2) return;
    source.primed = true;
    source.fill_average = static_cast<double>(length) / 2.0;
  }
  if (length >= kCatchUpSamples) {
    counters.catch_up.fetch_add(1);
    std::size_t drop = (length & ~std::size_t{1}) - kFillTarget * 2;
    source.ring.erase(source.ring.begin(), source.ring.begin() + static_cast<std::ptrdiff_t>(drop));
    source.resampler.reset();
    source.fill_average = 1920.0;
    length = source.ring.size();
  }
  source.fill_average += (static_cast<double>(length) / 2.0 - source.fill_average) * 0.01;
  double ratio = drift_ratio(source.fill_average);
  for (std::size_t i = 0; i < frames; ++i) {
    while (!source.resampler.ready()) {
      if (source.ring.size() < 2) {
        source.primed = false;
        counters.source_dry.fetch_add(1);
        source.resampler.reset();
        return;
      }
      Frame frame{source.ring[0], source.ring[1]};
      source.ring.erase(source.ring.begin(), source.ring.begin() + 2);
      source.resampler.push(frame);
    }
    Frame frame = source.resampler.next_frame(ratio);
    out[2 * i] = frame[0];
    out[2 * i + 1] = frame[1];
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
  MixerShared run = shared_copy(host);
  const records::MixerConfig& config = run.config;
  const std::string starting_default = default_render_id(control).value_or("");
  bool cable_active = false;
  std::optional<records::CableInfo> cable;
  if (config.cable_mode) {
    cable = find_pc_cable(control);
    cable_active = cable && cable->render_id == starting_default;
  }
  auto pc_source = cable_active ? open_capture_source(*streams, cable->capture_id, false)
                                : open_capture_source(*streams, std::nullopt, true);
  if (!pc_source) return pc_source.take_error();
  CaptureSource& pc = **pc_source;
  const bool voice_wanted = wants_voice(config, cable_active);
  std::unique_ptr<CaptureSource> voice;
  if (voice_wanted && !run.me_source.empty()) {
    if (auto opened = open_capture_source(*streams, run.me_source, false))
      voice = std::move(opened).value();
  }

  std::vector<std::string> channels;
  if (cable_active) channels.push_back(config.speakers.id);
  for (const auto& device : config.devices)
    channels.push_back(device.id);
  std::vector<std::unique_ptr<MixerOutput>> outputs;
  std::vector<OutputStatus> statuses;
  std::set<std::size_t> opened_channels;
  bool some_failed = false;
  for (std::size_t index = 0; index < channels.size(); ++index) {
    const std::string& id = channels[index];
    std::string state;
    if (id.empty() ||
        std::find(run.excluded.begin(), run.excluded.end(), id) != run.excluded.end() ||
        (!cable_active && id == starting_default)) {
      state = "skipped";
    } else if (!endpoint_active(control, id)) {
      state = "missing";
    } else {
      platform::RenderOptions options;
      options.device = id;
      options.format = kMixFormat;
      options.target_frames = host.streams.render_frames;
      options.name = "Quenda mixer";
      auto opened = streams->open_render(std::move(options));
      if (opened) {
        auto output = std::make_unique<MixerOutput>();
        output->id = id;
        output->channel = index;
        output->stream = std::move(opened).value();
        output->buffer_frames = output->stream->buffer_frames();
        outputs.push_back(std::move(output));
        opened_channels.insert(index);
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
    status.default_id = starting_default;
    status.outputs = statuses;
  });

  const AudioClock pacing_start = streams->now();
  const bool reads_volume = cable_active;
  float gain_target = reads_volume ? pc_gain_target(control, starting_default) : 1.0f;
  float smoothed_gain = gain_target;
  AudioClock last_stats = pacing_start, last_levels = pacing_start, last_checks = pacing_start;
  std::array<std::uint64_t, 6> last_logged{};
  std::uint64_t produced = 0;
  std::vector<float> pc_buffer, voice_buffer;
  const std::filesystem::path data = records::data_dir(host.app.environment());

  auto end_run = [&](Result<void> outcome) { return outcome; };
  for (;;) {
    if (stop.load()) return end_run({});
    host.streams.sleep(milliseconds(2));
    if (auto captured = capture_into_ring(pc); !captured) return captured;
    if (voice && !capture_into_ring(*voice)) voice.reset();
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
    pull_frames(pc, n, pc_buffer);
    if (voice) {
      pull_frames(*voice, n, voice_buffer);
    } else {
      voice_buffer.assign(n * 2, 0.0f);
    }
    // apply_mixer replaces the shared record whole, so holding it is a copy of it.
    std::shared_ptr<const MixerShared> latest;
    {
      std::lock_guard lock(host.shared_mutex);
      latest = host.shared;
    }
    const records::MixerConfig& current = latest->config;
    smoothed_gain += (gain_target - smoothed_gain) * 0.35f;
    float pc_scale =
        current.pc_muted ? 0.0f : static_cast<float>(current.pc_volume) / 100.0f * smoothed_gain;
    std::optional<Error> pass_error;
    for (auto& output : outputs) {
      const records::Channel& channel = channel_at(current, output->channel, cable_active);
      output->equalizer.set_bands(channel.eq_on, channel.eq);
      float boost = channel.eq_on ? output->equalizer.max_boost_db() : 0.0f;
      float target = channel.muted ? 0.0f
                                   : static_cast<float>(channel.volume) / 100.0f *
                                         std::pow(10.0f, -std::max(0.0f, boost) / 20.0f);
      output->mix.resize(n * 2);
      for (std::size_t i = 0; i < n * 2; ++i)
        output->mix[i] =
            (channel.pc ? pc_buffer[i] * pc_scale : 0.0f) + (channel.me ? voice_buffer[i] : 0.0f);
      output->equalizer.process(output->mix);
      for (std::size_t frame = 0; frame < n; ++frame) {
        output->gain += (target - output->gain) * 0.002f;
        output->mix[2 * frame] *= output->gain;
        output->mix[2 * frame + 1] *= output->gain;
      }
      output->limiter.process(output->mix);
      output->peak = peak_of(output->mix.data(), output->mix.size(), output->peak);
      if (auto fed = feed_output(*output, n); !fed) pass_error = Error(fed.error().text());
    }
    if (pass_error) return *pass_error;

    if (now - last_stats >= milliseconds(2000)) {
      last_stats = now;
      std::string paddings;
      for (std::size_t i = 0; i < outputs.size(); ++i) {
        if (i) paddings += "/";
        paddings += std::to_string(std::llround(outputs[i]->padding_average));
      }
      log_pump_statistics(
          data, "pc ring " + std::to_string(pc.ring.size() / 2) + " frames, outputs " + paddings,
          last_logged);
    }
    if (now - last_levels >= milliseconds(50)) {
      last_levels = now;
      if (reads_volume) gain_target = pc_gain_target(control, starting_default);
      std::lock_guard lock(host.status_mutex);
      {
        std::lock_guard incoming(pc.incoming_mutex);
        host.status->pc_peak = pc.peak;
        pc.peak = 0.0f;
      }
      if (voice) {
        std::lock_guard incoming(voice->incoming_mutex);
        host.status->me_peak = voice->peak;
        voice->peak = 0.0f;
      } else {
        host.status->me_peak = 0.0f;
      }
      for (auto& output : outputs) {
        for (auto& status : host.status->outputs)
          if (status.id == output->id) status.peak = output->peak;
        output->peak = 0.0f;
      }
    }
    if (now - last_checks >= milliseconds(400)) {
      last_checks = now;
      MixerShared next = shared_copy(host);
      bool restart =
          !next.config.enabled || channel_ids(next.config) != channel_ids(config) ||
          next.config.cable_mode != config.cable_mode || next.me_source != run.me_source ||
          wants_voice(next.config, cable_active) != voice_wanted || next.excluded != run.excluded ||
          default_render_id(control).value_or("") != starting_default;
      if (!restart && some_failed && now - pacing_start >= milliseconds(3000)) {
        for (std::size_t index = 0; index < channels.size(); ++index) {
          if (!channels[index].empty() && !opened_channels.count(index) &&
              std::find(run.excluded.begin(), run.excluded.end(), channels[index]) ==
                  run.excluded.end() &&
              endpoint_active(control, channels[index]))
            restart = true;
        }
      }
      if (restart) return {};
    }
    produced += n;
  }
}

void mixer_thread_main(MixerHost& host, std::atomic<bool>& stop) {
  platform::AudioStreams* streams = host.streams.connection ? host.streams.connection() : nullptr;
  bool realtime = streams && streams->register_audio_thread();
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
