/*
 * Carries mono voice through a fixed series of stages, one block at a time, and changes noise
 * engines by cross-fading. process_block sets filter targets, prepares the engine input, runs one
 * or two engines, then takes each sample through cross-fade, expander, tone, compressor, de-esser,
 * wet/dry mix and mute. Everything remembered between blocks sits in VoiceChain without a lock, so
 * blocks must come in order and a switch must not overlap a block. switch_engine only places a
 * prepared engine in `incoming`; the following process_block calls do the fade, and
 * finish_transition completes it.
 */
#include "voice/dsp/chain.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace voice {
namespace {

using voice_types::Biquad;

// The share of the remaining gap closed per sample: 0.002 covers about 63% of a step in 500
// samples, some 10 ms at 48 kHz.
constexpr float kGlide = 0.002f;
constexpr float kCompressorGlide = 0.005f;
constexpr float kCeiling = 0.8912509f;
constexpr float kClipLevel = 0.999f;
constexpr float kStageLimit = 16.0f;
constexpr float kTransitionFade = 960.0f;

// The share of the old envelope kept at each sample, so closer to 1 is slower: 0.9896374 settles
// over about 96 samples, 0.99988425 over about 8640.
struct Envelope {
  float attack;
  float release;
};
constexpr Envelope kExpanderEnvelope{0.9896374f, 0.99988425f};
constexpr Envelope kCompressorEnvelope{0.9948052f, 0.99982643f};
constexpr Envelope kDeEsserEnvelope{0.97938216f, 0.99965286f};

struct ToneBand {
  float alpha;
  float k;
};
constexpr std::array<ToneBand, 3> kToneBands = {
    ToneBand{0.014724853f, -1.9994448f},
    ToneBand{0.02616798f, -1.997259f},
    ToneBand{0.27643043f, -1.7937455f},
};
constexpr Biquad kDeEsserSideChain{0.65745515f, -1.3149103f, 0.65745515f, -1.1939133f, 0.43590733f};

// NaN and infinity become 0, because one such value in a filter's feedback state would never
// decay; std::clamp alone lets NaN through.
float clamp_stage(float x) {
  if (!std::isfinite(x)) return 0.0f;
  return std::clamp(x, -kStageLimit, kStageLimit);
}

void glide(float& value, float target, float rate) {
  value += rate * (target - value);
}

void follow(float& envelope, float level, const Envelope& coefficients) {
  const float c = level > envelope ? coefficients.attack : coefficients.release;
  envelope = c * envelope + (1.0f - c) * level;
}

// Natural logarithm and exponential: cheaper per sample than log10 and pow.
float level_db(float envelope) {
  // The factor is 20/ln(10). The floor makes silence read -120 dB instead of minus infinity.
  return 8.685889638f * std::log(std::max(envelope, 1e-6f));
}

float db_to_gain(float db) {
  return std::exp(db * 0.1151292546f);
}

// The unclamped output; the state keeps it too, callers clamp what goes on.
float filter(GlidingBiquad& section, float x) {
  // Coefficients move a little before each use, so a new design does not click. Each call advances
  // glide and state, hence one call per section and sample.
  Biquad& c = section.current;
  const Biquad& t = section.target;
  glide(c.b0, t.b0, kGlide);
  glide(c.b1, t.b1, kGlide);
  glide(c.b2, t.b2, kGlide);
  glide(c.a1, t.a1, kGlide);
  glide(c.a2, t.a2, kGlide);
  auto& s = section.state;
  const float y = c.b0 * x + s.z1;
  s.z1 = c.b1 * x - c.a1 * y + s.z2;
  s.z2 = c.b2 * x - c.a2 * y;
  return y;
}

// Second-order Butterworth: dividing the sine by the root of 2 sets Q to 0.707. b1 is -2 * b0, so
// the b terms cancel and a constant offset is removed.
Biquad high_pass_design(bool enabled, float hz) {
  if (!enabled) return {};
  const float w0 = hz * 6.2831855f / 48000.0f;
  const float alpha = std::sin(w0) / 1.4142135f;
  const float cos_w0 = std::cos(w0);
  const float a0 = 1.0f + alpha;
  const float b0 = (1.0f + cos_w0) / 2.0f / a0;
  return {b0, -(1.0f + cos_w0) / a0, b0, -2.0f * cos_w0 / a0, (1.0f - alpha) / a0};
}

// A peaking band with centre gain a * a: 6 dB gives a = 1.41 and a gain near 2. At 0 dB numerator
// and denominator match, and the signal passes unchanged.
Biquad tone_design(bool enabled, const ToneBand& band, float db) {
  if (!enabled) return {};
  const float a = std::pow(10.0f, db / 40.0f);
  const float norm = 1.0f + band.alpha / a;
  return {(1.0f + band.alpha * a) / norm, band.k / norm, (1.0f - band.alpha * a) / norm,
          band.k / norm, (1.0f - band.alpha / a) / norm};
}

void set_targets(VoiceChain& chain, const voice_types::Config& config) {
  chain.high_pass.target = high_pass_design(config.high_pass, config.high_pass_hz);
  const std::array<float, 3> tone_db = {config.warmth_db, config.body_db, config.clarity_db};
  for (std::size_t band = 0; band < kToneBands.size(); ++band)
    chain.tone[band].target = tone_design(config.eq, kToneBands[band], tone_db[band]);
  chain.de_esser_side.target = kDeEsserSideChain;
}

// Clamps the input, feeds the dry line and the engine's input; returns the input levels.
BlockLevels prepare_input(VoiceChain& chain, InputBlock input, float input_target) {
  BlockLevels levels;
  for (std::size_t i = 0; i < kBlockSize; ++i) {
    const float x = clamp_stage(input[i]);
    levels.clipped = levels.clipped || std::abs(x) >= kClipLevel;
    levels.input_peak = std::max(levels.input_peak, std::abs(x));
    glide(chain.input_gain, input_target, kGlide);
    const float xg = x * chain.input_gain;
    // Reading the slot before overwriting it delays the dry signal by exactly kAlignmentDelay
    // samples. It carries the input gain but not the high-pass.
    chain.dry[i] = chain.dry_line[chain.dry_position];
    chain.dry_line[chain.dry_position] = xg;
    chain.dry_position = (chain.dry_position + 1) % chain.dry_line.size();
    chain.engine_input[i] = clamp_stage(filter(chain.high_pass, xg));
  }
  return levels;
}

// In a transition both engines get the same input, so the incoming one has been fed for a while
// before it is heard. A failure ends the block before any output is written.
quenda::Result<void> run_engines(VoiceChain& chain) {
  if (auto ran = run_engine(chain.engine, chain.engine_input, chain.engine_output); !ran)
    return ran;
  if (chain.incoming) return run_engine(*chain.incoming, chain.engine_input, chain.incoming_output);
  return {};
}

float cross_fade(VoiceChain& chain, std::size_t i) {
  const float y = chain.engine_output[i];
  if (!chain.incoming) return y;
  // The incoming engine stays silent for kAlignmentDelay samples, then rises linearly over 960: at
  // kAlignmentDelay + 480 both weigh 0.5.
  const float t = float(chain.transition_samples);
  const float p = std::min(std::max(t - float(kAlignmentDelay), 0.0f) / kTransitionFade, 1.0f);
  ++chain.transition_samples;
  return y * (1.0f - p) + chain.incoming_output[i] * p;
}

// An unknown name gives kEngineNames.size(), which callers must rule out before indexing.
std::size_t engine_index(std::string_view name) {
  return std::size_t(std::find(kEngineNames.begin(), kEngineNames.end(), name) -
                     kEngineNames.begin());
}

// Once the incoming engine has played alone, it becomes the running one.
void finish_transition(VoiceChain& chain) {
  if (!chain.incoming || chain.transition_samples < kAlignmentDelay + std::size_t(kTransitionFade))
    return;
  NoiseEngine outgoing = std::exchange(chain.engine, std::move(*chain.incoming));
  // A moved-from optional still holds a value, so without the reset the transition would seem to
  // go on. The outgoing engine returns to its ready slot and can be chosen again.
  chain.incoming.reset();
  chain.transition_samples = 0;
  if (const auto index = engine_index(outgoing.name); index < kEngineNames.size())
    chain.tables.ready[index] = std::move(outgoing);
}

struct Stages {
  bool expander;
  bool compressor;
  bool de_esser;
  bool muted;
  float gate_db;
  float threshold_db;
  float compression;
  float de_esser_db;
  float wet_target;
  float output_target;
};

float process_sample(VoiceChain& chain, const Stages& stages, std::size_t i) {
  float y = cross_fade(chain, i);

  // Envelopes are followed even while their stage is off, so switching it on starts from the
  // present level.
  follow(chain.expander_envelope, std::abs(y), kExpanderEnvelope);
  float expander_target = 1.0f;
  if (stages.expander) {
    // Cuts 0.4 dB per dB below the gate: 10 dB below gives -4 dB, and 60 dB below reaches the -24
    // dB floor.
    const float d = std::min(
        0.0f, std::max(-24.0f, (level_db(chain.expander_envelope) - stages.gate_db) * 0.4f));
    expander_target = db_to_gain(d);
  }
  glide(chain.expander_gain, expander_target, kGlide);
  y *= chain.expander_gain;

  for (auto& band : chain.tone)
    y = clamp_stage(filter(band, y));

  follow(chain.compressor_envelope, std::abs(y), kCompressorEnvelope);
  float compressor_target = 1.0f;
  if (stages.compressor) {
    // With a ratio of 4, compression is 1 - 1/4 = 0.75, so 8 dB over the threshold asks for a 6 dB
    // cut.
    const float over = std::max(0.0f, level_db(chain.compressor_envelope) - stages.threshold_db);
    compressor_target = db_to_gain(-over * stages.compression);
  }
  glide(chain.compressor_gain, compressor_target, kCompressorGlide);
  y *= chain.compressor_gain;

  const float s = clamp_stage(filter(chain.de_esser_side, y));
  follow(chain.de_esser_envelope, std::abs(s), kDeEsserEnvelope);
  if (stages.de_esser) {
    // Only the side-chain band is reduced: 12 dB over the threshold reaches -6 dB, which takes
    // about half of s out of y.
    const float reduction = std::min(
        0.0f, std::max(-6.0f, (stages.de_esser_db - level_db(chain.de_esser_envelope)) * 0.5f));
    y -= s * (1.0f - db_to_gain(reduction));
  }

  glide(chain.wet, stages.wet_target, kGlide);
  glide(chain.output_gain, stages.output_target, kGlide);
  // Bypass just moves wet to 0; the delayed dry signal still gets both gains and the ceiling.
  float m = clamp_stage((chain.wet * y + (1.0f - chain.wet) * chain.dry[i]) * chain.output_gain);
  m = std::clamp(m, -kCeiling, kCeiling);

  // Muting acts on this very sample, while unmuting glides up from zero.
  if (stages.muted)
    chain.mute_gain = 0.0f;
  else
    glide(chain.mute_gain, 1.0f, kGlide);
  return m * chain.mute_gain;
}

}  // namespace

