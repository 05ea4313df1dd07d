/*
 * Tests the peak limiter, which scales interleaved samples in place, one chunk of channels at a
 * time, and keeps its gain between calls. A chunk whose peak would pass the ceiling lowers the
 * gain at once; afterwards the gain creeps back towards 1 by the release factor. The tests follow
 * the gain and the samples together through small hand-worked chunks, then through a long run of
 * loud noise.
 */
#include "voice-types/eq.hpp"

#include <gtest/gtest.h>

#include "voice-types/tests/non_finite.hpp"

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace voice_types {
namespace {

using testing::kInf;
using testing::kNaN;

TEST(PeakLimiter, ReleasesOverEightyMilliseconds) {
  const PeakLimiter limiter(2, 48000.0f, 0.98f);
  EXPECT_EQ(limiter.gain(), 1.0f);
  EXPECT_NEAR(limiter.release(), 0.9997396f, 1e-7f);
  // The release counts chunks, not milliseconds: 0.08 s at 100 chunks per second is 8 chunks, so
  // the factor is exp(-1/8).
  EXPECT_NEAR(PeakLimiter(1, 100.0f, 1.0f).release(), std::exp(-1.0 / 8.0), 1e-7);
}

TEST(PeakLimiter, AttacksAtOnceAndRecoversByTheRelease) {
  PeakLimiter limiter(2, 48000.0f, 0.98f);
  // The peak of 1.96 needs a gain of 0.98 / 1.96 = 0.5, and the quieter channel is scaled by the
  // same gain, which keeps the balance.
  std::vector<float> loud = {1.96f, -0.5f};
  limiter.process(loud);
  EXPECT_EQ(limiter.gain(), 0.5f);
  EXPECT_EQ(loud, (std::vector<float>{0.98f, -0.25f}));

  std::vector<float> silent = {0.0f, 0.0f};
  limiter.process(silent);
  const float release = std::exp(-1.0f / (48000.0f * 0.08f));
  // One silent chunk takes the gain from 0.5 to about 0.50013. The exact comparison relies on the
  // limiter working in single precision too.
  EXPECT_EQ(limiter.gain(), 1.0f + (0.5f - 1.0f) * release);
  EXPECT_LT(limiter.gain(), 1.0f);
}

TEST(PeakLimiter, LeavesAPeakAtTheCeilingAlone) {
  PeakLimiter limiter(2, 48000.0f, 0.98f);
  std::vector<float> samples = {0.98f, -0.98f, 0.3f, 0.1f};
  limiter.process(samples);
  EXPECT_EQ(limiter.gain(), 1.0f);
  EXPECT_EQ(samples, (std::vector<float>{0.98f, -0.98f, 0.3f, 0.1f}));
}

TEST(PeakLimiter, ProcessesWholeChunksOnly) {
  PeakLimiter limiter(2, 48000.0f, 0.5f);
  // One stereo chunk and a lone sample, which is neither scaled nor counted.
  std::vector<float> samples = {1.0f, 0.25f, 1.0f};
  limiter.process(samples);
  EXPECT_EQ(samples, (std::vector<float>{0.5f, 0.125f, 1.0f}));
  EXPECT_EQ(limiter.gain(), 0.5f);

  PeakLimiter fresh(2, 48000.0f, 0.5f);
  std::vector<float> single = {1.0f};
  fresh.process(single);
  EXPECT_EQ(single[0], 1.0f);
  EXPECT_EQ(fresh.gain(), 1.0f);

  // Zero channels are taken as one, so a single sample is already a whole chunk.
  PeakLimiter unchunked(0, 48000.0f, 0.5f);
  std::vector<float> one = {1.0f};
  unchunked.process(one);
  EXPECT_EQ(one[0], 0.5f);
}

TEST(PeakLimiter, WritesNonFiniteResultsAsSilence) {
  PeakLimiter limiter(2, 48000.0f, 0.98f);
  // A NaN does not count towards the peak, and is not passed on to the device.
  std::vector<float> samples = {kNaN, 1.96f};
  limiter.process(samples);
  EXPECT_EQ(limiter.gain(), 0.5f);
  EXPECT_EQ(samples, (std::vector<float>{0.0f, 0.98f}));

  // An infinity takes the gain to 0 for its chunk; nothing non-finite comes out.
  std::vector<float> infinite = {kInf, 0.5f, -kInf, 0.5f};
  // The ceiling divided by infinity gives a gain of 0. The finite 0.5 becomes 0, while infinity
  // times 0 is NaN and has to be replaced by 0.
  limiter.process(infinite);
  EXPECT_EQ(infinite, (std::vector<float>{0.0f, 0.0f, 0.0f, 0.0f}));
}

TEST(PeakLimiter, NeverExceedsTheCeilingOnLoudNoise) {
  PeakLimiter limiter(2, 48000.0f, 0.98f);
  std::mt19937 generator(7);
  std::uniform_real_distribution<float> sample(-4.0f, 4.0f);
  std::vector<float> block(960);
  float largest = 0.0f;
  // 6000 blocks of 480 stereo chunks make one minute at 48000 Hz.
  for (int i = 0; i < 60 * 100; ++i) {
    for (float& x : block)
      x = sample(generator);
    limiter.process(block);
    for (const float x : block)
      largest = std::max(largest, std::fabs(x));
  }
  EXPECT_LE(largest, 0.98f);
  // The lower bound catches a limiter that keeps the ceiling merely by turning everything far
  // down.
  EXPECT_GT(largest, 0.9f);
}

}  // namespace
}  // namespace voice_types
