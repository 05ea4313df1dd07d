#pragma once

#include <filesystem>
#include <vector>

// DeepFilterNet3 over a whole file at once: its own STFT (a plain DFT), the features normalised
// over the sequence, the unmodified graphs fed every frame in one run, then the ERB mask and the
// deep filter over the spectrogram, with the look-ahead as an offset of the network's outputs,
// and overlap-add. What the streaming runner is held to.
namespace voice::fixtures {

struct WholeModelOutput {
  // Sample n belongs to input sample n (no delay); whole hops only.
  std::vector<float> samples;
  // The local SNR each frame was enhanced by (the frames whose look-ahead is in the file).
  std::vector<float> lsnr;
};

enum class DeepFilterStages {
  // Mask and deep filter on every frame, as the model is trained and evaluated.
  every_frame,
  // The runner's thresholds on the frame's local SNR: below -10 dB silence, above 30 dB the
  // input, above 20 dB the mask alone (the deep filter's band as it came).
  by_local_snr,
};

// The unmodified graphs over `frames` frames of features at once ([1, 1, S, bands] and
// [1, 2, S, df bins]).
struct NetworkOutputs {
  std::vector<float> lsnr, mask, coefficients;
};
NetworkOutputs run_whole_graphs(const std::filesystem::path& model_folder, std::size_t frames,
                                std::vector<float>& erb, std::vector<float>& complex_feature);

WholeModelOutput deepfilter_whole(const std::filesystem::path& model_folder,
                                  const std::vector<float>& input, DeepFilterStages stages);

}  // namespace voice::fixtures
