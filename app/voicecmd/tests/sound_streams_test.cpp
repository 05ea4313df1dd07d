// Replies and the microphone on a PulseAudio daemon of our own: each reply output is a null
// sink, recorded on its monitor with parec; the microphone is another sink's monitor.
#include "app/voicecmd/sound_streams.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <cstring>
#include <thread>

#include "app/voicecmd/listener.hpp"
#include "app/voicecmd/replies.hpp"
#include "app/voicecmd/tests/host_fixture.hpp"
#include "platform/testing/test_services.hpp"

namespace quenda::voicecmd {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using records::ClipVoiceConfig;

// Plays and captures through a real sound server shared by the whole suite, with three null sinks
// named one, two and room. Replies are checked by recording a sink's monitor to a file and
// comparing its peak with the peak of the chime itself, and the microphone by opening a monitor as
// the source. PULSE_SERVER must be set before a test makes its audio object, so that its streams
// go to this server and not to the user's.
class SoundStreams : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ =
        new quenda::testing::TestSoundServer({{"one", "One"}, {"two", "Two"}, {"room", "Room"}});
    ::setenv("PULSE_SERVER", server_->server().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  // Records a sink's monitor as mono 16-bit at 48 kHz until stopped.
  struct Recording {
    pid_t pid;
    fs::path file;
  };
  // The child writes to the file through descriptor 3, and the parent closes its own copy after
  // the spawn. The exec replaces the shell with parec, so the returned pid is parec's own and the
  // SIGINT in peak_of reaches the recorder instead of a shell around it.
  Recording record(const std::string& sink, const fs::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> argv = {"sh", "-c",
                                     "exec parec --latency-msec=20 --format=s16le --rate=48000 "
                                     "--channels=1 --device=" +
                                         sink + ".monitor >&3"};
    const pid_t pid = quenda::testing::spawn(
        argv, quenda::testing::environment_with({{"PULSE_SERVER", server_->server()}}), fd);
    ::close(fd);
    return {pid, file};
  }
  // Ends the recording, so it can be called once per Recording. Waiting for parec to exit before
  // the file is read makes sure that its last samples are written. The result is a fraction of
  // full scale: a sample of 16384 gives 0.5.
  static double peak_of(const Recording& recording) {
    ::kill(recording.pid, SIGINT);
    quenda::testing::wait_for(recording.pid);
    const std::string bytes = testing::read_file(recording.file);
    double peak = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
      std::int16_t sample;
      std::memcpy(&sample, bytes.data() + i, 2);
      peak = std::max(peak, std::fabs(sample / 32768.0));
    }
    return peak;
  }
  // The reference level, taken from the samples before playing, so the tests do not depend on a
  // fixed number for the chime's loudness.
  static double chime_peak() {
    const ReplyWav chime = synth_chime();
    double peak = 0;
    for (std::size_t i = 0; i + 1 < chime.data.size(); i += 2) {
      std::int16_t sample;
      std::memcpy(&sample, chime.data.data() + i, 2);
      peak = std::max(peak, std::fabs(sample / 32768.0));
    }
    return peak;
  }

  static inline quenda::testing::TestSoundServer* server_ = nullptr;
};

TEST_F(SoundStreams, AReplyPlaysOncePerOutputAtItsGain) {
  auto audio = make_sound_stream_audio();
  testing::HostFixture fixture("pulse-reply");
  // Lets go of the fixture's fake audio. The host is built below from a copy of the app that
  // carries the real streams.
  fixture.audio.reset();
  ClipVoiceApp app = fixture.app();
  app.audio = audio;
  *fixture.targets = {{"one", 1.0f}, {"two", 0.5f}, {"one", 1.0f}};
  // The targets list "one" twice and "two" at half gain, so the reply should reach each sink a
  // single time.
  auto host = new_clip_voice_state(app);
  auto one = record("one", fixture.folder.path() / "one.raw");
  auto two = record("two", fixture.folder.path() / "two.raw");
  // The recorders need time to connect. A reply that started earlier would lose its beginning,
  // which is where the chime is loudest.
  std::this_thread::sleep_for(500ms);
  ClipVoiceConfig config = records::default_clip_voice_config();
  config.voice = "chime";
  play_reply(host, config, "");
  const auto log = fixture.data() / "clip-voice.log";
  // Polls the log for up to 500 times 20 ms, about 10 seconds, until both outputs report ok. A
  // failed output never matches, and the whole log is then printed with the failure.
  ASSERT_TRUE([&] {
    for (int i = 0; i < 500; ++i) {
      const std::string text = testing::read_file(log);
      if (text.find("played on one: ok") != std::string::npos &&
          text.find("played on two: ok") != std::string::npos)
        return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }()) << testing::read_file(log);
  // The log can be ahead of the recording, so the monitors and parec get time to pass on the end
  // of the sound.
  std::this_thread::sleep_for(300ms);
  const double expected = chime_peak();
  // The band is 15% of the chime's peak. A second copy mixed over the first on "one" would push
  // the level well above it.
  EXPECT_NEAR(peak_of(one), expected, expected * 0.15);
  // At gain 0.5 the peak should be half the chime's. The tolerance is a tenth of the full peak, so
  // anything from 0.4 to 0.6 of it passes, and full gain does not.
  EXPECT_NEAR(peak_of(two), expected / 2, expected * 0.1);
}

TEST_F(SoundStreams, UnknownOutputsAndUnplayableFormatsFail) {
  auto audio = make_sound_stream_audio();
  auto missing = audio->play("nothing", synth_chime(), 2s);
  ASSERT_FALSE(missing.ok());
  ReplyWav odd = synth_chime();
  // Only the sample width is changed, on an output that exists, so the failure can only come from
  // the format.
  odd.bits_per_sample = 8;
  EXPECT_FALSE(audio->play("one", odd, 2s).ok());
}

TEST_F(SoundStreams, TheMicrophoneCarriesWhatPlaysIntoItsSource) {
  auto audio = make_sound_stream_audio();
  auto missing = audio->open_microphone("nothing");
  ASSERT_FALSE(missing.ok());
  // This text is compared in full because it is worded for the user.
  EXPECT_EQ(missing.error().text(), "The microphone is disconnected");
  auto microphone = audio->open_microphone("room.monitor");
  ASSERT_TRUE(microphone.ok()) << microphone.error().text();
  // Playing and capturing have to overlap, so the reply is played from its own thread while this
  // one keeps emptying the microphone.
  std::thread player([&] { (void)audio->play("room", synth_chime(), 5s); });
  std::vector<std::int16_t> samples;
  // 100 rounds of 20 ms cover about 2 seconds, while the chime lasts 0.34 seconds. Each call adds
  // to samples, so the peak below is taken over the whole run.
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(20ms);
    ASSERT_TRUE((*microphone)->take_captured(samples).ok());
  }
  player.join();
  double peak = 0;
  for (std::int16_t sample : samples)
    peak = std::max(peak, std::fabs(sample / 32768.0));
  EXPECT_NEAR(peak, chime_peak(), chime_peak() * 0.15);
  // Checks the rate as well as the amount: 2 seconds at 16 kHz are about 32000 samples, under the
  // limit of 48000, while the same time at 48 kHz would give 96000.
  EXPECT_LE(samples.size(), 16000u * 3);
}

}  // namespace
}  // namespace quenda::voicecmd
