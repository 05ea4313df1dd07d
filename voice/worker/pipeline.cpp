/*
 * Moves microphone audio through the voice chain to a virtual cable and, if wanted, a monitor,
 * with sample rings between the streams and the processing. After build_pipeline, each
 * process_tick checks the streams, trims the backlog and lets take_input resample samples into
 * blocks, which process_one_block processes and pushes to the output rings. Settings live twice,
 * in the pipeline's config for the chain and in the shared live values, and apply_live_params
 * updates both. A monitor added later is opened by begin_monitor_open on its own thread and put in
 * place by install_monitor.
 */
#include "voice/worker/pipeline.hpp"

#include <chrono>
#include <cmath>
#include <thread>

#include "voice/worker/devices.hpp"

namespace voice {

namespace {

namespace json = quenda::json;
using json::finite_or_null;
using quenda::Error;
using quenda::Result;
using quenda::platform::AudioClock;

constexpr auto kInputSilenceLimit = std::chrono::seconds(3);
constexpr auto kStartupGrace = std::chrono::seconds(4);
// A fixed figure that goes into the meters as it is; nothing here measures it.
constexpr double kAlgorithmDelayMs = 30.0;

double decibels(float peak) {
  return 20.0 * std::log10(std::max(static_cast<double>(peak), 1e-6));
}

double nanoseconds_to_ms(uint64_t nanoseconds) {
  return static_cast<double>(nanoseconds) / 1'000'000.0;
}

// Volume is a percentage and gain a factor, so 50 becomes 0.5. The chain's own settings are not
// touched here; it reads them from the pipeline's config.
void store_live_params(VoicePipeline& pipeline, const voice_types::Config& config) {
  pipeline.shared.live->muted.store(config.muted);
  pipeline.shared.live->monitor_gain.store(config.monitor_volume / 100.0f);
  pipeline.shared.live->input_channel.store(config.input_channel);
  pipeline.call.set(config.call_eq_on, config.call_eq);
}

Result<void> process_one_block(VoicePipeline& pipeline) {
  const auto started = std::chrono::steady_clock::now();
  auto levels = process_block(pipeline.chain, pipeline.block, pipeline.output, pipeline.config);
  if (!levels) return levels.take_error();
  // Works in place on the finished block, after the chain has taken its levels, so the output
  // meter shows the sound before this stage.
  if (pipeline.call.is_active()) pipeline.call.process(pipeline.output);
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  pipeline.dsp_ms = smooth_dsp_ms(pipeline.dsp_ms, ms);
  ++pipeline.blocks;
  // A NaN never replaces a peak (the comparison is false).
  if (levels->input_peak > pipeline.input_peak) pipeline.input_peak = levels->input_peak;
  if (levels->output_peak > pipeline.output_peak) pipeline.output_peak = levels->output_peak;
  pipeline.input_clip = pipeline.input_clip || levels->clipped;
  StreamStats& stats = *pipeline.shared.stats;
  for (float sample : pipeline.output) {
    // A full ring loses the new sample and counts it; nothing waits. take_input has made sure of
    // room in the cable's ring, but not in the monitor's, so a slow monitor loses samples without
    // holding up the cable.
    if (!pipeline.cable->ring->push(sample)) stats.output_dropped.fetch_add(1);
    if (pipeline.monitor && !pipeline.monitor->ring->push(sample))
      stats.monitor_dropped.fetch_add(1);
  }
  return {};
}

// Keeps the delay from staying high after a stall. Above 100 ms of waiting input, the oldest
// samples go until 25 ms remain: at 48000 Hz, more than 4800 samples shrink to 1200. The distance
// between the two limits keeps it from cutting again on every tick.
void trim_backlog(VoicePipeline& pipeline) {
  SampleRing& ring = *pipeline.microphone.ring;
  const std::size_t rate = pipeline.microphone.rate;
  if (ring.occupancy() <= rate / 10) return;
  uint64_t popped = 0;
  float ignored = 0.0f;
  while (ring.occupancy() > rate / 40 && ring.pop(ignored))
    ++popped;
  pipeline.shared.stats->input_dropped.fetch_add(popped);
  // The next sample does not follow the last one fed, so the resampler's history and the
  // half-filled block are dropped instead of being joined across the gap.
  pipeline.input_resampler.reset();
  pipeline.block_fill = 0;
}

// Ends when the microphone's ring is empty, the cable lacks room for a block, or a tenth of a
// second of input has been taken, which bounds the work of one tick.
Result<void> take_input(VoicePipeline& pipeline) {
  SampleRing& ring = *pipeline.microphone.ring;
  const std::size_t most = pipeline.microphone.rate / 10;
  for (std::size_t taken = 0;; ++taken) {
    if (taken > 0 && taken >= most) break;
    // Asked before each sample, because any sample may complete a block. Input not taken stays in
    // its ring, where trim_backlog limits it.
    if (pipeline.cable->ring->free_space() < kBlockSize) break;
    float sample = 0.0f;
    if (!ring.pop(sample)) break;
    // Marks delivery, not loudness: a microphone that sends zeros still counts as alive.
    pipeline.last_input = pipeline.audio.streams.now();
    // One NaN or infinity could stay in the filters' state and spoil later output, so it becomes
    // silence.
    pipeline.input_resampler.feed(std::isfinite(sample) ? sample : 0.0f);
    // One input sample may yield no output, one or several, depending on the two rates, so the
    // resampler is emptied before the next is fed.
    while (auto out = pipeline.input_resampler.resample()) {
      pipeline.block[pipeline.block_fill++] = *out;
      if (pipeline.block_fill < kBlockSize) continue;
      pipeline.block_fill = 0;
      if (auto done = process_one_block(pipeline); !done) return done;
    }
  }
  return {};
}

}  // namespace

Result<std::unique_ptr<VoicePipeline>> build_pipeline(AudioSystem audio,
                                                      const voice_types::Config& config,
                                                      NoiseEngine engine,
                                                      const std::filesystem::path& models) {
  if (auto valid = validate_config(audio.devices, &audio.streams, config); !valid)
    return valid.take_error();
  VoiceChain chain = new_voice_chain(std::move(engine), models);
  SharedAudio shared;
  // Set before the streams open, so that they start with the config's values.
  shared.live->monitor_gain.store(config.monitor_volume / 100.0f);
  shared.live->input_channel.store(config.input_channel);
  shared.live->muted.store(config.muted);
  auto microphone = open_microphone(audio.streams, config.input_device, shared, audio.waker);
  if (!microphone) return microphone.take_error();
  auto cable = open_output_stream(audio.streams, config.output_device, shared, audio.waker, false);
  if (!cable) return cable.take_error();
  std::optional<OutputStream> monitor;
  if (config.monitor) {
    // A monitor that cannot be opened fails the whole build, whereas one that fails later is
    // dropped by process_tick and the voice goes on.
    if (auto found = find_monitor_device(audio.devices, config); !found) return found.take_error();
    auto opened = open_output_stream(audio.streams, config.monitor_device, shared, nullptr, true);
    if (!opened) return opened.take_error();
    monitor.emplace(std::move(opened).value());
  }
  // Read now, because the microphone is moved into the pipeline before the resampler is made.
  const double input_rate = microphone->rate;
  auto pipeline = std::unique_ptr<VoicePipeline>(new VoicePipeline{
      .audio = audio,
      .microphone = std::move(microphone).value(),
      .cable = std::move(cable).value(),
      .monitor = std::move(monitor),
      .config = config,
      .chain = std::move(chain),
      .input_resampler = Resampler(input_rate, kChainRate),
      .call = CallStage(),
      .shared = shared,
  });
  // Starting at the present makes the silence limit count from opening.
  pipeline->opened = pipeline->last_input = audio.streams.now();
  pipeline->call.set(config.call_eq_on, config.call_eq);
  return pipeline;
}

// An error means the pipeline cannot go on; a returned text is only a notice, and an empty
// optional means there is nothing to tell.
Result<std::optional<std::string>> process_tick(VoicePipeline& pipeline) {
  const AudioClock now = pipeline.audio.streams.now();
  // The first tick has no predecessor. A negative gap is raised to zero, since as an unsigned
  // number it would become a huge maximum.
  if (pipeline.last_tick)
    pipeline.max_tick_gap = std::max<uint64_t>(
        pipeline.max_tick_gap,
        static_cast<uint64_t>(std::max<int64_t>(0, (now - *pipeline.last_tick).count())));
  pipeline.last_tick = now;
  if (auto text = pipeline.microphone.errors->peek()) return Error(*text);
  if (auto healthy = check_output_watchdog(*pipeline.cable, now); !healthy) {
    // The error channel's text carries its label already.
    if (pipeline.cable->errors->peek()) return healthy.take_error();
    return Error("Virtual cable").because(healthy.error());
  }
  std::optional<std::string> notice;
  if (pipeline.monitor) {
    if (auto healthy = check_output_watchdog(*pipeline.monitor, now); !healthy) {
      pipeline.monitor.reset();
      // Keeps the config in step with the closed stream, so the meters report monitoring as off.
      pipeline.config.monitor = false;
      notice = "Monitoring stopped: " + healthy.error().text();
    }
  }
  // Both limits must be passed. With no input since opening, 3.5 seconds is still accepted because
  // of the grace period, and 4.1 seconds is an error.
  if (now - pipeline.last_input > kInputSilenceLimit && now - pipeline.opened > kStartupGrace)
    return Error("Microphone stopped delivering audio; reconnecting");
  trim_backlog(pipeline);
  // Below 10 Hz the tenth-of-a-second limits round down to zero samples, so no input is taken.
  if (pipeline.microphone.rate < 10) return notice;
  if (auto taken = take_input(pipeline); !taken) return taken.take_error();
  return notice;
}

// Compares with the channels of the stream already open, without asking the system again.
Result<void> check_input_channel(const VoicePipeline& pipeline, const voice_types::Config& config) {
  if (config.input_channel >= static_cast<int32_t>(pipeline.microphone.channels))
    return Error("The microphone does not have that channel");
  return {};
}

// The channel is checked first, so a refused config changes nothing. Turning monitoring off closes
// its stream here, but turning it on opens none; that takes begin_monitor_open and
// install_monitor.
Result<void> apply_live_params(VoicePipeline& pipeline, const voice_types::Config& config) {
  if (auto channel = check_input_channel(pipeline, config); !channel) return channel;
  if (!config.monitor) pipeline.monitor.reset();
  store_live_params(pipeline, config);
  pipeline.config = config;
  return {};
}

// Returns at once, so a slow device does not hold up the caller. The thread works on its own
// copies of the config and shared handles, not on the pipeline.
PendingMonitorOpen begin_monitor_open(VoicePipeline& pipeline, const voice_types::Config& config) {
  std::promise<Result<OutputStream>> promise;
  PendingMonitorOpen pending = promise.get_future();
  // Not joined: it posts its stream or error; a stream nobody takes is released with the promise.
  std::thread([audio = pipeline.audio, shared = pipeline.shared, config,
               promise = std::move(promise)]() mutable {
    // Gathers both kinds of failure into one result, so each gets the same prefix and the promise
    // is set either way.
    auto opened = [&]() -> Result<OutputStream> {
      if (auto found = find_monitor_device(audio.devices, config); !found)
        return found.take_error();
      auto stream = open_output_stream(audio.streams, config.monitor_device, shared, nullptr, true);
      return stream;
    }();
    if (!opened) opened = Error("Could not open the monitoring device").because(opened.error());
    promise.set_value(std::move(opened));
  }).detach();
  return pending;
}

// The new stream is already open when the old one is released.
void install_monitor(VoicePipeline& pipeline, OutputStream monitor) {
  pipeline.monitor.reset();
  pipeline.monitor.emplace(std::move(monitor));
}

// Reading has an effect: the peaks and the clip flag start again, so they cover the time since the
// last call. The drop counts and the longest tick gap are not reset here.
json::Object send_meters(VoicePipeline& pipeline) {
  const StreamStats& stats = *pipeline.shared.stats;
  // A block lasts 10 ms, so milliseconds times 10 give the load in percent: 2.5 ms is 25. Sample
  // counts divided by 48 are milliseconds at 48 kHz, so 480 queued samples read as 10.
  json::Object meters{
      {"algorithmDelayMs", kAlgorithmDelayMs},
      {"dspLoadPercent", finite_or_null(pipeline.dsp_ms * 10.0)},
      {"dspMaxTickGapMs", finite_or_null(nanoseconds_to_ms(pipeline.max_tick_gap))},
      {"dspMs", finite_or_null(pipeline.dsp_ms)},
      {"engine", pipeline.chain.engine.name},
      {"event", "meters"},
      {"frames", pipeline.blocks},
      {"inputClip", pipeline.input_clip},
      {"inputDb", finite_or_null(decibels(pipeline.input_peak))},
      {"inputDropped", stats.input_dropped.load()},
      {"inputMaxCallbackGapMs", finite_or_null(nanoseconds_to_ms(stats.input_max_callback_gap))},
      {"inputMaxPacketMs", finite_or_null(static_cast<double>(stats.input_max_packet) / 48.0)},
      {"monitor", pipeline.config.monitor},
      {"monitorDropped", stats.monitor_dropped.load()},
      {"monitorMaxCallbackGapMs",
       finite_or_null(nanoseconds_to_ms(stats.monitor_max_callback_gap))},
      {"monitorUnderruns", stats.monitor_underruns.load()},
      {"outputDb", finite_or_null(decibels(pipeline.output_peak))},
      {"outputDropped", stats.output_dropped.load()},
      {"outputMaxCallbackGapMs", finite_or_null(nanoseconds_to_ms(stats.output_max_callback_gap))},
      {"outputMaxPacketFrames", stats.output_max_packet_frames.load()},
      {"outputPrefillMs", finite_or_null(static_cast<double>(stats.output_prefill) / 48.0)},
      {"outputUnderruns", stats.output_underruns.load()},
      {"queuedOutputMs",
       finite_or_null(static_cast<double>(pipeline.cable->ring->occupancy()) / 48.0)},
  };
  pipeline.input_peak = pipeline.output_peak = 0.0f;
  pipeline.input_clip = false;
  return meters;
}

}  // namespace voice
