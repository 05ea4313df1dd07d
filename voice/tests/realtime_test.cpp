// The voice chain's blocks in steady state: what our code allocates and locks, counted on the
// calling thread, with what ONNX Runtime's own runs do counted apart.
#include <gtest/gtest.h>

#include "voice-types/bench/counted_allocations.hpp"
#include "voice/bench/counted_onnx_runtime.hpp"
#include "voice/dsp/chain.hpp"
#include "voice/tests/fixtures.hpp"

namespace voice {
namespace {

const std::filesystem::path kModels = models_folder(TEST_RUNTIME);

struct SteadyCounts {
  long allocations = 0;
  long locks = 0;
  // ONNX Runtime's own, inside its runs.
  long runtime_allocations = 0;
  long runtime_locks = 0;
  long blocks = 0;
};

// 90 blocks of pink noise through the engine's chain after 10 that may still settle buffers.
SteadyCounts count_steady_blocks(const char* engine_name) {
  auto engine = create_engine(engine_name, kModels);
  EXPECT_TRUE(engine.ok()) << engine.error().text();
  if (!engine.ok()) return {};
  VoiceChain chain = new_voice_chain(std::move(engine).value(), kModels);
  const auto config = voice_types::default_config();
  const auto input = fixtures::noise("pink", 100 * kBlockSize, -30.0);
  std::array<float, kBlockSize> output{};
  SteadyCounts counts;
  for (std::size_t at = 0; at + kBlockSize <= input.size(); at += kBlockSize) {
    const long runtime_allocated = counted_onnx_runtime_allocations_here();
    const long runtime_locked = counted_onnx_runtime_locks_here();
    const long allocated = counted_allocations_here() - runtime_allocated;
    const long locked = counted_locks_here() - runtime_locked;
    auto levels = process_block(chain, InputBlock(input.data() + at, kBlockSize), output, config);
    EXPECT_TRUE(levels.ok()) << levels.error().text();
    if (at < 10 * kBlockSize) continue;
    counts.runtime_allocations += counted_onnx_runtime_allocations_here() - runtime_allocated;
    counts.runtime_locks += counted_onnx_runtime_locks_here() - runtime_locked;
    counts.allocations +=
        counted_allocations_here() - counted_onnx_runtime_allocations_here() - allocated;
    counts.locks += counted_locks_here() - counted_onnx_runtime_locks_here() - locked;
    ++counts.blocks;
  }
  return counts;
}

class RealTimeBlocks : public ::testing::TestWithParam<const char*> {};

TEST_P(RealTimeBlocks, OurCodeAllocatesAndLocksNothing) {
  const SteadyCounts counts = count_steady_blocks(GetParam());
  EXPECT_EQ(counts.allocations, 0);
  EXPECT_EQ(counts.locks, 0);
}

INSTANTIATE_TEST_SUITE_P(Engines, RealTimeBlocks, ::testing::Values("off", "deepfilternet3"));

// ONNX Runtime's runs allocate for their own bookkeeping on every DeepFilterNet3 block, and none
// of the memory options the chain's benchmark compares removes that; they are held to what they
// were measured at, 795 allocations and 6 locks a block. With its memory arena on, the runtime
// took a lock for each of its allocations (174 a block).
TEST(DeepFilterNetBlocks, KeepOnnxRuntimesOwnAllocationsAndLocksBounded) {
  const SteadyCounts counts = count_steady_blocks("deepfilternet3");
  ASSERT_GT(counts.blocks, 0);
  EXPECT_GT(counts.runtime_allocations, 0) << "the runs were not counted";
  EXPECT_LE(counts.runtime_allocations, 800 * counts.blocks)
      << counts.runtime_allocations / counts.blocks << " a block";
  EXPECT_LE(counts.runtime_locks, 6 * counts.blocks)
      << counts.runtime_locks / counts.blocks << " a block";
}

// RNNoise's filter graph takes arnndn's output frame from a buffer pool of its own and gives it
// back when we drop the frame: two locks of a mutex no other thread touches. Conversions between
// packed and planar samples in the graph would take a pooled frame each, with two locks more.
TEST(RnnoiseBlocks, TakeOnlyTheLocksOfTheirOwnOutputFrame) {
  const SteadyCounts counts = count_steady_blocks("rnnoise");
  EXPECT_EQ(counts.allocations, 0);
  EXPECT_EQ(counts.locks, 2 * counts.blocks);
}

}  // namespace
}  // namespace voice
