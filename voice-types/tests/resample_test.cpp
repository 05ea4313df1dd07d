/*
 * Runs signals through the resampler one sample at a time and checks its kernel, delay, output
 * count and effect on tones. convert feeds a sample and then pulls until nothing more comes, and
 * measure reads frequency and level from the result. The resampler keeps its history and position
 * between calls until reset.
 */
#include "voice-types/resample.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace voice_types {
namespace {

// Every input through the resampler, pulling all output as it comes.
std::vector<float> convert(Resampler& resampler, const std::vector<float>& input) {
  std::vector<float> output;
  for (float sample : input) {
    resampler.feed(sample);
    // One feed can yield no output, one or several. From 44100 to 48000 Hz the step is below 1, so
    // some feeds give two, and pulling just once would fall behind.
    while (auto produced = resampler.resample())
      output.push_back(*produced);
  }
  return output;
}

std::vector<float> tone(double hz, double rate, double seconds, float amplitude) {
  std::vector<float> samples(std::size_t(rate * seconds));
  for (std::size_t n = 0; n < samples.size(); ++n)
    samples[n] = amplitude * float(std::sin(2.0 * std::numbers::pi * hz * double(n) / rate));
  return samples;
}

// Frequency from the first and last rising zero crossings (interpolated), level as RMS in dB.
struct Measured {
  double hz;
  double db;
};
// Leaves out skip samples at both ends, where the filter starts up. The signal must be longer than
// both margins together and have at least two rising crossings in between.
Measured measure(const std::vector<float>& x, double rate, std::size_t skip) {
  double first = -1, last = -1;
  // Starts at -1 because the first crossing only opens the count: three crossings enclose two
  // cycles.
  int cycles = -1;
  double power = 0;
  for (std::size_t n = skip + 1; n < x.size() - skip; ++n) {
    power += double(x[n]) * x[n];
    if (x[n - 1] < 0 && x[n] >= 0) {
      // Puts the crossing on the straight line between the two samples: -1 followed by 3 crosses a
      // quarter of a sample after the first.
      const double at = double(n - 1) + x[n - 1] / (x[n - 1] - x[n]);
      if (first < 0) first = at;
      last = at;
      ++cycles;
    }
  }
  const double rms = std::sqrt(power / double(x.size() - 2 * skip - 1));
  return {cycles * rate / (last - first), 20 * std::log10(rms)};
}

TEST(Resampler, KernelPhasesHaveUnityGain) {
  for (auto [from, to] : {std::pair{44100.0, 48000.0}, {48000.0, 44100.0}, {48000.0, 48000.0}}) {
    Resampler resampler(from, to);
    for (const auto& phase : resampler.kernel()) {
      // The sum of a phase's taps is its gain for a constant signal. If the phases differed, a
      // steady level would ripple as the position moves through them.
      float sum = 0.0f;
      for (float c : phase)
        sum += c;
      EXPECT_NEAR(sum, 1.0f, 1e-6f);
    }
  }
}

TEST(Resampler, StepAndCutoffFollowTheRates) {
  struct Case {
    double from, to, step, cutoff;
  };
  // The step is input rate over output rate. The cutoff stays at 0.94 going up and shrinks with
  // the rates going down: 0.94 * 44100 / 48000 = 0.863625.
  for (const Case& c :
       {Case{44100, 48000, 0.91875, 0.94}, Case{48000, 44100, 1.0884353741, 0.863625},
        Case{48000, 48000, 1.0, 0.94}}) {
    Resampler resampler = design_sinc_kernel(c.from, c.to);
    EXPECT_NEAR(resampler.step(), c.step, 1e-9) << c.from << " to " << c.to;
    EXPECT_NEAR(resampler.cutoff(), c.cutoff, 1e-12) << c.from << " to " << c.to;
  }
}

TEST(Resampler, SameRateKeepsAnImpulseInPlace) {
  Resampler resampler(48000, 48000);
  std::vector<float> input(200, 0.0f);
  input[50] = 1.0f;
  const auto output = convert(resampler, input);
  // The first output comes with the 17th feed, so 16 of the 200 samples yield none.
  ASSERT_EQ(output.size(), input.size() - 16);
  std::size_t peak = 0;
  for (std::size_t n = 0; n < output.size(); ++n)
    if (std::abs(output[n]) > std::abs(output[peak])) peak = n;
  // Output 50 still belongs to input 50: the wait delays when an output appears, not its index.
  EXPECT_EQ(peak, 50u);
  EXPECT_GT(output[50], 0.9f);
}

TEST(Resampler, FirstOutputNeedsSeventeenFeedsAgainAfterReset) {
  Resampler resampler(44100, 48000);
  for (int round = 0; round < 2; ++round) {
    int feeds = 0;
    std::optional<float> produced;
    while (!produced) {
      resampler.feed(0.25f);
      ++feeds;
      produced = resampler.resample();
    }
    EXPECT_EQ(feeds, 17) << "round " << round;
    // Leaves other samples and a moved position behind, so that the second round shows whether
    // reset clears them.
    convert(resampler, std::vector<float>(100, 0.1f));
    resampler.reset();
  }
}

TEST(Resampler, TonesKeepFrequencyAndLevel) {
  struct Case {
    double from, to, hz;
  };
  for (const Case& c : {Case{44100, 48000, 1000}, Case{44100, 48000, 15000},
                        Case{48000, 44100, 1000}, Case{48000, 44100, 15000}}) {
    Resampler resampler(c.from, c.to);
    const auto input = tone(c.hz, c.from, 2.0, 0.5f);
    const auto output = convert(resampler, input);
    const Measured in = measure(input, c.from, 100);
    const Measured out = measure(output, c.to, 100);
    EXPECT_NEAR(out.hz, c.hz, 0.1) << c.hz << " Hz, " << c.from << " to " << c.to;
    EXPECT_NEAR(out.db, in.db, 0.1) << c.hz << " Hz, " << c.from << " to " << c.to;
  }
}

TEST(Resampler, SetStepTakesEffectOnTheNextSample) {
  Resampler resampler(48000, 48000);
  resampler.set_step(2.0);
  const auto output = convert(resampler, std::vector<float>(1000, 0.5f));
  // 1000 samples less the 16 of the start, taken two at a time, give about 492 outputs.
  EXPECT_NEAR(double(output.size()), (1000.0 - 16.0) / 2.0, 1.0);
}

}  // namespace
}  // namespace voice_types
