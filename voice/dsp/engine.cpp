/*
 * Builds a noise suppression engine by name and runs it block by block with the same total delay
 * whichever engine is chosen. create_engine() checks the model files, opens the denoiser, sizes a
 * ring buffer for the delay still lacking, and warms the engine up through run_engine(), the path
 * live audio takes. A NoiseEngine holds all the state between blocks, so its blocks must be run in
 * order.
 */
#include "voice/dsp/engine.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "voice/dsp/denoisers.hpp"

namespace voice {
namespace {

constexpr int kWarmUpFrames = 8;

// The error_code overload does not throw, so a path that cannot be examined is reported as
// missing.
quenda::Result<void> require_file(const std::filesystem::path& path, const char* model) {
  std::error_code error;
  if (std::filesystem::is_regular_file(path, error)) return {};
  return quenda::Error(std::string("The ") + model + " model file is missing: " + path.string());
}

quenda::Result<std::unique_ptr<FrameDenoiser>> make_rnnoise(const std::filesystem::path& models) {
  const auto model = models / "rnnoise" / "std.rnnn";
  if (auto present = require_file(model, "RNNoise"); !present) return present.take_error();
  return open_rnnoise(model);
}

quenda::Result<std::unique_ptr<FrameDenoiser>> make_deepfilter(
    const std::filesystem::path& models) {
  const auto folder = models / "deepfilternet3";
  for (const char* file : {"enc.onnx", "erb_dec.onnx", "df_dec.onnx", "config.ini"})
    if (auto present = require_file(folder / file, "DeepFilterNet3"); !present)
      return present.take_error();
  auto format = read_deepfilter_format(folder / "config.ini");
  if (!format) return format.take_error();
  // The runner takes exactly one hop per call, so the model's hop must equal the chain's block.
  if (format->sample_rate != 48000 || format->hop_size != kBlockSize)
    return quenda::Error("Unsupported DeepFilterNet3 audio format");
  // An FFT of 960, a hop of 480 and a look-ahead of 2 give 960 + 960 - 480 = 1440, which just
  // fits.
  if (format->delay() > kAlignmentDelay)
    return quenda::Error("DeepFilterNet3 model delay exceeds configured alignment");
  return open_deepfilter(folder, *format);
}

quenda::Result<std::unique_ptr<FrameDenoiser>> make_denoiser(std::string_view name,
                                                             const std::filesystem::path& models) {
  // A null denoiser is a success here, and run_engine() then passes the input through.
  if (name == "off") return std::unique_ptr<FrameDenoiser>();
  if (name == "rnnoise") return make_rnnoise(models);
  if (name == "deepfilternet3") return make_deepfilter(models);
  return quenda::Error("Unknown noise suppression engine");
}

// NaN and infinities become silence; std::clamp alone would let a NaN through.
float clamp_sample(float x) {
  return std::isfinite(x) ? std::clamp(x, -16.0f, 16.0f) : 0.0f;
}

}  // namespace

std::filesystem::path models_folder(const std::filesystem::path& runtime_folder) {
  if (const char* named = std::getenv("QUENDA_MODELS_DIR")) {
    const std::filesystem::path folder(named);
    if (folder.is_absolute()) return folder;
  }
  return runtime_folder / "models";
}

quenda::Result<NoiseEngine> create_engine(std::string_view name,
                                          const std::filesystem::path& models) {
  auto denoiser = make_denoiser(name, models);
  if (!denoiser) return denoiser.take_error();
  NoiseEngine engine;
  engine.name = std::string(name);
  engine.denoiser = std::move(denoiser).value();
  const std::size_t own_delay = engine.denoiser ? engine.denoiser->delay() : 0;
  // Needs own_delay to be at most kAlignmentDelay, as the subtraction is unsigned. "off" gets the
  // full 1440 samples.
  engine.alignment.assign(kAlignmentDelay - own_delay, 0.0f);
  const std::array<float, kBlockSize> silence{};
  std::array<float, kBlockSize> ignored{};
  for (int frame = 0; frame < kWarmUpFrames; ++frame)
    if (auto ran = run_engine(engine, silence, ignored); !ran) return ran.take_error();
  // Digital silence is far from anything DeepFilterNet3 was trained on: its states after it cost
  // a second of speech about 1 dB of SNR gain, so the warm-up leaves none behind.
  if (engine.denoiser) engine.denoiser->restart();
  return engine;
}

// If the denoiser fails, neither the output nor the alignment line is touched.
quenda::Result<void> run_engine(NoiseEngine& engine, InputBlock input, OutputBlock output) {
  if (engine.denoiser) {
    if (auto ran = engine.denoiser->process(input, engine.frame); !ran) return ran;
  } else {
    std::copy(input.begin(), input.end(), engine.frame.begin());
  }
  for (std::size_t i = 0; i < kBlockSize; ++i) {
    const float sample = clamp_sample(engine.frame[i]);
    if (engine.alignment.empty()) {
      output[i] = sample;
      continue;
    }
    // The slot's old sample is read before the new one replaces it, so each sample comes out
    // exactly alignment.size() samples later.
    output[i] = engine.alignment[engine.alignment_position];
    engine.alignment[engine.alignment_position] = sample;
    engine.alignment_position = (engine.alignment_position + 1) % engine.alignment.size();
  }
  return {};
}

}  // namespace voice
