#pragma once

// One running pipeline: the microphone through the voice chain into the cable and, optionally,
// a monitoring output; its processing tick and its meters.

#include <array>
#include <filesystem>
#include <future>
#include <optional>
#include <string>

#include "common/error.hpp"
#include "common/json/value.hpp"
#include "platform/audio_devices.hpp"
#include "platform/audio_streams.hpp"
#include "voice-types/config.hpp"
#include "voice-types/resample.hpp"
#include "voice/dsp/chain.hpp"
#include "voice/worker/streams.hpp"

namespace voice {

// What a pipeline runs on: the endpoint lists, the streams, the main thread's waker.
struct AudioSystem {
  quenda::platform::AudioDevices& devices;
  quenda::platform::AudioStreams& streams;
  Waker* waker = nullptr;
};

struct VoicePipeline {
  AudioSystem audio;
  MicrophoneStream microphone;
  std::optional<OutputStream> cable;
  std::optional<OutputStream> monitor;
  voice_types::Config config;
  VoiceChain chain;
  Resampler input_resampler;
  CallStage call;
  SharedAudio shared;
  std::array<float, kBlockSize> block{};
  std::size_t block_fill = 0;
  std::array<float, kBlockSize> output{};
  quenda::platform::AudioClock opened{};
  quenda::platform::AudioClock last_input{};
  std::optional<quenda::platform::AudioClock> last_tick{};
  double dsp_ms = 0.0;
  uint64_t blocks = 0;
  uint64_t max_tick_gap = 0;
  float input_peak = 0.0f;
  float output_peak = 0.0f;
  bool input_clip = false;
};

// Validates the config, then opens the microphone, the cable and (when on) the monitor.
quenda::Result<std::unique_ptr<VoicePipeline>> build_pipeline(AudioSystem audio,
                                                              const voice_types::Config& config,
                                                              NoiseEngine engine,
                                                              const std::filesystem::path& models);

// Ok with a notice for the state event ("Monitoring stopped: ..."), or the fault.
quenda::Result<std::optional<std::string>> process_tick(VoicePipeline& pipeline);

quenda::Result<void> apply_live_params(VoicePipeline& pipeline, const voice_types::Config& config);

// The running microphone's channel check for a live change.
quenda::Result<void> check_input_channel(const VoicePipeline& pipeline,
                                         const voice_types::Config& config);

// A monitor opening on its own thread.
using PendingMonitorOpen = std::future<quenda::Result<OutputStream>>;
PendingMonitorOpen begin_monitor_open(VoicePipeline& pipeline, const voice_types::Config& config);

// Installs an opened monitor output, releasing the one before.
void install_monitor(VoicePipeline& pipeline, OutputStream monitor);

// The meters event without "mmcss"; resets the peaks and the clip flag.
quenda::json::Object send_meters(VoicePipeline& pipeline);

// The exponential average of the block time, weight 0.1 per block.
inline double smooth_dsp_ms(double average, double block_ms) {
  return 0.9 * average + 0.1 * block_ms;
}

}  // namespace voice
