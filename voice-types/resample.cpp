/*
 * Converts a stream of samples from one rate to another by weighting recent inputs with a windowed
 * sinc. The constructor tabulates the filter for 512 fractional offsets; feed() fills a circular
 * history, and resample() picks the row for its read position, sums the taps, then advances the
 * position by the step. Both share the input count, which tells resample() when to wait.
 */
#include "voice-types/resample.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace voice_types {

Resampler::Resampler(double source_rate, double destination_rate)
    : kernel_(std::make_unique<Kernel>()),
      step_(source_rate / destination_rate),
      cutoff_(std::min(destination_rate / source_rate, 1.0) * 0.94) {
  constexpr double pi = std::numbers::pi;
  for (std::size_t i = 0; i < kPhases; ++i) {
    auto& phase = (*kernel_)[i];
    float sum = 0.0f;
    for (std::size_t j = 0; j < kTaps; ++j) {
      const double t = double(j) - 15.0 - double(i) / double(kPhases);
      // At t = 0 the quotient would be 0/0; its limit is the cutoff.
      const double sinc = std::abs(t) < 1e-10 ? cutoff_ : std::sin(cutoff_ * pi * t) / (pi * t);
      const double window = 0.5 - 0.5 * std::cos(2.0 * pi * (double(j) + 0.5) / double(kTaps));
      phase[j] = float(window * sinc);
      sum += phase[j];
    }
    // Each row then sums to 1, so a constant input keeps its level at every phase.
    for (float& coefficient : phase)
      coefficient /= sum;
  }
}

void Resampler::feed(float sample) {
  history_[write_index_] = sample;
  write_index_ = (write_index_ + 1) % kTaps;
  ++input_count_;
}

std::optional<float> Resampler::resample() {
  const double floor = std::floor(position_);
  const auto centre = std::int64_t(floor);
  // The last tap reads input centre + 16, so the first output needs 17 samples.
  if (centre + 16 >= std::int64_t(input_count_)) return std::nullopt;
  const auto phase_index =
      std::min(std::size_t((position_ - floor) * double(kPhases)), kPhases - 1);
  const auto& phase = (*kernel_)[phase_index];
  const auto count = std::int64_t(input_count_);
  float output = 0.0f;
  for (std::size_t j = 0; j < kTaps; ++j) {
    const std::int64_t n = centre - 15 + std::int64_t(j);
    if (n < 0 || n >= count || count - n > std::int64_t(kTaps)) continue;
    // count - n is 1 for the newest sample; adding two lengths keeps the dividend positive.
    const auto slot =
        (std::int64_t(write_index_) - (count - n) + std::int64_t(kTaps) * 2) % std::int64_t(kTaps);
    output += phase[j] * history_[std::size_t(slot)];
  }
  position_ += step_;
  return output;
}

void Resampler::reset() {
  history_.fill(0.0f);
  write_index_ = 0;
  input_count_ = 0;
  position_ = 0.0;
}

Resampler design_sinc_kernel(double source_rate, double destination_rate) {
  return Resampler(source_rate, destination_rate);
}

}  // namespace voice_types
