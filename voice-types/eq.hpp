#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace voice_types {

// Equaliser bands in their fixed order: low shelf 60 Hz, peaks at 150, 400, 1000 and 3000 Hz,
// high shelf 8000 Hz.
inline constexpr std::size_t kBandCount = 6;
using BandGains = std::array<float, kBandCount>;

// Six gains in dB made safe to design from: not finite gives 0, the rest is held to -12..12 and
// rounded to a whole dB, halves away from zero.
BandGains sanitize_bands(const BandGains& gains);

// One biquad's coefficients, already divided by a0.
struct Biquad {
  float b0 = 1.0f;
  float b1 = 0.0f;
  float b2 = 0.0f;
  float a1 = 0.0f;
  float a2 = 0.0f;

  bool is_unity() const { return *this == Biquad{}; }
  friend bool operator==(const Biquad&, const Biquad&) = default;
};

// The two delay values of a transposed direct form II biquad.
struct BiquadState {
  float z1 = 0.0f;
  float z2 = 0.0f;

  friend bool operator==(const BiquadState&, const BiquadState&) = default;
};

using BandStates = std::array<BiquadState, kBandCount>;

// Six-band tone equaliser working in place on interleaved single-precision samples. It belongs to
// one audio thread; nothing it does while processing allocates.
class Equalizer {
 public:
  // Created disabled and flat; a channel count of 0 is taken as 1.
  Equalizer(std::size_t channels, float sample_rate);

  // Cheap when nothing changed, so callers hand over the current setting before every block. The
  // filter state is kept across a redesign.
  void set_bands(bool enabled, const BandGains& gains);

  // Filters whole frames; a trailing partial frame is left as it is.
  void process(std::span<float> samples);

  // The largest boost of any band while enabled, so callers can lower their gain by it.
  float max_boost_db() const;

  // Enabled with at least one band away from 0 dB: only then does process touch the samples.
  bool is_active() const;

  bool enabled() const { return enabled_; }
  const BandGains& gains() const { return gains_; }
  std::size_t channels() const { return channels_; }
  float sample_rate() const { return sample_rate_; }
  const std::array<Biquad, kBandCount>& coefficients() const { return coefficients_; }
  const BandStates& state(std::size_t channel) const { return states_.at(channel); }

 private:
  void design();

  std::size_t channels_;
  float sample_rate_;
  bool enabled_ = false;
  BandGains gains_{};
  std::array<Biquad, kBandCount> coefficients_{};
  // Indexes of the bands that are not unity, in band order: only these run per sample.
  std::array<std::uint8_t, kBandCount> active_bands_{};
  std::size_t active_band_count_ = 0;
  std::vector<BandStates> states_;
};

// Chunk-wise peak limiter: instant attack, 80 ms exponential release, output held within the
// ceiling. For interleaved audio the chunk is one frame, so all channels of a frame share a gain.
class PeakLimiter {
 public:
  // A chunk of 0 is taken as 1. The ceiling is a positive linear amplitude.
  PeakLimiter(std::size_t chunk, float chunks_per_second, float ceiling);

  // Limits whole chunks; the samples after the last whole chunk are left as they are. A result
  // that is not finite is written as 0, since this output goes straight to a device.
  void process(std::span<float> samples);

  float gain() const { return gain_; }
  float release() const { return release_; }
  float ceiling() const { return ceiling_; }

 private:
  std::size_t chunk_;
  float gain_ = 1.0f;
  float release_;
  float ceiling_;
};

}  // namespace voice_types
