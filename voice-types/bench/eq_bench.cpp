// Times the mixer's per-output work on one 10 ms block: 2 channels x 480 frames through all six
// equaliser bands and the peak limiter, and counts the allocations made while processing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "voice-types/bench/counted_allocations.hpp"
#include "voice-types/eq.hpp"

int main() {
  using namespace voice_types;
  constexpr std::size_t kChannels = 2;
  constexpr std::size_t kFrames = 480;
  constexpr double kBlockSeconds = double(kFrames) / 48000.0;
  constexpr int kWarmUpBlocks = 1000;
  constexpr int kBlocks = 50000;

  Equalizer equalizer(kChannels, 48000.0f);
  PeakLimiter limiter(kChannels, 48000.0f, 0.98f);
  const BandGains gains = {6.0f, -4.0f, 3.0f, -2.0f, 5.0f, 8.0f};

  // Loud noise, so the limiter works on every block as well.
  std::mt19937 generator(1);
  std::uniform_real_distribution<float> sample(-1.5f, 1.5f);
  std::vector<float> source(kChannels * kFrames * 64);
  for (float& x : source)
    x = sample(generator);
  std::vector<float> block(kChannels * kFrames);

  auto run_block = [&](int index) {
    const std::size_t offset = (index % 64) * block.size();
    std::copy_n(source.begin() + offset, block.size(), block.begin());
    // The mixer hands the current setting over before every block.
    equalizer.set_bands(true, gains);
    equalizer.process(block);
    limiter.process(block);
  };

  for (int i = 0; i < kWarmUpBlocks; ++i)
    run_block(i);
  const long allocations_before = counted_allocations();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kBlocks; ++i)
    run_block(i);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const long allocated = counted_allocations() - allocations_before;

  const double seconds = std::chrono::duration<double>(elapsed).count();
  const double per_block_us = seconds / kBlocks * 1e6;
  std::printf("equaliser (6 active bands) + limiter, %zu channels x %zu frames\n", kChannels,
              kFrames);
  std::printf("blocks: %d, time per block: %.2f us (target under 20 us)\n", kBlocks, per_block_us);
  std::printf("real-time factor: %.0f x\n", kBlockSeconds / (seconds / kBlocks));
  std::printf("allocations while processing: %ld\n", allocated);
  std::printf("checksum: %g\n", double(block[0] + block[block.size() - 1]));
  return allocated == 0 ? 0 : 1;
}
