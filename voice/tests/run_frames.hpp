#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "voice/dsp/engine.hpp"

namespace voice::fixtures {

// The engine's output for `input`, cut to whole blocks and fed one block at a time.
inline std::vector<float> run_frames(NoiseEngine& engine, std::vector<float> input) {
  input.resize(input.size() / kBlockSize * kBlockSize);
  std::vector<float> output(input.size());
  for (std::size_t at = 0; at < input.size(); at += kBlockSize)
    EXPECT_TRUE(run_engine(engine, InputBlock(input.data() + at, kBlockSize),
                           OutputBlock(output.data() + at, kBlockSize))
                    .ok());
  return output;
}

}  // namespace voice::fixtures
