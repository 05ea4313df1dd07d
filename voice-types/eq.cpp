/*
 * Shapes interleaved audio in place with a chain of biquad filters, and holds peaks under a
 * ceiling with a separate gain stage. Setting the bands cleans the gains and, if they changed,
 * recomputes the coefficients and the list of active bands; processing then runs just the listed
 * bands, one after the other, on every frame. Stereo takes a vector path and other channel counts
 * a scalar one, with the same arithmetic and the same stored state. Filter state and limiter gain
 * carry over from block to block, so blocks must arrive in stream order.
 */
#include "voice-types/eq.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace voice_types {
namespace {

enum class BandShape { kLowShelf, kPeaking, kHighShelf };

struct Band {
  BandShape shape;
  float frequency_hz;
};

// The position in this table is the band's index in the gains, coefficients and states alike, so
// reordering it would give users' saved gains to other bands.
constexpr std::array<Band, kBandCount> kBands = {{
    {BandShape::kLowShelf, 60.0f},
    {BandShape::kPeaking, 150.0f},
    {BandShape::kPeaking, 400.0f},
    {BandShape::kPeaking, 1000.0f},
    {BandShape::kPeaking, 3000.0f},
    {BandShape::kHighShelf, 8000.0f},
}};

// Below this a band counts as flat.
constexpr float kFlatDb = 0.01f;

// The finite test comes first because clamping a NaN gives a NaN. 13.7 becomes 12 and 2.5 becomes
// 3.
float sanitize_band(float gain_db) {
  if (!std::isfinite(gain_db)) return 0.0f;
  return std::round(std::clamp(gain_db, -12.0f, 12.0f));
}

Biquad normalised(float b0, float b1, float b2, float a0, float a1, float a2) {
  return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

// RBJ Audio EQ Cookbook designs in single precision: shelves with slope 1, peaks with Q 1.
// A band never sits above 45 % of the sample rate.
Biquad design_band(const Band& band, float gain_db, float sample_rate) {
  // Keeps the angle below pi, where the designs hold. At a 16000 Hz sample rate the 8000 Hz shelf
  // moves to 7200 Hz.
  const float frequency = std::min(band.frequency_hz, 0.45f * sample_rate);
  const float w0 = 2.0f * std::numbers::pi_v<float> * frequency / sample_rate;
  const float cos_w0 = std::cos(w0);
  const float sin_w0 = std::sin(w0);
  // The square root of the band's linear gain, hence 40 and not 20: 12 dB gives about 2, and the
  // peak's centre gain is its square, about 4.
  const float a = std::pow(10.0f, gain_db / 40.0f);
  switch (band.shape) {
    case BandShape::kPeaking: {
      const float alpha = sin_w0 / 2.0f;
      return normalised(1.0f + alpha * a, -2.0f * cos_w0, 1.0f - alpha * a, 1.0f + alpha / a,
                        -2.0f * cos_w0, 1.0f - alpha / a);
    }
    case BandShape::kLowShelf: {
      // With slope 1 the cookbook's root term shrinks to the square root of 2, whatever the gain.
      const float alpha = sin_w0 / 2.0f * std::numbers::sqrt2_v<float>;
      const float shelf = 2.0f * std::sqrt(a) * alpha;
      return normalised(
          a * ((a + 1.0f) - (a - 1.0f) * cos_w0 + shelf),
          2.0f * a * ((a - 1.0f) - (a + 1.0f) * cos_w0),
          a * ((a + 1.0f) - (a - 1.0f) * cos_w0 - shelf), (a + 1.0f) + (a - 1.0f) * cos_w0 + shelf,
          -2.0f * ((a - 1.0f) + (a + 1.0f) * cos_w0), (a + 1.0f) + (a - 1.0f) * cos_w0 - shelf);
    }
    case BandShape::kHighShelf: {
      const float alpha = sin_w0 / 2.0f * std::numbers::sqrt2_v<float>;
      const float shelf = 2.0f * std::sqrt(a) * alpha;
      return normalised(
          a * ((a + 1.0f) + (a - 1.0f) * cos_w0 + shelf),
          -2.0f * a * ((a - 1.0f) + (a + 1.0f) * cos_w0),
          a * ((a + 1.0f) + (a - 1.0f) * cos_w0 - shelf), (a + 1.0f) - (a - 1.0f) * cos_w0 + shelf,
          2.0f * ((a - 1.0f) - (a + 1.0f) * cos_w0), (a + 1.0f) - (a - 1.0f) * cos_w0 - shelf);
    }
  }
  // Reached only by a shape outside the enum; the default coefficients pass the signal unchanged.
  return {};
}

// Both sides of a stereo frame in the lanes of one vector, through `Bands` bands whose states stay
// in registers: the operations of one side at a time, side by side.
using Lanes = float __attribute__((vector_size(16)));

// Needs exactly two channels of state, and `Bands` equal to the number of active bands. States are
// loaded into lanes, run over the whole block and stored back at the end; lanes 2 and 3 stay zero.
template <std::size_t Bands>
void filter_stereo(std::span<float> samples, const std::array<Biquad, kBandCount>& coefficients,
                   const std::array<std::uint8_t, kBandCount>& active,
                   std::vector<BandStates>& states) {
  std::array<Lanes, Bands> b0, b1, b2, a1, a2, z1, z2;
  for (std::size_t i = 0; i < Bands; ++i) {
    const Biquad& c = coefficients[active[i]];
    const BiquadState& left = states[0][active[i]];
    const BiquadState& right = states[1][active[i]];
    b0[i] = Lanes{c.b0, c.b0, 0.0f, 0.0f};
    b1[i] = Lanes{c.b1, c.b1, 0.0f, 0.0f};
    b2[i] = Lanes{c.b2, c.b2, 0.0f, 0.0f};
    a1[i] = Lanes{c.a1, c.a1, 0.0f, 0.0f};
    a2[i] = Lanes{c.a2, c.a2, 0.0f, 0.0f};
    z1[i] = Lanes{left.z1, right.z1, 0.0f, 0.0f};
    z2[i] = Lanes{left.z2, right.z2, 0.0f, 0.0f};
  }
  const std::size_t frames = samples.size() / 2;
  for (std::size_t frame = 0; frame < frames; ++frame) {
    Lanes x{samples[2 * frame], samples[2 * frame + 1], 0.0f, 0.0f};
    for (std::size_t i = 0; i < Bands; ++i) {
      // The output is computed first because both new delay values feed on it.
      const Lanes y = b0[i] * x + z1[i];
      const Lanes next1 = b1[i] * x - a1[i] * y + z2[i];
      const Lanes next2 = b2[i] * x - a2[i] * y;
      // One bad value must not latch the filter: silence it and start this band afresh.
      const auto finite = (y - y) == Lanes{};
      // Infinity or NaN minus itself is NaN, which fails the comparison with zero. The choice is
      // made per lane, so a bad left sample leaves the right side's state alone.
      z1[i] = finite ? next1 : Lanes{};
      z2[i] = finite ? next2 : Lanes{};
      x = finite ? y : Lanes{};
    }
    samples[2 * frame] = x[0];
    samples[2 * frame + 1] = x[1];
  }
  for (std::size_t i = 0; i < Bands; ++i) {
    // The next block continues from these values; without them each block would start with a jump.
    states[0][active[i]] = {z1[i][0], z2[i][0]};
    states[1][active[i]] = {z1[i][1], z2[i][1]};
  }
}

// The largest magnitude; a NaN never compares greater, so it does not count.
float peak_of(std::span<const float> samples) {
  float peak = 0.0f;
  for (const float x : samples) {
    const float magnitude = std::fabs(x);
    peak = magnitude > peak ? magnitude : peak;
  }
  return peak;
}

}  // namespace

BandGains sanitize_bands(const BandGains& gains) {
  BandGains sanitized;
  std::ranges::transform(gains, sanitized.begin(), sanitize_band);
  return sanitized;
}

Equalizer::Equalizer(std::size_t channels, float sample_rate)
    : channels_(std::max<std::size_t>(1, channels)),
      sample_rate_(sample_rate),
      states_(channels_) {}

void Equalizer::set_bands(bool enabled, const BandGains& gains) {
  const BandGains sanitized = sanitize_bands(gains);
  // Compares cleaned gains, so 2.6 after 3.2 changes nothing: both are 3. As stored gains are
  // never NaN, equal settings do compare equal.
  if (sanitized == gains_ && enabled == enabled_) return;
  enabled_ = enabled;
  gains_ = sanitized;
  design();
}

// States are left alone here: a band that goes flat keeps its last delay values and resumes from
// them when it is raised or cut again.
void Equalizer::design() {
  active_band_count_ = 0;
  for (std::size_t band = 0; band < kBandCount; ++band) {
    const bool flat = !enabled_ || std::fabs(gains_[band]) < kFlatDb;
    coefficients_[band] = flat ? Biquad{} : design_band(kBands[band], gains_[band], sample_rate_);
    if (!coefficients_[band].is_unity()) {
      active_bands_[active_band_count_++] = static_cast<std::uint8_t>(band);
    }
  }
}

bool Equalizer::is_active() const {
  return enabled_ && std::ranges::any_of(gains_, [](float g) { return std::fabs(g) >= kFlatDb; });
}

float Equalizer::max_boost_db() const {
  if (!enabled_) return 0.0f;
  // With cuts alone the largest gain is negative, and the result is 0.
  return std::max(0.0f, std::ranges::max(gains_));
}

void Equalizer::process(std::span<float> samples) {
  if (!is_active()) return;
  if (channels_ == 2) {
    // Turns the run-time count into a template argument, so the inner loop has a fixed length.
    switch (active_band_count_) {
      case 1:
        return filter_stereo<1>(samples, coefficients_, active_bands_, states_);
      case 2:
        return filter_stereo<2>(samples, coefficients_, active_bands_, states_);
      case 3:
        return filter_stereo<3>(samples, coefficients_, active_bands_, states_);
      case 4:
        return filter_stereo<4>(samples, coefficients_, active_bands_, states_);
      case 5:
        return filter_stereo<5>(samples, coefficients_, active_bands_, states_);
      case 6:
        return filter_stereo<6>(samples, coefficients_, active_bands_, states_);
      default:
        return;
    }
  }
  // With 3 channels, 8 samples hold 2 whole frames, so 6 are filtered.
  const std::size_t whole = samples.size() - samples.size() % channels_;
  for (std::size_t frame = 0; frame < whole; frame += channels_) {
    for (std::size_t channel = 0; channel < channels_; ++channel) {
      BandStates& states = states_[channel];
      float x = samples[frame + channel];
      for (std::size_t i = 0; i < active_band_count_; ++i) {
        const std::size_t band = active_bands_[i];
        const Biquad& c = coefficients_[band];
        BiquadState& s = states[band];
        const float y = c.b0 * x + s.z1;
        const float z1 = c.b1 * x - c.a1 * y + s.z2;
        const float z2 = c.b2 * x - c.a2 * y;
        // One bad value must not latch the filter: silence it and start this band afresh. Chosen
        // without a branch, so that the bands of a frame overlap.
        const bool bad = !std::isfinite(y);
        s.z1 = bad ? 0.0f : z1;
        s.z2 = bad ? 0.0f : z2;
        x = bad ? 0.0f : y;
      }
      samples[frame + channel] = x;
    }
  }
}

// The release factor is applied once per chunk. At 48000 chunks per second, 80 ms is 3840 chunks,
// after which the gain's distance from its target has shrunk to about 37 %.
PeakLimiter::PeakLimiter(std::size_t chunk, float chunks_per_second, float ceiling)
    : chunk_(std::max<std::size_t>(1, chunk)),
      release_(std::exp(-1.0f / (chunks_per_second * 0.08f))),
      ceiling_(ceiling) {}

void PeakLimiter::process(std::span<float> samples) {
  const std::size_t whole = samples.size() - samples.size() % chunk_;
  // The shortcut needs a gain of exactly 1, since a gain still recovering must scale quiet samples
  // too.
  if (gain_ == 1.0f && peak_of(samples.first(whole)) <= ceiling_) {
    // Every chunk's target is 1 and the gain stays 1: only a value that is not finite changes.
    for (float& x : samples.first(whole))
      if (!std::isfinite(x)) x = 0.0f;
    return;
  }
  for (std::size_t start = 0; start < whole; start += chunk_) {
    const std::span<float> chunk = samples.subspan(start, chunk_);
    const float peak = peak_of(chunk);
    // An infinite sample makes the target 0, so its whole chunk is silenced and the gain then
    // climbs back from 0.
    const float target = peak > ceiling_ ? ceiling_ / peak : 1.0f;
    // With a ceiling of 0.98, a peak of 1.96 drops the gain to 0.5 for that very chunk. Quieter
    // chunks then close the gap to 1 step by step.
    gain_ = target < gain_ ? target : target + (gain_ - target) * release_;
    for (float& x : chunk) {
      const float y = x * gain_;
      // The clamp catches products that rounding leaves just above the ceiling.
      x = std::isfinite(y) ? std::clamp(y, -ceiling_, ceiling_) : 0.0f;
    }
  }
}

}  // namespace voice_types
