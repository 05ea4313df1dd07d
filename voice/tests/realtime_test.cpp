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

class RealTimeBlocks : public ::testing::TestWithParam<const char*> {};

TEST_P(RealTimeBlocks, OurCodeAllocatesAndLocksNothing) {
  auto engine = create_engine(GetParam(), kModels);
  ASSERT_TRUE(engine.ok()) << engine.error().text();
  VoiceChain chain = new_voice_chain(std::move(engine).value(), kModels);
  const auto config = voice_types::default_config();
  const auto input = fixtures::noise("pink", 100 * kBlockSize, -30.0);
  std::array<float, kBlockSize> output{};
  long allocations = 0, locks = 0;
  for (std::size_t at = 0; at + kBlockSize <= input.size(); at += kBlockSize) {
    const long allocated = counted_allocations_here() - counted_onnx_runtime_allocations_here();
    const long locked = counted_locks_here() - counted_onnx_runtime_locks_here();
    auto levels = process_block(chain, InputBlock(input.data() + at, kBlockSize), output, config);
    ASSERT_TRUE(levels.ok()) << levels.error().text();
    // The first blocks may still settle their buffers.
    if (at < 10 * kBlockSize) continue;
    allocations += counted_allocations_here() - counted_onnx_runtime_allocations_here() - allocated;
    locks += counted_locks_here() - counted_onnx_runtime_locks_here() - locked;
  }
  EXPECT_EQ(allocations, 0);
  EXPECT_EQ(locks, 0);
}

INSTANTIATE_TEST_SUITE_P(Engines, RealTimeBlocks, ::testing::Values("off", "deepfilternet3"));

}  // namespace
}  // namespace voice