quenda::Result<BlockLevels> process_block(VoiceChain& chain, InputBlock input, OutputBlock output,
                                          const voice_types::Config& config) {
  set_targets(chain, config);
  BlockLevels levels = prepare_input(chain, input, db_to_gain(config.input_db));
  if (auto ran = run_engines(chain); !ran) return ran.take_error();

  const Stages stages{config.expander,
                      config.compressor,
                      config.de_esser,
                      config.muted,
                      config.gate_db,
                      config.threshold_db,
                      1.0f - 1.0f / config.ratio,
                      config.de_esser_db,
                      config.bypass ? 0.0f : 1.0f,
                      db_to_gain(config.output_db)};
  for (std::size_t i = 0; i < kBlockSize; ++i) {
    output[i] = process_sample(chain, stages, i);
    levels.output_peak = std::max(levels.output_peak, std::abs(output[i]));
  }
  finish_transition(chain);
  return levels;
}

VoiceChain new_voice_chain(NoiseEngine engine, const std::filesystem::path& models) {
  VoiceChain chain;
  chain.engine = std::move(engine);
  for (std::size_t index = 0; index < kEngineNames.size(); ++index) {
    // The running engine's slot stays empty in both tables. A failed creation does not stop the
    // chain; switch_engine reports it when that engine is asked for.
    if (kEngineNames[index] == chain.engine.name) continue;
    auto created = create_engine(kEngineNames[index], models);
    if (created)
      chain.tables.ready[index] = std::move(created).value();
    else
      chain.tables.failed[index] = created.error().message();
  }
  return chain;
}

quenda::Result<void> switch_engine(VoiceChain& chain, std::string_view name) {
  if (chain.incoming)
    return quenda::Error("The previous engine transition is still completing; try again shortly");
  const auto index = engine_index(name);
  if (index < kEngineNames.size() && chain.tables.ready[index]) {
    chain.incoming = std::move(*chain.tables.ready[index]);
    chain.tables.ready[index].reset();
    chain.transition_samples = 0;
    return {};
  }
  if (index < kEngineNames.size() && chain.tables.failed[index])
    return quenda::Error(*chain.tables.failed[index]);
  return quenda::Error("Engine is not ready");
}

CallStage::CallStage() : equalizer_(1, 48000.0f), limiter_(1, 48000.0f, 0.891251f) {}

void CallStage::process(OutputBlock block) {
  if (!equalizer_.is_active()) return;
  equalizer_.process(block);
  limiter_.process(block);
}

}  // namespace voice
