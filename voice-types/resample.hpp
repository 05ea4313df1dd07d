#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace voice_types {

// Polyphase windowed-sinc interpolator, fed one input sample at a time. The caller pulls output
// while it comes and feeds one more input sample whenever resample() asks for it. Nothing is
// allocated after construction, so it runs inside audio callbacks.
class Resampler {
 public:
  static constexpr std::size_t kPhases = 512;
  static constexpr std::size_t kTaps = 32;
  using Kernel = std::array<std::array<float, kTaps>, kPhases>;

  Resampler(double source_rate, double destination_rate);

  // Callers replace a non-finite sample by 0 before feeding it.
  void feed(float sample);
  // One output sample, or nothing when more input is needed.
  std::optional<float> resample();
  // Takes effect on the next output sample; callers adjust it to absorb clock drift.
  void set_step(double step) { step_ = step; }
  double step() const { return step_; }
  double cutoff() const { return cutoff_; }
  const Kernel& kernel() const { return *kernel_; }
  // Forgets the input (after an underrun or a trimmed backlog); kernel and step stay.
  void reset();

 private:
  std::unique_ptr<Kernel> kernel_;
  std::array<float, kTaps> history_{};
  std::size_t write_index_ = 0;
  std::uint64_t input_count_ = 0;
  double position_ = 0.0;
  double step_;
  double cutoff_;
};

Resampler design_sinc_kernel(double source_rate, double destination_rate);

}  // namespace voice_types
