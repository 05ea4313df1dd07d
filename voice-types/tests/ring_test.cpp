/*
 * Tests a ring buffer of floats with blocks that cross its end and with requests larger than it
 * can meet. push and pop return how many samples they really moved, and the tests check those
 * counts as well as the order.
 */
#include "voice-types/ring.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace voice_types {
namespace {

// Blocks of every size through a small ring, so that each wraps around its end at every offset.
TEST(SampleRing, BlocksComeOutInOrderAcrossTheEnd) {
  // The ring can hold as many samples as it was made for, since blocks of 7 must fit whole.
  SampleRing ring(7);
  float next_in = 0.0f, next_out = 0.0f;
  for (std::size_t size = 1; size <= 7; ++size) {
    for (int round = 0; round < 9; ++round) {
      std::vector<float> block(size);
      std::iota(block.begin(), block.end(), next_in);
      ASSERT_EQ(ring.push(block.data(), size), size);
      next_in += static_cast<float>(size);
      std::vector<float> out(size);
      ASSERT_EQ(ring.pop(out.data(), size), size);
      for (float sample : out)
        ASSERT_EQ(sample, next_out++);
    }
  }
}

TEST(SampleRing, AFullRingStoresWhatFitsAndAnEmptyOneGivesNothing) {
  SampleRing ring(5);
  std::vector<float> block{1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(ring.push(block.data(), block.size()), 5u);
  EXPECT_EQ(ring.push(block.data(), 1), 0u);
  // A null target drops the two oldest samples, so the next pop starts at 3.
  EXPECT_EQ(ring.pop(nullptr, 2), 2u);
  std::vector<float> out(7);
  EXPECT_EQ(ring.pop(out.data(), out.size()), 3u);
  EXPECT_EQ(out[0], 3.0f);
  EXPECT_EQ(out[2], 5.0f);
  EXPECT_EQ(ring.pop(out.data(), 1), 0u);
  EXPECT_EQ(ring.free_space(), 5u);
}

}  // namespace
}  // namespace voice_types
