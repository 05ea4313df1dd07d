#include "app/audiocap/audiocap.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include "app/audiocap/tests/fake_streams.hpp"
#include "app/audiocap/tests/wav_file.hpp"
#include "platform/testing/test_services.hpp"

namespace quenda::audiocap {
namespace {

using namespace std::chrono_literals;
using testing::FakeStreams;
using testing::SteppingClock;

class AudioCaptureTest : public testing::WavFileTest {
 protected:
  FakeStreams streams;
};

TEST_F(AudioCaptureTest, SilentSourceFollowsTheWallClock) {
  SteppingClock clock(10s);
  AudioCapture capture =
      start_audio_capture(streams, AudioSource::default_output(), file, clock.clock());
  ASSERT_TRUE(wait_audio_started(capture, 5s));
  for (int i = 0; i < 5000 && !clock.reached_limit(); ++i)
    std::this_thread::sleep_for(1ms);
  auto wav = stop_audio_capture(capture);
  ASSERT_TRUE(wav.ok()) << wav.error().text();
  EXPECT_EQ(wav->path, file);
  const std::string bytes = testing::read_file(file);
  const std::uint32_t frames = testing::u32_at(bytes, 64) / 8;
  EXPECT_NEAR(static_cast<double>(frames), 480'000.0, 1'920.0);
  EXPECT_EQ(bytes.size(), 68u + frames * 8u);
  EXPECT_EQ(streams.opened, std::vector<std::string>{"<default output>"});
}

// The file-size limit stands in for a full disk.
TEST_F(AudioCaptureTest, AFileThatCannotBeWrittenEndsTheCaptureKeepingWhatLanded) {
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit previous{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
  rlimit limited = previous;
  limited.rlim_cur = 68 + 100'000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  SteppingClock clock(10s);
  AudioCapture capture =
      start_audio_capture(streams, AudioSource::default_output(), file, clock.clock());
  ASSERT_TRUE(wait_audio_started(capture, 5s));
  const bool ended = quenda::testing::eventually([&] { return capture.shared().ended.load(); });
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &previous), 0);
  EXPECT_TRUE(ended) << "the capture ends by itself";
  auto wav = stop_audio_capture(capture);
  ASSERT_TRUE(wav.ok()) << wav.error().text();
  EXPECT_EQ(wav->failure, "Could not write the sound file: File too large");
  const std::string bytes = testing::read_file(file);
  EXPECT_EQ(testing::u32_at(bytes, 64), 100'000u);
  EXPECT_EQ(bytes.size(), 68u + 100'000u);
}

TEST_F(AudioCaptureTest, PacketsAreWrittenAsDeliveredAndSilentOnesAsZeros) {
  streams.script = {{std::string(8 * 3, 'a'), 3, false},
                    {std::string(8 * 2, 'b'), 2, true},
                    {"", 4, false},
                    {std::string(8, 'c'), 1, false}};
  SteppingClock clock(16ms);
  AudioCapture capture =
      start_audio_capture(streams, AudioSource::recording_device("mic-1"), file, clock.clock());
  for (int i = 0; i < 5000 && !clock.reached_limit(); ++i)
    std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(stop_audio_capture(capture).ok());
  const std::string data = testing::read_file(file).substr(68);
  EXPECT_EQ(data, std::string(24, 'a') + std::string(16 + 32, '\0') + std::string(8, 'c'));
  EXPECT_EQ(streams.opened, std::vector<std::string>{"mic-1"});
}

TEST_F(AudioCaptureTest, SecondStopIsRefused) {
  AudioCapture capture = start_audio_capture(streams, AudioSource::default_output(), file);
  ASSERT_TRUE(wait_audio_started(capture, 5s));
  ASSERT_TRUE(stop_audio_capture(capture).ok());
  auto again = stop_audio_capture(capture);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().text(), "not started");
}

TEST_F(AudioCaptureTest, FailingDeviceEndsTheWaitBeforeItsTimeout) {
  streams.failure = "No audio device: Connection refused";
  AudioCapture capture = start_audio_capture(streams, AudioSource::default_output(), file);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(wait_audio_started(capture, 20s));
  EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
  auto result = stop_audio_capture(capture);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text(), "No audio device: Connection refused");
}

TEST_F(AudioCaptureTest, DroppedCaptureStillCompletesItsFile) {
  {
    AudioCapture capture = start_audio_capture(streams, AudioSource::default_output(), file);
    ASSERT_TRUE(wait_audio_started(capture, 5s));
  }
  bool complete = false;
  for (int i = 0; i < 500 && !complete; ++i) {
    std::this_thread::sleep_for(10ms);
    const std::string bytes = testing::read_file(file);
    complete = bytes.size() >= 68 && testing::u32_at(bytes, 4) == bytes.size() - 8;
  }
  EXPECT_TRUE(complete);
}

}  // namespace
}  // namespace quenda::audiocap
