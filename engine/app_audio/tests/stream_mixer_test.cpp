// The mixer of one program's streams, and the "window" setting that names the program.
#include "engine/app_audio/stream_mixer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "engine/app_audio/app_audio.hpp"
#include "engine/linux/app_capture_source.hpp"

namespace {

// Allocations are counted only while this is set, which leaves out those of the test framework and
// of the set-up.
std::atomic<bool> counting{false};
std::atomic<int> allocations{0};

}  // namespace

void* operator new(size_t size) {
  if (counting) ++allocations;
  // `malloc(0)` may return null, which would look like a failure, while `operator new` has to
  // return a real pointer even for size 0.
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
// Both forms of delete are replaced along with new, since memory from `malloc` has to go back
// through `free`.
void operator delete(void* memory) noexcept {
  std::free(memory);
}
void operator delete(void* memory, size_t) noexcept {
  std::free(memory);
}

namespace quenda::engine {
namespace {

constexpr uint32_t kBlock = StreamMixer::kBlockFrames;

// `frames` stereo frames of one value.
std::vector<float> constant(size_t frames, float value) {
  return std::vector<float>(frames * StreamMixer::kChannels, value);
}

// The first sample of every block the mixer gives now.
std::vector<float> blocks(StreamMixer& mixer) {
  // Drains the mixer: blocks returned here are gone for the next call.
  std::vector<float> firsts;
  mixer.mix([&](const float* samples, uint32_t frames) {
    EXPECT_EQ(frames, kBlock);
    firsts.push_back(samples[0]);
  });
  return firsts;
}

TEST(StreamMixer, AddsTheStreamsOfOneProgramBlockByBlock) {
  StreamMixer mixer;
  mixer.add(1);
  mixer.add(2);
  mixer.push(1, constant(kBlock * 2, 0.25f).data(), kBlock * 2);
  mixer.push(2, constant(kBlock, 0.5f).data(), kBlock);
  // The second block waits for stream 2.
  EXPECT_EQ(blocks(mixer), std::vector<float>{0.75f});
  mixer.push(2, constant(kBlock, 0.5f).data(), kBlock);
  EXPECT_EQ(blocks(mixer), std::vector<float>{0.75f});
  EXPECT_TRUE(blocks(mixer).empty());
}

TEST(StreamMixer, ALaggingStreamIsWaitedForOnlyALittle) {
  StreamMixer mixer;
  mixer.add(1);
  mixer.add(2);  // never sends anything, like a paused program
  // One frame short of the limit, 1919, so the silent stream still holds everything back.
  auto sound = constant(StreamMixer::kMaxWaitFrames - 1, 0.5f);
  mixer.push(1, sound.data(), StreamMixer::kMaxWaitFrames - 1);
  EXPECT_TRUE(blocks(mixer).empty());
  mixer.push(1, constant(1, 0.5f).data(), 1);
  // Taking one block leaves 1440 frames, under the limit again, so only one comes out. Once stream
  // 2 is removed nothing lags, and those frames give the other three blocks.
  EXPECT_EQ(blocks(mixer), std::vector<float>{0.5f});
  mixer.remove(2);
  EXPECT_EQ(blocks(mixer).size(), StreamMixer::kMaxWaitFrames / kBlock - 1);
}

TEST(StreamMixer, AFullStreamKeepsItsNewestSamplesAndUnknownStreamsAreIgnored) {
  StreamMixer mixer;
  mixer.add(7);
  mixer.push(8, constant(kBlock, 1.0f).data(), kBlock);
  EXPECT_TRUE(blocks(mixer).empty());
  mixer.push(7, constant(StreamMixer::kCapacityFrames, 0.1f).data(), StreamMixer::kCapacityFrames);
  // Pushes out the oldest 480 frames, so the buffer still gives 50 blocks, the last of them the
  // new sound.
  mixer.push(7, constant(kBlock, 0.9f).data(), kBlock);
  std::vector<float> mixed = blocks(mixer);
  ASSERT_EQ(mixed.size(), StreamMixer::kCapacityFrames / kBlock);
  EXPECT_FLOAT_EQ(mixed.back(), 0.9f);
}

TEST(StreamMixer, PushingAndMixingAllocateNothing) {
  StreamMixer mixer;
  mixer.add(1);
  mixer.add(2);
  // Half a block per round makes one block every second round, 500 in all, and takes each ring
  // past its end several times. Streams and sound are made before counting starts, as they do
  // allocate.
  auto sound = constant(kBlock / 2, 0.1f);
  size_t mixed = 0;
  counting = true;
  for (int round = 0; round < 1000; ++round) {
    mixer.push(1, sound.data(), kBlock / 2);
    mixer.push(2, sound.data(), kBlock / 2);
    mixer.mix([&](const float*, uint32_t) { ++mixed; });
  }
  counting = false;
  EXPECT_EQ(allocations, 0);
  EXPECT_EQ(mixed, 500u);
}

TEST(WindowSetting, NamesTheProgramBothWays) {
  // "#3a.exe" has a lower-case "a", so it is not the escape "#3A" and has to come back unchanged.
  for (std::string exe : {"game.exe", "a:b.exe", "tone-low", "#3a.exe"})
    EXPECT_EQ(program_of_window_setting(window_setting(exe)), exe) << exe;
  // The program is what follows the second colon; a setting without colons names none.
  EXPECT_EQ(program_of_window_setting("Title:Class:game.exe"), "game.exe");
  EXPECT_EQ(program_of_window_setting("game.exe"), "");
  EXPECT_EQ(program_of_window_setting(""), "");
}

}  // namespace
}  // namespace quenda::engine
