/*
 * Tests the equaliser from two sides: what its stored coefficients promise, and what comes out
 * when samples run through it. response_db computes the first from the coefficients,
 * measured_gain_db finds the second by filtering a sine, and the gain tests hold these against one
 * another or against the gains that were set. Other tests compare samples, coefficients and delay
 * states exactly. Gains go in through set_bands before process runs; process works in place on
 * interleaved channels and carries its delay states over to the next call.
 */
#include "voice-types/eq.hpp"

#include <gtest/gtest.h>

#include "voice-types/tests/non_finite.hpp"

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace voice_types {
namespace {

using testing::kInf;
using testing::kNaN;

constexpr float kRate = 48000.0f;
// One frequency per band: the first and last are the corners of the two shelves, the four between
// are the centres of the peaks.
constexpr std::array<float, kBandCount> kCentresHz = {60, 150, 400, 1000, 3000, 8000};

BandGains one_band(std::size_t band, float gain_db) {
  BandGains gains{};
  // The other bands stay at 0 dB, so whatever the equaliser does comes from this band.
  gains[band] = gain_db;
  return gains;
}

// |H| in dB of the stored design at a frequency, evaluated in double.
double response_db(const Equalizer& eq, double frequency_hz) {
  // Angle per sample in radians: 1000 Hz at 48000 Hz gives about 0.131.
  const double w = 2.0 * std::numbers::pi * frequency_hz / eq.sample_rate();
  const std::complex<double> z1 = std::polar(1.0, -w);
  const std::complex<double> z2 = z1 * z1;
  double db = 0.0;
  for (const Biquad& c : eq.coefficients()) {
    // The leading 1.0 means the coefficients are stored already divided by a0, with a1 and a2
    // carrying the sign they have in the denominator.
    const std::complex<double> h = (double(c.b0) + double(c.b1) * z1 + double(c.b2) * z2) /
                                   (1.0 + double(c.a1) * z1 + double(c.a2) * z2);
    // The bands run in series, so their magnitudes multiply and their decibels add up.
    db += 20.0 * std::log10(std::abs(h));
  }
  return db;
}

// Runs one second of a sine through the equaliser in 10 ms blocks and measures the gain of the
// second half, where the filters have settled. The measured frequencies give whole cycles in that
// half, so a single DFT bin holds the tone.
double measured_gain_db(Equalizer& eq, double frequency_hz) {
  const std::size_t total = static_cast<std::size_t>(eq.sample_rate());
  // The rate has to be a multiple of 100, or the last subspan would reach past the end of the
  // signal. 48000 Hz gives blocks of 480 samples, 8000 Hz blocks of 80.
  const std::size_t block = total / 100;
  const double amplitude = 0.25;
  std::vector<float> signal(total);
  for (std::size_t i = 0; i < total; ++i) {
    signal[i] = static_cast<float>(
        amplitude * std::sin(2.0 * std::numbers::pi * frequency_hz * double(i) / eq.sample_rate()));
  }
  for (std::size_t start = 0; start < total; start += block) {
    eq.process(std::span<float>(signal).subspan(start, block));
  }
  std::complex<double> bin = 0.0;
  // The second half lasts half a second, so an even number of hertz gives whole cycles: 150 Hz
  // makes 75. Another frequency would leak out of the bin and spoil the result.
  for (std::size_t i = total / 2; i < total; ++i) {
    bin += double(signal[i]) *
           std::polar(1.0, -2.0 * std::numbers::pi * frequency_hz * double(i) / eq.sample_rate());
  }
  // A real sine of amplitude A over N samples gives a bin of magnitude A * N / 2, hence the factor
  // 2. With N = 24000 and A = 0.25 the bin is 3000, and 2 * 3000 / 24000 is 0.25 again, or 0 dB.
  const double measured = 2.0 * std::abs(bin) / double(total - total / 2);
  return 20.0 * std::log10(measured / amplitude);
}

TEST(Equalizer, StartsDisabledFlatAndTakesNoChannelsAsOne) {
  const Equalizer eq(0, kRate);
  EXPECT_EQ(eq.channels(), 1u);
  EXPECT_FALSE(eq.enabled());
  for (const Biquad& c : eq.coefficients())
    EXPECT_TRUE(c.is_unity());
  EXPECT_EQ(eq.max_boost_db(), 0.0f);
}

TEST(Equalizer, SanitisesGainsBeforeStoringThem) {
  // Non-finite gains become 0 rather than the nearest limit, finite ones are held to 12 dB either
  // way and rounded to whole decibels, halves away from zero: 2.5 gives 3 and -2.5 gives -3.
  EXPECT_EQ(sanitize_bands({kNaN, kInf, 20.0f, -20.0f, 2.5f, -2.5f}),
            (BandGains{0.0f, 0.0f, 12.0f, -12.0f, 3.0f, -3.0f}));
  EXPECT_EQ(sanitize_bands({-kInf, 0.4f, -0.4f, 0.5f, 11.5f, -12.7f}),
            (BandGains{0.0f, 0.0f, 0.0f, 1.0f, 12.0f, -12.0f}));
  Equalizer eq(2, kRate);
  eq.set_bands(true, {kNaN, kInf, 20.0f, -20.0f, 2.5f, -2.5f});
  EXPECT_EQ(eq.gains(), (BandGains{0.0f, 0.0f, 12.0f, -12.0f, 3.0f, -3.0f}));
  // The NaN and the infinity were stored as 0 dB, so their bands must pass samples through
  // unchanged.
  EXPECT_TRUE(eq.coefficients()[0].is_unity());
  EXPECT_TRUE(eq.coefficients()[1].is_unity());
  EXPECT_FALSE(eq.coefficients()[2].is_unity());
}

TEST(Equalizer, GivesEachBandItsGainAtItsCentre) {
  for (std::size_t band = 0; band < kBandCount; ++band) {
    for (const float gain : {-12.0f, -5.0f, 3.0f, 12.0f}) {
      Equalizer eq(1, kRate);
      eq.set_bands(true, one_band(band, gain));
      // The outermost bands are shelves. A gain of -5 dB is therefore expected as -2.5 dB at 60 Hz
      // but as the full -5 dB at 400 Hz.
      const bool shelf = band == 0 || band == kBandCount - 1;
      // A shelf reaches half its gain at its corner; a peak its full gain at its centre.
      const double expected = shelf ? gain / 2.0 : gain;
      EXPECT_NEAR(measured_gain_db(eq, kCentresHz[band]), expected, shelf ? 0.1 : 0.05)
          << "band " << band << " gain " << gain;
    }
  }
}

TEST(Equalizer, FiltersLikeItsStoredDesign) {
  // These are even numbers of hertz, as measured_gain_db needs, and they stay below half the rate
  // of 48000 Hz.
  const double probes_hz[] = {20,   40,   60,   100,  150,  250,   400,   700,
                              1000, 2000, 3000, 5000, 8000, 12000, 16000, 20000};
  // Six settings with a single band at 9 dB and two with all bands in use make 8, which with 16
  // probes comes to 128 runs of one second.
  std::vector<BandGains> settings;
  for (std::size_t band = 0; band < kBandCount; ++band)
    settings.push_back(one_band(band, 9.0f));
  settings.push_back({4.0f, -3.0f, 6.0f, -8.0f, 5.0f, -12.0f});
  settings.push_back({12.0f, 12.0f, 12.0f, 12.0f, 12.0f, 12.0f});
  for (const BandGains& gains : settings) {
    for (const double frequency : probes_hz) {
      // A new equaliser for each probe keeps the tail of the previous tone out of the measurement.
      Equalizer eq(1, kRate);
      eq.set_bands(true, gains);
      EXPECT_NEAR(measured_gain_db(eq, frequency), response_db(eq, frequency), 0.02)
          << frequency << " Hz, gains " << gains[0] << ' ' << gains[1] << ' ' << gains[2] << ' '
          << gains[3] << ' ' << gains[4] << ' ' << gains[5];
    }
  }
}

TEST(Equalizer, KeepsBandsBelowFortyFivePercentOfTheRate) {
  // 45 percent of 8000 Hz is 3600 Hz, the highest frequency a band may sit at here.
  Equalizer eq(1, 8000.0f);
  eq.set_bands(true, one_band(4, 6.0f));
  // 3000 Hz lies below 3600 Hz: the peak stays where it is.
  EXPECT_NEAR(response_db(eq, 3000.0), 6.0, 1e-3);
  EXPECT_NEAR(measured_gain_db(eq, 3000.0), 6.0, 0.05);
  // The 8000 Hz shelf cannot exist at this rate and moves down to 3600 Hz, where as a shelf it
  // shows half of its 8 dB.
  eq.set_bands(true, one_band(5, 8.0f));
  EXPECT_NEAR(response_db(eq, 3600.0), 4.0, 1e-3);
  EXPECT_NEAR(measured_gain_db(eq, 3600.0), 4.0, 0.1);

  // At 16000 Hz the limit is 7200 Hz, so the 8000 Hz shelf moves here as well.
  Equalizer wide(1, 16000.0f);
  wide.set_bands(true, one_band(5, 8.0f));
  EXPECT_NEAR(response_db(wide, 7200.0), 4.0, 1e-3);
}

TEST(Equalizer, LeavesSamplesAloneWhenDisabledOrFlat) {
  std::vector<float> samples = {0.5f, -0.25f, 0.125f, 1.0f};
  const std::vector<float> original = samples;

  Equalizer flat(2, kRate);
  // Switched on with all gains at 0 dB still counts as inactive, since no band has anything to do.
  flat.set_bands(true, {});
  EXPECT_FALSE(flat.is_active());
  for (const Biquad& c : flat.coefficients())
    EXPECT_TRUE(c.is_unity());
  flat.process(samples);
  EXPECT_EQ(samples, original);
  EXPECT_EQ(flat.max_boost_db(), 0.0f);

  Equalizer off(2, kRate);
  off.set_bands(false, one_band(0, 6.0f));
  EXPECT_TRUE(off.coefficients()[0].is_unity());
  off.process(samples);
  EXPECT_EQ(samples, original);
  EXPECT_EQ(off.max_boost_db(), 0.0f);
  // Non-zero samples went through, yet the delay states are still zero: a disabled equaliser does
  // not run its filters.
  EXPECT_EQ(off.state(0), BandStates{});

  // The same gains switched on are designed although they did not change.
  off.set_bands(true, one_band(0, 6.0f));
  EXPECT_FALSE(off.coefficients()[0].is_unity());
  EXPECT_EQ(off.max_boost_db(), 6.0f);
}

TEST(Equalizer, ReportsTheLargestBoost) {
  Equalizer eq(1, kRate);
  eq.set_bands(true, {-3.0f, 5.0f, 0.0f, 2.0f, 0.0f, 0.0f});
  EXPECT_EQ(eq.max_boost_db(), 5.0f);
  // With cuts alone the largest boost is 0 and not -1, while the equaliser still counts as active
  // because the cuts have to be filtered.
  eq.set_bands(true, {-3.0f, -5.0f, -1.0f, -2.0f, -12.0f, -7.0f});
  EXPECT_EQ(eq.max_boost_db(), 0.0f);
  EXPECT_TRUE(eq.is_active());
}

// The same seed gives the same samples again within one build, so a failure can be repeated. The
// values are finite; tests put bad samples in themselves.
std::vector<float> noise(std::size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
  std::vector<float> samples(count);
  for (float& x : samples)
    x = sample(generator);
  return samples;
}

TEST(Equalizer, SettingTheSameBandsAgainChangesNothing) {
  Equalizer eq(2, kRate);
  const BandGains gains = {4.0f, -3.0f, 6.0f, -8.0f, 5.0f, -2.0f};
  eq.set_bands(true, gains);
  std::vector<float> samples = noise(960, 1);
  eq.process(samples);

  // Plain auto makes a copy here. A reference would follow the equaliser and the comparison below
  // could not fail.
  const auto coefficients = eq.coefficients();
  const BandStates left = eq.state(0);
  const BandStates right = eq.state(1);
  eq.set_bands(true, gains);
  // 4.4, -3.2 and 5.5 round to 4, -3 and 6, so the comparison that decides on a redesign has to
  // use the rounded gains.
  eq.set_bands(true, {4.4f, -3.2f, 5.5f, -8.0f, 5.0f, -2.0f});  // the same once rounded
  // Comparing bytes is stricter than ==, which takes 0.0 and -0.0 as equal.
  EXPECT_EQ(std::memcmp(&coefficients, &eq.coefficients(), sizeof coefficients), 0);
  EXPECT_EQ(std::memcmp(&left, &eq.state(0), sizeof left), 0);
  EXPECT_EQ(std::memcmp(&right, &eq.state(1), sizeof right), 0);

  // A redesign keeps the filter state too, also when switching off.
  eq.set_bands(true, one_band(3, 12.0f));
  EXPECT_EQ(eq.state(0), left);
  eq.set_bands(false, one_band(3, 12.0f));
  EXPECT_EQ(eq.state(1), right);
}

TEST(Equalizer, GivesTheSameResultWhateverTheBlockSize) {
  const BandGains gains = {4.0f, -3.0f, 6.0f, -8.0f, 5.0f, -12.0f};
  std::vector<float> whole = noise(2 * 1000, 5);
  // Index 501 is the right sample of frame 250. The copy for the second run is taken afterwards so
  // that both runs meet the NaN.
  whole[501] = kNaN;
  std::vector<float> pieces = whole;
  Equalizer at_once(2, kRate);
  at_once.set_bands(true, gains);
  at_once.process(whole);

  Equalizer in_pieces(2, kRate);
  in_pieces.set_bands(true, gains);
  std::span<float> rest(pieces);
  // The sizes are even, so no stereo frame is split, and they add up to 2000. The NaN falls inside
  // the fourth block, which covers samples 106 to 585.
  for (std::size_t size : {2u, 6u, 98u, 480u, 2u, 412u, 1000u}) {
    in_pieces.process(rest.first(size));
    rest = rest.subspan(size);
  }
  ASSERT_TRUE(rest.empty());
  EXPECT_EQ(std::memcmp(whole.data(), pieces.data(), whole.size() * sizeof(float)), 0);
  EXPECT_TRUE(std::isfinite(whole[501]));
}

// Stereo runs both sides side by side; each side is what a one-channel equaliser makes of it,
// bit for bit, bad samples included, for every number of bands in use.
TEST(Equalizer, EachStereoSideIsWhatOneChannelMakesOfIt) {
  for (std::size_t bands = 1; bands <= kBandCount; ++bands) {
    BandGains gains{};
    // Bands from this count upward keep 0 dB, so the number of filters in use grows from one to
    // six.
    for (std::size_t band = 0; band < bands; ++band)
      gains[band] = band % 2 ? -5.0f : 7.0f;
    std::vector<float> stereo = noise(2 * 700, 9);
    // The NaN hits the right side in frame 150 and the infinity the left side in frame 450, so
    // each side has to recover while the other filters on.
    stereo[301] = kNaN;
    stereo[900] = kInf;
    std::vector<float> left, right;
    for (std::size_t i = 0; i < stereo.size(); i += 2) {
      left.push_back(stereo[i]);
      right.push_back(stereo[i + 1]);
    }
    Equalizer both(2, kRate), one_left(1, kRate), one_right(1, kRate);
    for (Equalizer* eq : {&both, &one_left, &one_right})
      eq->set_bands(true, gains);
    both.process(stereo);
    one_left.process(left);
    one_right.process(right);
    for (std::size_t i = 0; i < left.size(); ++i) {
      ASSERT_EQ(std::memcmp(&stereo[2 * i], &left[i], sizeof(float)), 0) << bands << " " << i;
      ASSERT_EQ(std::memcmp(&stereo[2 * i + 1], &right[i], sizeof(float)), 0) << bands << " " << i;
    }
    EXPECT_EQ(both.state(0), one_left.state(0));
    // The right side is channel 1 in the stereo equaliser but channel 0 in its own one-channel
    // equaliser.
    EXPECT_EQ(both.state(1), one_right.state(0));
  }
}

TEST(Equalizer, ProcessesWholeFramesOnly) {
  Equalizer eq(2, kRate);
  eq.set_bands(true, one_band(3, 12.0f));
  // Two stereo frames and one sample left over, which must come out untouched.
  std::vector<float> samples = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
  eq.process(samples);
  EXPECT_NE(samples[0], 0.5f);
  EXPECT_NE(samples[3], 0.5f);
  EXPECT_EQ(samples[4], 0.5f);

  Equalizer other(2, kRate);
  other.set_bands(true, one_band(3, 12.0f));
  std::vector<float> single = {0.5f};
  other.process(single);
  EXPECT_EQ(single[0], 0.5f);
  // Half a frame must not reach the delay states either, or the next call would start from a wrong
  // history.
  EXPECT_EQ(other.state(0), BandStates{});
}

TEST(Equalizer, SilencesANonFiniteSampleAndStartsTheBandAfresh) {
  for (const float bad : {kNaN, kInf, -kInf}) {
    Equalizer eq(2, kRate);
    eq.set_bands(true, one_band(2, 9.0f));
    // A hundred frames of noise fill the delay states first; with states still at zero the
    // clearing could not be seen.
    std::vector<float> before = noise(200, 2);
    eq.process(before);
    const BandStates right = eq.state(1);

    std::vector<float> frame = {bad, 0.25f};
    eq.process(frame);
    EXPECT_EQ(frame[0], 0.0f);
    EXPECT_TRUE(std::isfinite(frame[1]));
    EXPECT_EQ(eq.state(0)[2], BiquadState{});
    EXPECT_NE(eq.state(1), right);  // the other channel filters on

    // After the cleared band the left channel behaves as a fresh filter would.
    Equalizer fresh(1, kRate);
    fresh.set_bands(true, one_band(2, 9.0f));
    // Both equalisers get the same 200 left samples. Any remnant of the old state would show up as
    // a difference in the exact comparison.
    std::vector<float> after = noise(400, 3);
    std::vector<float> left;
    for (std::size_t i = 0; i < after.size(); i += 2)
      left.push_back(after[i]);
    eq.process(after);
    fresh.process(left);
    for (std::size_t i = 0; i < left.size(); ++i)
      ASSERT_EQ(after[2 * i], left[i]) << i;
  }
}

TEST(Equalizer, LaterBandsFilterTheSilencedSample) {
  Equalizer eq(1, kRate);
  // Bands 1 and 3 are in use, so the NaN meets band 1 first and band 3 sees what band 1 makes of
  // it.
  eq.set_bands(true, {0.0f, 6.0f, 0.0f, -4.0f, 0.0f, 0.0f});
  std::vector<float> before = noise(100, 4);
  eq.process(before);
  // Copied before the bad sample because band 3 moves its delay values on while filtering it.
  const BandStates states = eq.state(0);

  std::vector<float> sample = {kNaN};
  eq.process(sample);
  EXPECT_EQ(eq.state(0)[1], BiquadState{});
  // Band 3 is fed 0, so its output is its first delay value.
  EXPECT_EQ(sample[0], states[3].z1);
  EXPECT_NE(eq.state(0)[3], BiquadState{});
}

}  // namespace
}  // namespace voice_types
