#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace voice {

// The chain works on 10 ms blocks at 48 kHz.
inline constexpr std::size_t kBlockSize = 480;
inline constexpr double kChainRate = 48000.0;
// Every engine is padded to this delay, so engines cross-fade sample-aligned with each other and
// with the chain's dry path.
inline constexpr std::size_t kAlignmentDelay = 1440;

using InputBlock = std::span<const float, kBlockSize>;
using OutputBlock = std::span<float, kBlockSize>;

// One engine's own denoiser, frame by frame; its delay is what the alignment line makes up to
// kAlignmentDelay.
class FrameDenoiser {
 public:
  virtual ~FrameDenoiser() = default;
  virtual quenda::Result<void> process(InputBlock input, OutputBlock output) = 0;
  virtual std::size_t delay() const = 0;
  // Back to the state it was opened in (its buffers kept), for a start after the warm-up.
  virtual void restart() {}
};

struct NoiseEngine {
  std::string name;
  // Empty for "off".
  std::unique_ptr<FrameDenoiser> denoiser;
  std::vector<float> alignment;
  std::size_t alignment_position = 0;
  std::array<float, kBlockSize> frame{};
};

// The engine names in the order the chain prepares them.
inline constexpr std::array<std::string_view, 3> kEngineNames = {"off", "rnnoise",
                                                                 "deepfilternet3"};

// Where the engines' model files are: $QUENDA_MODELS_DIR when it names an absolute folder, else
// "models" in the runtime folder.
std::filesystem::path models_folder(const std::filesystem::path& runtime_folder);

// A ready engine, warmed up on eight silent frames.
quenda::Result<NoiseEngine> create_engine(std::string_view name,
                                          const std::filesystem::path& models);

// One frame through the engine, clamped and aligned to kAlignmentDelay.
quenda::Result<void> run_engine(NoiseEngine& engine, InputBlock input, OutputBlock output);

}  // namespace voice
