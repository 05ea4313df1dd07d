#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "voice-types/config.hpp"
#include "voice-types/eq.hpp"
#include "voice/dsp/engine.hpp"

namespace voice {

// A biquad whose coefficients glide to a target, in transposed direct form II.
struct GlidingBiquad {
  voice_types::Biquad target;
  voice_types::Biquad current;
  voice_types::BiquadState state;
};

// Noise engines kept beside the running one, by their place in kEngineNames.
struct EngineTables {
  std::array<std::optional<NoiseEngine>, kEngineNames.size()> ready;
  // The one-line text of each engine that could not be created.
  std::array<std::optional<std::string>, kEngineNames.size()> failed;
};

struct VoiceChain {
  NoiseEngine engine;
  std::optional<NoiseEngine> incoming;
  std::size_t transition_samples = 0;
  EngineTables tables;

  std::array<float, kAlignmentDelay> dry_line{};
  std::size_t dry_position = 0;

  GlidingBiquad high_pass;
  std::array<GlidingBiquad, 3> tone;
  GlidingBiquad de_esser_side;

  float expander_envelope = 0.0f;
  float compressor_envelope = 0.0f;
  float de_esser_envelope = 0.0f;

  float input_gain = 1.0f;
  float expander_gain = 1.0f;
  float compressor_gain = 1.0f;
  float output_gain = 1.0f;
  float wet = 1.0f;
  float mute_gain = 1.0f;

  std::array<float, kBlockSize> engine_input{};
  std::array<float, kBlockSize> engine_output{};
  std::array<float, kBlockSize> incoming_output{};
  std::array<float, kBlockSize> dry{};
};

struct BlockLevels {
  float input_peak = 0.0f;
  float output_peak = 0.0f;
  bool clipped = false;
};

// The chain around `engine`, with the two other engines prepared (or their failure recorded).
VoiceChain new_voice_chain(NoiseEngine engine, const std::filesystem::path& models);

// One block through the whole chain; allocates nothing. Fails only when an engine fails.
quenda::Result<BlockLevels> process_block(VoiceChain& chain, InputBlock input, OutputBlock output,
                                          const voice_types::Config& config);

// Starts the cross-fade to a prepared engine.
quenda::Result<void> switch_engine(VoiceChain& chain, std::string_view name);

// The call EQ and its limiter, run on the chain's output block; only while the EQ is active.
class CallStage {
 public:
  CallStage();
  void set(bool enabled, const voice_types::BandGains& gains) {
    equalizer_.set_bands(enabled, gains);
  }
  bool is_active() const { return equalizer_.is_active(); }
  void process(OutputBlock block);
  const voice_types::PeakLimiter& limiter() const { return limiter_; }

 private:
  voice_types::Equalizer equalizer_;
  voice_types::PeakLimiter limiter_;
};

}  // namespace voice
