// The cable installers and the mixer on a real PulseAudio daemon of our own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "app/mixer/tests/mixer_fixture.hpp"
#include "app/voice/voice.hpp"
#include "platform/testing/speakers_suite.hpp"

namespace quenda::app::mixer {
namespace {

using platform::AudioDirection;
using quenda::testing::eventually;

// The shell fixture supplies `app`, `store` and `files`, while the suite supplies the running
// server and its `pactl` access. Unlike MixerFixture, the endpoints here come from the platform's
// own control, so what the tests change is visible to `pactl` as well.
class PulseMixerTest : public quenda::testing::SpeakersSuite, public testing::ShellFixture {
 protected:
  PulseMixerTest() {
    app.install_state(std::make_unique<AppState>(store.load_settings(), json::Value()));
  }

  // One line per loaded module. Only the difference between two counts is of use, since the server
  // has modules of its own.
  std::size_t modules() {
    std::string text = server_->output_of("pactl list short modules");
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }

  platform::AudioControl& control = platform::audio_control();
};

TEST_F(PulseMixerTest, InstallersMakeBothCablesOnceAndTheMixerUsesThem) {
  ASSERT_TRUE(voice::voice_install(control).ok());
  ASSERT_TRUE(audio_install_cable(app, control).ok());
  std::string sinks = server_->output_of("pactl list short sinks");
  std::string sources = server_->output_of("pactl list short sources");
  EXPECT_NE(sinks.find("vb_cable"), std::string::npos);
  EXPECT_NE(sinks.find("hifi_cable"), std::string::npos);
  EXPECT_NE(sources.find("vb_cable_output"), std::string::npos);
  EXPECT_NE(sources.find("hifi_cable_output"), std::string::npos);
  // Names of both directions go into one list, so the check below shows that each name exists, not
  // on which side.
  std::vector<std::string> names;
  for (auto direction : {AudioDirection::Output, AudioDirection::Input})
    for (const auto& endpoint : control.endpoints(direction))
      names.push_back(endpoint.name);
  for (const char* name :
       {"CABLE Input (VB-Audio Virtual Cable)", "CABLE Output (VB-Audio Virtual Cable)",
        "Hi-Fi Cable Input (VB-Audio Hi-Fi Cable)", "Hi-Fi Cable Output (VB-Audio Hi-Fi Cable)"})
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  // With both cables present, the PC sound must go to the Hi-Fi one and leave the other to the
  // voice.
  EXPECT_EQ(find_pc_cable(control),
            (records::CableInfo{"hifi_cable", "hifi_cable_output", "Hi-Fi Cable"}));
  EXPECT_TRUE(files.read(pre_cable_path(app)).ok());

  // A repeated install must succeed without loading a module: an equal count shows that the cables
  // were found and not made twice.
  std::size_t before = modules();
  ASSERT_TRUE(voice::voice_install(control).ok());
  ASSERT_TRUE(audio_install_cable(app, control).ok());
  EXPECT_EQ(modules(), before);

  // Cable mode: the cable becomes the default, and a tone played into it is heard on Speakers.
  platform::AudioStreams* connection = nullptr;
  // `connected` owns the streams and is declared before the mixer's objects, so it outlives them.
  // The lambda below copies the raw pointer, which therefore has to be set first.
  auto connected = platform::connect_audio_streams("Quenda mixer test");
  ASSERT_TRUE(connected.ok()) << connected.error().text();
  connection = connected->get();
  MixerStreams streams{[connection] { return connection; },
                       [](platform::AudioClock wait) { std::this_thread::sleep_for(wait); }};
  MixerHost host(app, control, streams);
  // The config names no speakers, so the default sink of this moment is what apply_mixer should
  // take as the speakers before it makes the cable the default.
  ASSERT_EQ(server_->run({"pactl", "set-default-sink", "speakers"}), 0);
  records::MixerConfig config = records::default_mixer_config();
  config.enabled = true;
  config.cable_mode = true;
  auto changed = apply_mixer(host, config, voice_types::default_config(), false);
  ASSERT_TRUE(changed.has_value());
  EXPECT_EQ(changed->speakers.id, "speakers");
  EXPECT_EQ(server_->output_of("pactl get-default-sink"), "hifi_cable");
  // The thread's first run began before the speakers id was applied: it restarts on the change.
  apply_mixer(host, *changed, voice_types::default_config(), false);

  std::filesystem::path recorded = folder / "speakers.raw";
  // FFmpeg plays from a shell with the server's environment, in the background.
  server_->run({"sh", "-c",
                "ffmpeg -nostdin -loglevel quiet -re -f lavfi -i sine=f=440:d=8 -f pulse -device "
                "hifi_cable tone &"});
  ASSERT_TRUE(eventually(
      [&] { return mixer_state_json(host).find("pcPeak")->as_number().to_double() > 0.1; }));
  // `timeout` exits with 124 when it had to end the command itself, so 124 means that parec
  // recorded for the full 2 s. Any other code means it ended early.
  ASSERT_EQ(
      server_->run({"timeout", "2", "parec", "--latency-msec=20", "-d", "speakers.monitor", "--raw",
                    "--format=float32le", "--rate=48000", "--channels=2", recorded.string()}),
      124);
  // The recording has no header: it is interleaved stereo floats, read in the host's byte order.
  std::ifstream in(recorded, std::ios::binary);
  std::vector<float> samples;
  for (float sample; in.read(reinterpret_cast<char*>(&sample), sizeof sample);)
    samples.push_back(sample);
  // 48000 samples are 24000 stereo frames, half a second of the 2 s asked for.
  ASSERT_GT(samples.size(), 48000u);
  // The level of the median 50 ms piece: a loaded machine may drop a few pieces, which says
  // nothing of the gain. The first 200 ms may hold the fade-in.
  constexpr std::size_t piece = 2 * 2400;
  std::vector<double> levels;
  // 19200 samples are 9600 frames, or 200 ms. A full 2 s recording of 192000 samples gives (192000
  // - 19200) / 4800 = 36 pieces; an incomplete last piece is left out.
  for (std::size_t start = 19200; start + piece <= samples.size(); start += piece) {
    double sum = 0;
    for (std::size_t i = start; i < start + piece; ++i)
      sum += static_cast<double>(samples[i]) * samples[i];
    // A piece holds 22 whole periods of 440 Hz, so its RMS does not depend on the phase it starts
    // in. The 1e-12 keeps the logarithm finite: pure silence gives -240 dB.
    levels.push_back(20.0 * std::log10(std::sqrt(sum / piece) + 1e-12));
  }
  ASSERT_FALSE(levels.empty());
  // Only the middle element needs its sorted place; of 36 levels this is the 19th smallest.
  std::nth_element(levels.begin(), levels.begin() + levels.size() / 2, levels.end());
  double level_db = levels[levels.size() / 2];
  // FFmpeg's sine source has an amplitude of 1/8: -21.1 dBFS as RMS.
  EXPECT_NEAR(level_db, 20.0 * std::log10(0.125 / std::sqrt(2.0)), 1.0);

  // Stopping must also hand the default back from the cable to the speakers.
  stop_mixer(host);
  EXPECT_EQ(server_->output_of("pactl get-default-sink"), "speakers");
}

TEST(PulseRefusalTest, AServerThatRefusesModulesGivesTheInstallFailure) {
  std::filesystem::path folder = quenda::testing::make_private_folder("quenda-refusing");
  std::filesystem::path runtime = folder / "runtime";
  std::filesystem::create_directory(runtime);
  auto env = quenda::testing::sound_server_environment(
      {{"XDG_RUNTIME_DIR", runtime.string()}, {"HOME", folder.string()}});
  // `-n` skips the default startup script, so the client protocol is the only module asked for,
  // and later load requests are refused. The negative idle time keeps the daemon running without
  // clients.
  pid_t daemon =
      quenda::testing::spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "-L",
                              "module-native-protocol-unix", "--disallow-module-loading"},
                             env);
  std::filesystem::path socket = runtime / "pulse" / "native";
  // The socket's appearance shows that the daemon can be reached; connecting sooner could fail for
  // a different reason than the refusal.
  ASSERT_TRUE(quenda::testing::wait_until([&] { return std::filesystem::exists(socket); }));
  ::setenv("PULSE_SERVER", ("unix:" + socket.string()).c_str(), 1);
  auto installed = voice::voice_install(platform::audio_control());
  // The daemon and its folder go before the result is checked, so a failed expectation leaves
  // neither behind.
  quenda::testing::stop(daemon);
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(
      installed.error().text(),
      "The sound server could not make VB-CABLE (error 14): Module initialization failed. Try "
      "again from Setup.");
}

}  // namespace
}  // namespace quenda::app::mixer
