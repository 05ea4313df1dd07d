/*
 * Runs whole captures on their own thread against scripted streams and checks the WAV files they
 * leave. Tests of the file's contents use a SteppingClock, which the capture's own sleeps push
 * forward to a limit, so the length is predictable and ten seconds of sound need not take ten real
 * ones. The test polls for that limit in real time, then stops the capture. The numbers rest on a
 * 68-byte header, with the data size at offset 64, and on 8-byte frames of 48 kHz stereo float.
 */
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
  // Ten seconds at 48,000 frames a second are 480,000 frames; the margin of 1,920 is 40 ms.
  EXPECT_NEAR(static_cast<double>(frames), 480'000.0, 1'920.0);
  EXPECT_EQ(bytes.size(), 68u + frames * 8u);
  EXPECT_EQ(streams.opened, std::vector<std::string>{"<default output>"});
}

// The file-size limit stands in for a full disk.
TEST_F(AudioCaptureTest, AFileThatCannotBeWrittenEndsTheCaptureKeepingWhatLanded) {
  ::signal(SIGXFSZ, SIG_IGN);
  // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
  // process.
  rlimit previous{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
  rlimit limited = previous;
  // Room for the header and 100,000 data bytes, which is 12,500 frames or about 0.26 s, so the
  // limit is hit long before the clock's ten seconds.
  limited.rlim_cur = 68 + 100'000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  SteppingClock clock(10s);
  AudioCapture capture =
      start_audio_capture(streams, AudioSource::default_output(), file, clock.clock());
  ASSERT_TRUE(wait_audio_started(capture, 5s));
  const bool ended = quenda::testing::eventually([&] { return capture.shared().ended.load(); });
  // The limit holds for the whole process, so it is lifted as soon as the wait is over, whether or
  // not the capture ended.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &previous), 0);
  EXPECT_TRUE(ended) << "the capture ends by itself";
  auto wav = stop_audio_capture(capture);
  ASSERT_TRUE(wav.ok()) << wav.error().text();
  EXPECT_EQ(wav->failure, "Could not write the sound file: File too large");
  const std::string bytes = testing::read_file(file);
  EXPECT_EQ(testing::u32_at(bytes, 64), 100'000u);
  EXPECT_EQ(bytes.size(), 68u + 100'000u);
}

// At 8 bytes a frame the script is 3 frames of a, 2 flagged silent whose b bytes must not appear,
// a hole of 4 and one c: 24 bytes, then 16 + 32 zeros, then 8.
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

// 10-ms packets of 48 kHz stereo, the k-th captured k x 10 ms after `first`, its bytes the
// letter of its number.
std::deque<testing::ScriptedPacket> ten_ms_packets(std::chrono::steady_clock::time_point first,
                                                   int from, int to) {
  std::deque<testing::ScriptedPacket> packets;
  for (int k = from; k < to; ++k) {
    // 480 frames last 10 ms, so a packet is ready once its last frame has been captured. Letters
    // repeat after 26 packets, but neighbours differ, so a single lost or doubled packet shows.
    testing::ScriptedPacket packet{std::string(480 * 8, static_cast<char>('a' + k % 26)), 480};
    packet.captured = first + std::chrono::milliseconds(10 * k);
    packet.delivered = *packet.captured + 10ms;
    packets.push_back(std::move(packet));
  }
  return packets;
}

std::string letters_of(int from, int to) {
  std::string bytes;
  for (int k = from; k < to; ++k)
    bytes += std::string(480 * 8, static_cast<char>('a' + k % 26));
  return bytes;
}

// Runs a capture over the script until the clock stands still at its limit.
Result<CapturedWav> capture_script(FakeStreams& streams, SteppingClock& clock,
                                   const std::filesystem::path& file) {
  // Set before the start, because opening the stream on the capture thread copies this clock into
  // it.
  streams.clock = clock.clock();
  AudioCapture capture =
      start_audio_capture(streams, AudioSource::default_output(), file, clock.clock());
  for (int i = 0; i < 5000 && !clock.reached_limit(); ++i)
    std::this_thread::sleep_for(1ms);
  return stop_audio_capture(capture);
}

// A busy machine held the packets of 200-700 ms back until 750 ms: they still follow the
// packets before them, with no silence written while they were on their way.
TEST_F(AudioCaptureTest, SoundHeldBackOnItsWayLandsWhereItWasCaptured) {
  SteppingClock clock(2s);
  // The first frame precedes the clock's base by 30 ms, so a stop at 2 s gives about 2.03 s of
  // file.
  const auto first = clock.base() - 30ms;
  streams.script = ten_ms_packets(first, 0, 100);
  // The stream hands packets out in order, so those from 70 on wait behind these too. Packet 20,
  // captured 170 ms after the base, arrives 580 ms late, still within the second the capture stays
  // behind.
  for (int k = 20; k < 70; ++k)
    streams.script[k].delivered = clock.base() + 750ms;
  auto wav = capture_script(streams, clock, file);
  ASSERT_TRUE(wav.ok()) << wav.error().text();
  EXPECT_EQ(wav->started, first) << "the file starts when its first frame was captured";
  const std::string data = testing::read_file(file).substr(68);
  ASSERT_GE(data.size(), 100u * 480 * 8);
  EXPECT_TRUE(data.substr(0, 100 * 480 * 8) == letters_of(0, 100));
  // The silence after the last packet lasts until the stop.
  EXPECT_NEAR(static_cast<double>(data.size()) / 8, 48'000 * 2.03, 1'920.0);
}

// The source skipped 190-600 ms: that span is silence, and the sound after it stays in place.
TEST_F(AudioCaptureTest, TimeTheSourceSkippedIsWrittenAsSilence) {
  SteppingClock clock(1s);
  streams.script = ten_ms_packets(clock.base(), 0, 19);
  for (auto& packet : ten_ms_packets(clock.base(), 60, 80))
    streams.script.push_back(std::move(packet));
  auto wav = capture_script(streams, clock, file);
  ASSERT_TRUE(wav.ok()) << wav.error().text();
  const std::string data = testing::read_file(file).substr(68);
  // Packet 18 ends at 190 ms and packet 60 begins at 600 ms, so 410 ms are missing: 41 packets of
  // 3,840 bytes, 157,440 in all.
  const std::size_t skipped = 41 * 480 * 8;
  ASSERT_GE(data.size(), 19u * 480 * 8 + skipped + 20 * 480 * 8);
  EXPECT_TRUE(data.substr(0, 19 * 480 * 8) == letters_of(0, 19));
  EXPECT_EQ(data.substr(19 * 480 * 8, skipped), std::string(skipped, '\0'));
  EXPECT_TRUE(data.substr(19 * 480 * 8 + skipped, 20 * 480 * 8) == letters_of(60, 80));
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
  // The thread ends without a running stream, which must end the wait early; the 10 s bound lies
  // well under the 20 s timeout yet leaves room for a slow machine.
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
  // With the capture object gone, the file is what shows that the thread finished. The size at
  // offset 4 leaves out the first 8 bytes, so a complete file of 384,068 bytes holds 384,060
  // there.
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
