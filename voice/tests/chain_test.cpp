/*
 * Drives a voice chain with the "off" engine through synthetic signals and checks its delay,
 * gains, flags, muting and output ceiling. Most cases build a fresh chain, start from a config
 * with five stages switched off and turn on just what they measure, so one stage's figure is not
 * mixed with another's. The run helper feeds a signal block by block and keeps the chain's state,
 * so a later call on the same chain carries on where the last one stopped. The last case tests the
 * separate call stage directly, without a chain.
 */
#include "voice/dsp/chain.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

namespace voice {
namespace {

// No model folder: only "off" can be made, which is all these cases need.
const std::filesystem::path kNoModels = "/nonexistent-models";

VoiceChain off_chain() {
  return new_voice_chain(create_engine("off", kNoModels).value(), kNoModels);
}

// Only these five switches are changed; gains, mute, bypass and the rest keep the values of
// default_config.
voice_types::Config stages_off() {
  voice_types::Config config = voice_types::default_config();
  config.high_pass = false;
  config.expander = false;
  config.compressor = false;
  config.de_esser = false;
  config.eq = false;
  return config;
}

// Runs `input` block by block (padded to whole blocks) and returns the output.
std::vector<float> run(VoiceChain& chain, std::vector<float> input,
                       const voice_types::Config& config, BlockLevels* last = nullptr) {
  // Rounds the length up to whole blocks: with blocks of 480, 481 samples become (481 + 479) / 480
  // = 2 blocks, or 960 samples, and the added ones are zero.
  input.resize((input.size() + kBlockSize - 1) / kBlockSize * kBlockSize, 0.0f);
  std::vector<float> output(input.size());
  for (std::size_t at = 0; at < input.size(); at += kBlockSize) {
    auto levels = process_block(chain, InputBlock(input.data() + at, kBlockSize),
                                OutputBlock(output.data() + at, kBlockSize), config);
    EXPECT_TRUE(levels.ok());
    // Overwritten on every block, so the caller ends up with the levels of the final one.
    if (last && levels) *last = *levels;
  }
  return output;
}

// Starts at `from` so that a settling period can be left out. `from` must be below the size, or
// the mean divides by zero; pure silence gives minus infinity.
double rms_db(const std::vector<float>& x, std::size_t from) {
  double power = 0;
  for (std::size_t n = from; n < x.size(); ++n)
    power += double(x[n]) * x[n];
  return 10 * std::log10(power / double(x.size() - from));
}

std::vector<float> tone(double hz, std::size_t count, float amplitude) {
  std::vector<float> x(count);
  for (std::size_t n = 0; n < count; ++n)
    x[n] = amplitude * float(std::sin(2 * std::numbers::pi * hz * double(n) / kChainRate));
  return x;
}

// Compares exactly, not within a tolerance: a chain with its stages off may shift samples but not
// alter them. With a delay of 1440 the impulse at 7 lands at 1447, inside the four blocks of 480.
TEST(VoiceChain, WithEveryStageOffAnImpulseComesOut1440SamplesLater) {
  VoiceChain chain = off_chain();
  std::vector<float> input(4 * kBlockSize, 0.0f);
  input[7] = 0.5f;
  const auto output = run(chain, input, stages_off());
  for (std::size_t n = 0; n < output.size(); ++n)
    EXPECT_EQ(output[n], n == 7 + kAlignmentDelay ? 0.5f : 0.0f) << "sample " << n;
}

TEST(VoiceChain, BypassGlidesToTheDelayedDrySignal) {
  VoiceChain chain = off_chain();
  voice_types::Config config = stages_off();
  config.high_pass = true;
  config.bypass = true;
  // Direct current: the high-passed wet path goes silent, the dry path keeps it.
  run(chain, std::vector<float>(kBlockSize, 0.5f), config);
  // The wet share starts at 1 and shrinks by a factor of 0.998 a sample, so after one block of 480
  // it is about 0.383: bypass fades over and does not switch.
  EXPECT_NEAR(chain.wet, std::pow(0.998f, 480.0f), 1e-3f);
  // After 40 more blocks the wet share is negligible and the delay line is full of 0.5, so the
  // last sample shows the dry path alone.
  const auto output = run(chain, std::vector<float>(40 * kBlockSize, 0.5f), config);
  EXPECT_NEAR(output.back(), 0.5f, 1e-4f);
}

TEST(VoiceChain, LevelsAndStagesMeetTheirFigures) {
  // `gain` is a pointer to member, which lets one loop read the expander's or the compressor's
  // gain from the chain.
  struct Case {
    const char* name;
    float input_level;
    void (*configure)(voice_types::Config&);
    float VoiceChain::*gain;
    float expected_db;
  };
  // The compressor row can be worked by hand: -8 dBFS is 10 dB over the threshold of -18, ratio 2
  // leaves 5 dB of that, so the gain is -5 dB. The silent row checks that the expander's cut has a
  // floor even when the level has none.
  const Case cases[] = {
      {"expander at -65 dBFS with gate -55", std::pow(10.0f, -65.0f / 20.0f),
       [](voice_types::Config& c) { c.expander = true, c.gate_db = -55.0f; },
       &VoiceChain::expander_gain, -4.0f},
      {"expander on silence stops at 24 dB", 0.0f,
       [](voice_types::Config& c) { c.expander = true, c.gate_db = -55.0f; },
       &VoiceChain::expander_gain, -24.0f},
      {"compressor at -8 dBFS, threshold -18, ratio 2", std::pow(10.0f, -8.0f / 20.0f),
       [](voice_types::Config& c) { c.compressor = true, c.threshold_db = -18.0f, c.ratio = 2.0f; },
       &VoiceChain::compressor_gain, -5.0f},
  };
  for (const Case& c : cases) {
    VoiceChain chain = off_chain();
    voice_types::Config config = stages_off();
    c.configure(config);
    // Holds a constant level for 200 blocks so that the gain is read once it has settled, not on
    // its way there.
    run(chain, std::vector<float>(200 * kBlockSize, c.input_level), config);
    EXPECT_NEAR(20.0f * std::log10(chain.*c.gain), c.expected_db, 0.05f) << c.name;
  }
}

TEST(VoiceChain, ClipFlagAtFullScaleOnly) {
  for (auto [level, clipped] : {std::pair{1.0f, true}, {0.998f, false}, {-1.0f, true}}) {
    VoiceChain chain = off_chain();
    std::vector<float> input(kBlockSize, 0.0f);
    input[100] = level;
    BlockLevels levels;
    run(chain, input, stages_off(), &levels);
    EXPECT_EQ(levels.clipped, clipped) << level;
    // The peak is a magnitude, so -1 reports 1. It is read from the very block that holds the
    // impulse, which shows that input levels are measured ahead of the chain's delay.
    EXPECT_EQ(levels.input_peak, std::abs(level));
  }
}

// The same tone runs with the stage on and off, so whatever else the chain does to it cancels in
// the difference. The first 50 of 100 blocks are skipped to leave out the delay and the settling.
// The last check makes sure that the stage really acts: one that did nothing would pass the upper
// limit.
TEST(VoiceChain, DeEsserRemovesAtMostSixDecibels) {
  auto level_with = [](bool de_esser, double hz) {
    VoiceChain chain = off_chain();
    voice_types::Config config = stages_off();
    config.de_esser = de_esser;
    config.de_esser_db = -40.0f;
    return rms_db(run(chain, tone(hz, 100 * kBlockSize, 0.3f), config), 50 * kBlockSize);
  };
  double most = 0;
  for (double hz : {6000.0, 9000.0, 14000.0, 20000.0}) {
    const double removed = level_with(false, hz) - level_with(true, hz);
    EXPECT_LE(removed, 6.0 + 1e-3) << hz << " Hz";
    most = std::max(most, removed);
  }
  EXPECT_GT(most, 5.0);
}

TEST(VoiceChain, MuteCutsInTheSameSampleAndUnmuteGlides) {
  VoiceChain chain = off_chain();
  voice_types::Config config = stages_off();
  run(chain, std::vector<float>(8 * kBlockSize, 0.5f), config);
  config.muted = true;
  auto output = run(chain, std::vector<float>(kBlockSize, 0.5f), config);
  EXPECT_EQ(output.front(), 0.0f);
  config.muted = false;
  output = run(chain, std::vector<float>(kBlockSize, 0.5f), config);
  EXPECT_NEAR(output.back(), 0.5f * (1 - std::pow(0.998f, 480.0f)), 1e-3f);
}

TEST(VoiceChain, HostileInputStaysFiniteWithinTheCeilingAndRepeats) {
  std::vector<float> input = tone(440, 20 * kBlockSize, 0.5f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // A step of 37 moves n % 5 through 0, 2, 4, 1, 3, so all five bad values turn up, spread over
  // different places in the blocks.
  for (std::size_t n = 0; n < input.size(); n += 37)
    input[n] = std::array{nan, inf, -inf, 1e9f, -1e9f}[n % 5];
  voice_types::Config config = voice_types::default_config();
  config.input_db = 12.0f;
  config.output_db = 12.0f;
  config.warmth_db = 12.0f;
  VoiceChain first = off_chain();
  VoiceChain second = off_chain();
  BlockLevels levels;
  const auto output = run(first, input, config, &levels);
  for (float y : output) {
    ASSERT_TRUE(std::isfinite(y));
    // The ceiling is -1 dBFS: 10^(-1/20) is about 0.89125.
    ASSERT_LE(std::abs(y), 0.8912509f);
  }
  EXPECT_TRUE(std::isfinite(levels.input_peak));
  const auto again = run(second, input, config);
  // Compares bytes, so two fresh chains given the same input must agree to the last bit.
  EXPECT_EQ(0, std::memcmp(output.data(), again.data(), output.size() * sizeof(float)));
}

// Flat gains leave the stage inactive even when it is switched on, and then the block must come
// back untouched. The tone peaks at 2.0, so in the active case the bound can only hold if the
// limiter turns it down, which the last check confirms.
TEST(CallStage, RunsOnlyWhileTheEqualiserIsActive) {
  struct Case {
    voice_types::BandGains gains;
    bool active;
  };
  for (const Case& c : {Case{{0, 0, 0, 0, 0, 0}, false}, Case{{0, 0, 0, 1, 0, 0}, true}}) {
    CallStage stage;
    stage.set(true, c.gains);
    EXPECT_EQ(stage.is_active(), c.active);
    auto block = tone(1000, kBlockSize, 2.0f);
    const auto before = block;
    stage.process(OutputBlock(block.data(), kBlockSize));
    if (!c.active) {
      EXPECT_EQ(block, before);
      continue;
    }
    for (float y : block)
      EXPECT_LE(std::abs(y), 0.891251f);
    EXPECT_LT(stage.limiter().gain(), 1.0f);
  }
}

}  // namespace
}  // namespace voice
