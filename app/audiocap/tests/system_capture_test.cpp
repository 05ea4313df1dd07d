// The sound capture against a PulseAudio of its own: the default output's monitor while paplay
// plays a tone, measured with sox.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/audiocap/audiocap.hpp"
#include "app/audiocap/system_streams.hpp"
#include "app/audiocap/tests/wav_file.hpp"
#include "platform/testing/test_services.hpp"

namespace quenda::audiocap {
namespace {

using namespace std::chrono_literals;
namespace services = quenda::testing;

std::string run_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe))
      out += buffer;
    ::pclose(pipe);
  }
  return out;
}

// The number after the label in sox's "stat" report.
double stat_value(const std::string& report, const std::string& label) {
  auto at = report.find(label);
  if (at == std::string::npos) return -1;
  return std::stod(report.substr(report.find(':', at) + 1));
}

constexpr std::size_t kQuarterSecond = 48000 / 4;

// The first channel of the capture's float WAV file.
std::vector<float> first_channel(const std::string& file) {
  const std::size_t channels = static_cast<unsigned char>(file[22]);
  const std::size_t frame_bytes = 4 * channels;
  std::vector<float> samples;
  for (std::size_t at = 68; at + frame_bytes <= file.size(); at += frame_bytes) {
    float sample;
    std::memcpy(&sample, file.data() + at, sizeof sample);
    samples.push_back(sample);
  }
  return samples;
}

// The frequency between the first and last rising zero crossings of a piece that holds sound at
// a tenth of full scale or more; -1 for a piece without.
double tone_frequency(const std::vector<float>& samples, std::size_t from, std::size_t count) {
  float peak = 0;
  std::size_t first = 0, last = 0, crossings = 0;
  for (std::size_t i = from; i < from + count; ++i) {
    peak = std::max(peak, std::abs(samples[i]));
    if (i > from && samples[i - 1] < 0 && samples[i] >= 0) {
      if (crossings == 0) first = i;
      last = i;
      ++crossings;
    }
  }
  if (peak < 0.1f || crossings < 20) return -1;
  return static_cast<double>(crossings - 1) * 48000.0 / static_cast<double>(last - first);
}

class SystemCaptureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new services::TestSoundServer({{"speakers", "Speakers"}, {"other", "Other"}});
    ::setenv("PULSE_SERVER", server_->server().c_str(), 1);
    server_->run({"pactl", "set-default-sink", "speakers"});
    server_->run({"pactl", "set-default-source", "other.monitor"});
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  std::filesystem::path folder = services::make_private_folder("quenda-syscap");
  SystemRecordStreams streams{[] { return platform::connect_audio_streams("Quenda test"); }};
  static services::TestSoundServer* server_;
};

services::TestSoundServer* SystemCaptureTest::server_ = nullptr;

TEST_F(SystemCaptureTest, DefaultOutputRecordsWhatPlays) {
  const auto tone = folder / "tone.wav";
  services::write_tone_then_silence(tone, 5.0, 0.0);
  const auto wav = folder / "sys.wav";
  AudioCapture capture = start_audio_capture(streams, AudioSource::default_output(), wav);
  ASSERT_TRUE(wait_audio_started(capture, 5s));
  const pid_t player =
      services::spawn({"paplay", "--latency-msec=20", tone.string()},
                      services::environment_with({{"PULSE_SERVER", server_->server()}}));
  std::this_thread::sleep_for(3s);
  const auto stopping = std::chrono::steady_clock::now();
  auto result = stop_audio_capture(capture);
  const auto stopped = std::chrono::steady_clock::now();
  ::kill(player, SIGTERM);
  services::wait_for(player);
  ASSERT_TRUE(result.ok()) << result.error().text();
  const std::string header = testing::read_file(wav).substr(0, 68);
  EXPECT_EQ(testing::u32_at(header, 16), 40u);
  EXPECT_EQ(testing::u32_at(header, 24), 48000u);
  // The file follows the wall clock from the capture of its first frame to the stop, which a
  // loaded machine stretches; a busy sound server may send that first frame late.
  const std::string report = run_output("sox '" + wav.string() + "' -n remix 1 stat 2>&1");
  const std::chrono::duration<double> until_stop = stopping - result->started;
  const std::chrono::duration<double> until_stopped = stopped - result->started;
  EXPECT_GE(stat_value(report, "Length (seconds)"), until_stop.count() - 0.05) << report;
  EXPECT_LE(stat_value(report, "Length (seconds)"), until_stopped.count() + 0.1) << report;
  // Of the quarter seconds that hold sound, the median: the player may start late, and pieces
  // the capture filled or dropped to keep step with the clock cut the tone. Each piece counts its
  // rising zero crossings, which a cut moves by one at most (sox's rough frequency, read from the
  // steepness, jumps with every cut).
  const std::vector<float> left = first_channel(testing::read_file(wav));
  std::vector<double> frequencies;
  for (std::size_t piece = 0; piece + kQuarterSecond <= left.size(); piece += kQuarterSecond)
    if (double frequency = tone_frequency(left, piece, kQuarterSecond); frequency > 0)
      frequencies.push_back(frequency);
  ASSERT_GE(frequencies.size(), 2u) << report;
  std::sort(frequencies.begin(), frequencies.end());
  EXPECT_NEAR(frequencies[frequencies.size() / 2], 440.0, 15.0)
      << ::testing::PrintToString(frequencies) << report;
}

TEST_F(SystemCaptureTest, UnknownMicrophoneFallsBackToTheDefaultSource) {
  const auto wav = folder / "mic.wav";
  AudioCapture capture =
      start_audio_capture(streams, AudioSource::recording_device("no-such-mic"), wav);
  ASSERT_TRUE(wait_audio_started(capture, 5s));
  std::this_thread::sleep_for(300ms);
  auto result = stop_audio_capture(capture);
  ASSERT_TRUE(result.ok()) << result.error().text();
  EXPECT_GT(std::filesystem::file_size(wav), 68u + 48000u * 8u / 10u);
}

}  // namespace
}  // namespace quenda::audiocap
