#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>

#include "common/error.hpp"
#include "voice/dsp/engine.hpp"

namespace voice {

// RNNoise through libavfilter's arnndn, with the given model file. It works on ±1 samples and
// delays by one frame.
quenda::Result<std::unique_ptr<FrameDenoiser>> open_rnnoise(const std::filesystem::path& model);

// What the DeepFilterNet3 configuration says about the stream the model expects.
struct DeepFilterFormat {
  std::size_t sample_rate = 0;
  std::size_t hop_size = 0;
  std::size_t fft_size = 0;
  // The larger of the deep filter's and the convolutions' look-ahead, in hops.
  std::size_t lookahead = 0;
  std::size_t erb_bands = 0;
  std::size_t df_bins = 0;
  std::size_t df_order = 0;
  std::size_t min_erb_bins = 0;
  float norm_tau = 1.0f;

  std::size_t delay() const { return fft_size + lookahead * hop_size - hop_size; }
  std::size_t bins() const { return fft_size / 2 + 1; }
};

quenda::Result<DeepFilterFormat> read_deepfilter_format(const std::filesystem::path& config_ini);

// The DeepFilterNet3 streaming runner over the model folder, for one channel.
quenda::Result<std::unique_ptr<FrameDenoiser>> open_deepfilter(const std::filesystem::path& folder,
                                                               const DeepFilterFormat& format);

}  // namespace voice
