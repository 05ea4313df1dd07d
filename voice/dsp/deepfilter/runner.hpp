#pragma once

#include <complex>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "common/error.hpp"
#include "voice/dsp/deepfilter/ort.hpp"
#include "voice/dsp/denoisers.hpp"

namespace voice::deepfilter {

using Complex = std::complex<float>;

using Sizes = DeepFilterFormat;

class Fft;

// Bins per ERB band, low to high, covering every bin once.
std::vector<std::size_t> erb_widths(const Sizes& sizes);

// STFT analysis (Vorbis window) and the normalised ERB and complex features of each hop.
class Features {
 public:
  explicit Features(const Sizes& sizes);
  ~Features();
  Features(const Features&) = delete;
  Features& operator=(const Features&) = delete;

  // One hop of input; writes its spectrum, its ERB feature and its complex feature.
  void analyse(std::span<const float> hop, std::span<Complex> spectrum, std::span<float> erb,
               std::span<float> real, std::span<float> imaginary);
  // Back to the first hop's state.
  void restart();
  const std::vector<float>& window() const { return window_; }
  const std::vector<std::size_t>& widths() const { return widths_; }

 private:
  Sizes sizes_;
  std::vector<float> window_;
  std::vector<std::size_t> widths_;
  float alpha_;
  std::vector<float> memory_;
  std::vector<float> erb_state_;
  std::vector<float> unit_state_;
  std::unique_ptr<Fft> fft_;
};

// The three graphs, stepped one hop at a time with their GRU states and kept frames. Both
// decoders run on every hop, so their states follow the whole sequence as the model was trained.
class StreamingNetwork {
 public:
  static quenda::Result<std::unique_ptr<StreamingNetwork>> open(
      const std::filesystem::path& folder, const Sizes& sizes,
      const onnx_runtime::MemoryOptions& memory = {});

  // The newest frame's features go here before a step.
  std::span<float> erb_input();
  std::span<float> spec_real();
  std::span<float> spec_imag();
  quenda::Result<void> step();
  // Zero GRU states and no kept frames, as before the first step.
  void restart();

  float lsnr() const { return lsnr_[0]; }
  const std::vector<float>& mask() const { return mask_; }
  // Per df bin, df_order complex coefficients (real, imaginary).
  const std::vector<float>& coefficients() const { return coefficients_; }

 private:
  struct State {
    std::vector<float> current;
    std::vector<float> next;
  };
  struct Window {
    std::vector<float> values;
    std::size_t channels = 0;
    std::size_t frames = 0;
    std::size_t width = 0;

    std::span<float> newest(std::size_t channel);
    void shift();
  };

  quenda::Result<void> open_graphs(const std::filesystem::path& folder,
                                   const onnx_runtime::MemoryOptions& memory);

  Sizes sizes_;
  Window erb_window_, spec_window_, c0_window_;
  std::vector<float> e0_, e1_, e2_, e3_, emb_, c0_, lsnr_, mask_, coefficients_, df_alpha_;
  std::vector<State> states_;
  std::vector<onnx_runtime::Session> sessions_;
};

// The whole runner: features, network, ERB mask and deep filter, overlap-add synthesis.
quenda::Result<std::unique_ptr<FrameDenoiser>> open_runner(const std::filesystem::path& folder,
                                                           const Sizes& sizes);

}  // namespace voice::deepfilter
