// Endpoints and sessions of a real PulseAudio daemon of our own.

#include "platform/audio_devices.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/testing/test_services.hpp"

namespace quenda::platform {
namespace {

// Checks what audio_devices() reports against a PulseAudio daemon that the fixture starts once for
// the suite. The tests change the daemon with pactl and play sound from separate pacat and paplay
// processes, then look for those processes among the reported sessions by pid or application name.
// The daemon's default sink and loaded modules are shared state, so what one test changes stays
// for the next unless it is put back. The last test uses no fixture and points PULSE_SERVER at a
// socket path that does not exist.
class AudioDevicesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new testing::TestSoundServer({{"qa", "QA"}, {"cable_b", "CableB"}});
    // audio_devices() is given no address, so the variable has to name the daemon before a test
    // asks for anything.
    setenv("PULSE_SERVER", server_->server().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static testing::TestSoundServer* server_;
};
testing::TestSoundServer* AudioDevicesTest::server_ = nullptr;

TEST_F(AudioDevicesTest, SinksAreOutputsWithTheServerDefault) {
  AudioEndpointList outputs = audio_devices().endpoints(AudioDirection::Output);
  EXPECT_EQ(outputs.endpoints, (std::vector<AudioEndpoint>{{"qa", "QA"}, {"cable_b", "CableB"}}));
  EXPECT_EQ(outputs.default_id, "qa");

  // The default is moved and then put back, because SessionsCarryTheirPeak expects "qa" from the
  // same daemon.
  ASSERT_EQ(server_->run({"pactl", "set-default-sink", "cable_b"}), 0);
  EXPECT_EQ(audio_devices().endpoints(AudioDirection::Output).default_id, "cable_b");
  ASSERT_EQ(server_->run({"pactl", "set-default-sink", "qa"}), 0);
}

TEST_F(AudioDevicesTest, MonitorSourcesAreNoInputs) {
  // PulseAudio gives each null sink a monitor source, so the daemon has more sources than "mic";
  // the exact comparison below fails if one of them is listed.
  ASSERT_EQ(server_->run({"pactl", "load-module", "module-null-source", "source_name=mic",
                          "rate=48000", "description=Mic"}),
            0);
  AudioEndpointList inputs = audio_devices().endpoints(AudioDirection::Input);
  EXPECT_EQ(inputs.endpoints, (std::vector<AudioEndpoint>{{"mic", "Mic"}}));
}

TEST_F(AudioDevicesTest, PlayingStreamIsASessionOnItsSink) {
  // No shell stands between, so the pid is pacat's own and can be compared with the session's.
  // /dev/zero has no end, so the stream lasts until `stop`.
  pid_t player = testing::spawn({"pacat", "--playback", "--device=cable_b", "--raw", "/dev/zero"},
                                testing::environment_with({{"PULSE_SERVER", server_->server()}}));
  bool seen = testing::wait_until([&] {
    for (const AudioSession& session : audio_devices().sessions()) {
      if (session.pid == static_cast<uint32_t>(player)) {
        return session.endpoint_id == "cable_b" && session.playing;
      }
    }
    return false;
  });
  testing::stop(player);
  EXPECT_TRUE(seen);
}

// Noise peaks high; a stream of zeros stays at 0 once measured.
TEST_F(AudioDevicesTest, SessionsCarryTheirPeak) {
  auto env = testing::environment_with({{"PULSE_SERVER", server_->server()}});
  pid_t noise =
      testing::spawn({"pacat", "--playback", "--device=qa", "--raw", "/dev/urandom"}, env);
  pid_t zeros = testing::spawn({"pacat", "--playback", "--device=qa", "--raw", "/dev/zero"}, env);
  auto peak_of = [](pid_t pid) {
    for (const AudioSession& session : audio_devices().sessions()) {
      if (session.pid == static_cast<uint32_t>(pid)) return session.peak;
    }
    // -1 means no session was found, which keeps a missing stream apart from a measured silence of
    // 0.
    return -1.0f;
  };
  bool noise_heard = testing::wait_until([&] { return peak_of(noise) > 0.1f; });
  float zeros_peak = peak_of(zeros);
  testing::stop(noise);
  testing::stop(zeros);
  EXPECT_TRUE(noise_heard);
  EXPECT_EQ(zeros_peak, 0.0f);
  EXPECT_EQ(audio_devices().default_output(), "qa");
}

// paplay plays a tone and then silence: heard, then silent while its stream stays.
TEST_F(AudioDevicesTest, ToneIsHeardAndTheSilenceAfterIsNot) {
  std::filesystem::path folder = testing::make_private_folder("quenda-tone");
  std::filesystem::path sound = folder / "tone.wav";
  // The four silent seconds keep the stream open after the tone, so the second wait can find it
  // quiet before paplay ends.
  testing::write_tone_then_silence(sound, 2.0, 4.0);
  pid_t player = testing::spawn({"paplay", "--device=qa", "--latency-msec=20", sound.string()},
                                testing::environment_with({{"PULSE_SERVER", server_->server()}}));
  auto paplay_peak = [] {
    for (const AudioSession& session : audio_devices().sessions()) {
      if (session.application == "paplay") return session.peak;
    }
    return -1.0f;
  };
  bool heard = testing::wait_until([&] { return paplay_peak() >= 0.001f; });
  bool silent = testing::wait_until([&] {
    float peak = paplay_peak();
    // The lower bound rejects the -1 of a missing session: a player that has already ended does
    // not count as silent.
    return peak >= 0.0f && peak < 0.001f;
  });
  testing::stop(player);
  std::filesystem::remove_all(folder);
  EXPECT_TRUE(heard);
  EXPECT_TRUE(silent);
}

TEST(AudioDevicesWithoutServer, AnswerEmpty) {
  // The final 1 overwrites the value the fixture left behind.
  setenv("PULSE_SERVER", "unix:/nonexistent/pulse/native", 1);
  const AudioEndpointList outputs = audio_devices().endpoints(AudioDirection::Output);
  EXPECT_TRUE(outputs.endpoints.empty());
  EXPECT_EQ(outputs.failure,
            "Could not list the audio devices: the sound server cannot be reached");
  EXPECT_TRUE(audio_devices().sessions().empty());
  EXPECT_EQ(audio_devices().default_output(), "");
}

}  // namespace
}  // namespace quenda::platform
