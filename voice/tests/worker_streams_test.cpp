// The worker's streams on a PulseAudio daemon of our own: a microphone fed by a null sink, the
// cable pair and headphones. Sound goes in with paplay and is measured with parec and sox.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "platform/testing/test_services.hpp"
#include "voice/tests/worker_child.hpp"

namespace voice {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// This is 10^(-12/20), so the sine that SetUp writes with this volume peaks at -12 dB of full
// scale, the level the first test expects to find at the cable.
constexpr double kToneAmplitude = 0.251189;  // -12 dBFS

// The samples of a recording's middle two seconds, as mono floats (sox converts).
std::vector<float> middle_of(const fs::path& wav) {
  // The result goes next to the recording, "mic.wav" becoming "mic.wav.raw". It has no header, so
  // the loop below can read bare floats from the first byte.
  const fs::path raw = wav.string() + ".raw";
  // The trim drops the first 1.5 s, where streams are still starting, and keeps 2 s, so a
  // recording of about 4 s also loses its last half second.
  std::system(("sox " + wav.string() + " -t raw -e floating-point -b 32 -c 1 " + raw.string() +
               " trim 1.5 2")
                  .c_str());
  std::ifstream in(raw, std::ios::binary);
  std::vector<float> samples;
  // A read that gets fewer than four bytes fails the condition, so a fragment at the end is
  // dropped. A file that could not be opened gives an empty vector.
  for (float sample; in.read(reinterpret_cast<char*>(&sample), sizeof sample);)
    samples.push_back(sample);
  return samples;
}

// The strongest frequency between 300 and 600 Hz, in 1 Hz steps.
double dominant_frequency(const float* samples, std::size_t count) {
  double best = 0.0;
  // Starting below zero lets the first candidate win even with no power at all. Pure silence
  // therefore gives 300 Hz, which lies outside the range the tests accept.
  double best_power = -1.0;
  for (double hz = 300.0; hz <= 600.0; hz += 1.0) {
    // Correlating with both a cosine and a sine makes the power independent of the tone's phase at
    // the start of the block. The 48000 in the formulas is the rate parec records at.
    double re = 0.0;
    double im = 0.0;
    for (std::size_t at = 0; at < count; ++at) {
      re += samples[at] * std::cos(2 * M_PI * hz * static_cast<double>(at) / 48000.0);
      im += samples[at] * std::sin(2 * M_PI * hz * static_cast<double>(at) / 48000.0);
    }
    if (re * re + im * im > best_power) {
      best_power = re * re + im * im;
      best = hz;
    }
  }
  return best;
}

// The median of the strongest frequencies of quarter seconds: a loaded machine's glitches (a
// trimmed backlog, a dry buffer) spoil a few quarters, not the median.
double median_frequency(const std::vector<float>& samples) {
  // A quarter second at 48 kHz is 12000 samples, so the two seconds from middle_of give eight
  // blocks. A shorter remainder at the end is left out.
  constexpr std::size_t kQuarter = 12000;
  std::vector<double> found;
  for (std::size_t at = 0; at + kQuarter <= samples.size(); at += kQuarter)
    found.push_back(dominant_frequency(samples.data() + at, kQuarter));
  // With less than a quarter second of sound there is nothing to take a median of, and 0.0 fails
  // the 440 Hz expectations instead of indexing an empty vector.
  if (found.empty()) return 0.0;
  std::sort(found.begin(), found.end());
  // For an even count this is the upper of the two middle values: with eight blocks, index 4, the
  // fifth smallest.
  return found[found.size() / 2];
}

// What measure_tone found in one source: the peak in dB of full scale, and the median frequency in
// Hz.
struct ToneMeasure {
  double peak_db;
  double frequency;
};

// Sound travels from paplay into the feed sink, through its monitor to the mic source, then
// through the worker to vcable and optionally hp, whose monitors are recorded. A daemon for each
// test lets a test unload modules without disturbing the next one.
class VoiceRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<quenda::testing::TestSoundServer>(
        std::vector<std::pair<std::string, std::string>>{{"hp", "Headphones"},
                                                         {"feed", "MicrophoneFeed"}});
    // The address is known once the server exists, and it has to be in the environment before a
    // test body creates its worker.
    setenv("PULSE_SERVER", server_->server().c_str(), 1);
    folder_ = quenda::testing::make_private_folder("quenda-voice-route");
    ASSERT_EQ(pactl({"load-module", "module-null-sink", "sink_name=vcable", "rate=48000",
                     "sink_properties='device.description=\"CABLE Input (VB-Audio Virtual "
                     "Cable)\"'"}),
              0);
    // The sink must already be loaded, because this source takes vcable.monitor as its master.
    ASSERT_EQ(pactl({"load-module", "module-remap-source", "master=vcable.monitor",
                     "source_name=vcable_out",
                     "source_properties='device.description=\"CABLE Output (VB-Audio Virtual "
                     "Cable)\"'"}),
              0);
    // Remapping the feed's monitor gives it the name mic, so the worker can open it as a
    // microphone while paplay supplies its sound.
    ASSERT_EQ(pactl({"load-module", "module-remap-source", "master=feed.monitor", "source_name=mic",
                     "source_properties=device.description=Mic"}),
              0);
    tone_ = folder_ / "tone.wav";
    // Eight seconds of tone outlast the 4 s recording, so the sound cannot run out while it is
    // being measured.
    ASSERT_EQ(std::system(("sox -n -r 48000 -c 1 -b 16 " + tone_.string() +
                           " synth 8 sine 440 vol " + std::to_string(kToneAmplitude))
                              .c_str()),
              0);
  }
  // GoogleTest runs this even after a failed assertion in SetUp. The daemon goes before the
  // folder, and the error_code overload keeps a failed removal from throwing.
  void TearDown() override {
    unsetenv("PULSE_SERVER");
    server_.reset();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  int pactl(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "pactl");
    return server_->run(arguments);
  }

  // Unloads the one module whose arguments contain `part`.
  int unload(const std::string& part) {
    // The first tab-separated column of the listing is the module's index. The text must match a
    // single line: "sink_name=vcable" finds the null sink but not the remapped source, whose
    // arguments say "master=vcable.monitor". It is placed in single quotes, so it must not contain
    // one.
    return server_->run(
        {"sh", "-c",
         "pactl unload-module $(pactl list short modules | grep '" + part + "' | cut -f1)"});
  }

  // The caller owns the returned process and has to end it, as measure_tone does with its
  // recorders and its player.
  pid_t start_client(const std::vector<std::string>& argv) {
    return quenda::testing::spawn(
        argv, quenda::testing::environment_with({{"PULSE_SERVER", server_->server()}}));
  }

  // Plays the tone into the microphone's feed while recording each monitor source for 4 s.
  std::vector<ToneMeasure> measure_tone(const std::vector<std::string>& sources) {
    std::vector<pid_t> recorders;
    // Recorders start before the player, and each writes to a file named after its source, so the
    // names must differ.
    for (const auto& source : sources)
      recorders.push_back(start_client(
          {"parec", "--device=" + source, "--latency-msec=20", "--channels=1", "--rate=48000",
           "--format=s16le", "--file-format=wav", (folder_ / (source + ".wav")).string()}));
    pid_t player = start_client({"paplay", "--device=feed", tone_.string()});
    std::this_thread::sleep_for(4s);
    for (pid_t recorder : recorders) {
      // An interrupt lets parec end and close its WAV file. Waiting for the exit means the file is
      // complete before middle_of reads it.
      kill(recorder, SIGINT);
      quenda::testing::wait_for(recorder);
    }
    // About half of the tone is still unplayed at this point, so the player has to be stopped.
    quenda::testing::stop(player);
    std::vector<ToneMeasure> measures;
    for (const auto& source : sources) {
      const std::vector<float> samples = middle_of(folder_ / (source + ".wav"));
      // The floor keeps the logarithm finite: a silent or empty recording measures 20 *
      // log10(1e-6) = -120 dB rather than minus infinity.
      float peak = 1e-6f;
      for (float sample : samples)
        peak = std::max(peak, std::fabs(sample));
      measures.push_back({20.0 * std::log10(peak), median_frequency(samples)});
    }
    return measures;
  }

  std::unique_ptr<quenda::testing::TestSoundServer> server_;
  fs::path folder_;
  fs::path tone_;
};

// Every stage of the chain off: what reaches the cable is the microphone's own sound.
const std::string kPlainConfig =
    R"("inputDevice":"mic","outputDevice":"vcable","denoiser":"off","highPass":false,)"
    R"("expander":false,"compressor":false,"deEsser":false,"eq":false,"callEqOn":false)";

// The comma after the number keeps ids such as 10 or 12 from matching.
std::string started_reply(Child& worker) {
  return line_where(worker, [](const std::string& line) { return has(line, "\"id\":1,"); });
}

// A null sink that was idle takes up to two seconds to follow a stream's low latency: the
// measures wait until the pipeline has run steadily for a while.
bool settled(Child& worker) {
  // Lines without a frame count stop at the regex, before stoi could meet an empty match. A count
  // of 299 keeps waiting and 300 ends the wait.
  return !line_where(worker, [](const std::string& line) {
            std::smatch found;
            return std::regex_search(line, found, std::regex(R"("frames":([0-9]+))")) &&
                   std::stoi(found[1]) >= 300;
          }).empty();
}

TEST_F(VoiceRoute, TheToneReachesTheCableUnchangedAndTheMonitorAtItsVolume) {
  Child worker({});
  worker.write(R"({"op":"start","id":1,"config":{)" + kPlainConfig +
               R"(,"monitor":true,"monitorDevice":"hp","monitorVolume":50}})"
               "\n");
  const std::string reply = started_reply(worker);
  ASSERT_TRUE(has(reply, R"("outcome":"started")")) << reply;
  ASSERT_TRUE(settled(worker));
  const auto measures = measure_tone({"vcable.monitor", "hp.monitor"});
  EXPECT_NEAR(measures[0].frequency, 440.0, 5.0);
  EXPECT_NEAR(measures[0].peak_db, -12.0, 1.0);
  EXPECT_NEAR(measures[1].frequency, 440.0, 5.0);
  // A volume of 50 halves the amplitude, which is 20 * log10(0.5) = -6.02 dB, so the headphones
  // should peak near -18 dB.
  EXPECT_NEAR(measures[1].peak_db, -12.0 + 20.0 * std::log10(0.5), 1.0);
  const std::string meters =
      line_where(worker, [](const std::string& line) { return has(line, R"("event":"meters")"); });
  EXPECT_TRUE(has(meters, R"("monitor":true)")) << meters;
  EXPECT_TRUE(has(meters, R"("algorithmDelayMs":30.0)")) << meters;
  EXPECT_EQ(worker.finish(), 0);
}

TEST_F(VoiceRoute, UnloadingTheCableIsAFaultOfTheVirtualCable) {
  Child worker({});
  worker.write(R"({"op":"start","id":1,"config":{)" + kPlainConfig + "}}\n");
  ASSERT_TRUE(has(started_reply(worker), R"("outcome":"started")"));
  ASSERT_EQ(unload("sink_name=vcable"), 0);
  const std::string fault =
      line_where(worker, [](const std::string& line) { return has(line, R"("state":"fault")"); });
  // The prefix names the failing side; the text after it is left open.
  EXPECT_TRUE(has(fault, R"("message":"Virtual cable: )")) << fault;
  EXPECT_EQ(worker.finish(), 0);
}

TEST_F(VoiceRoute, UnloadingTheMicrophoneIsAFaultOfTheMicrophone) {
  Child worker({});
  worker.write(R"({"op":"start","id":1,"config":{)" + kPlainConfig + "}}\n");
  ASSERT_TRUE(has(started_reply(worker), R"("outcome":"started")"));
  // This removes the remapped source while the feed and the cable stay loaded, so the fault has to
  // be put down to the input side.
  ASSERT_EQ(unload("source_name=mic"), 0);
  const std::string fault =
      line_where(worker, [](const std::string& line) { return has(line, R"("state":"fault")"); });
  EXPECT_TRUE(has(fault, R"("message":"Microphone: )")) << fault;
  EXPECT_EQ(worker.finish(), 0);
}

TEST_F(VoiceRoute, MonitoringTurnedOnLaterIsParkedThenLive) {
  Child worker({});
  worker.write(R"({"op":"start","id":1,"config":{)" + kPlainConfig + "}}\n");
  ASSERT_TRUE(has(started_reply(worker), R"("outcome":"started")"));
  worker.write(R"({"op":"configure","id":2,"config":{)" + kPlainConfig +
               R"(,"monitor":true,"monitorDevice":"hp"}})"
               "\n");
  const std::string reply =
      line_where(worker, [](const std::string& line) { return has(line, R"("id":2,)"); });
  EXPECT_TRUE(has(reply, R"("outcome":"live")")) << reply;
  // Leaving out the monitor fields turns monitoring off again, which the meters below confirm,
  // while the channel and mute changes are accepted without a rebuild.
  worker.write(R"({"op":"configure","id":3,"config":{)" + kPlainConfig +
               R"(,"inputChannel":1,"muted":true}})"
               "\n");
  const std::string live =
      line_where(worker, [](const std::string& line) { return has(line, R"("id":3,)"); });
  EXPECT_TRUE(has(live, R"("outcome":"live")")) << live;
  // Both texts must be in the same line, so meters that still report the monitor as on are passed
  // over.
  const std::string meters = line_where(worker, [](const std::string& line) {
    return has(line, R"("event":"meters")") && has(line, R"("monitor":false)");
  });
  EXPECT_FALSE(meters.empty());
  worker.write(
      R"({"op":"configure","id":4,"config":{"inputDevice":"mic","outputDevice":"vcable","denoiser":"off","inputChannel":2}})"
      "\n");
  // Channels count from zero: 1 was accepted above on this microphone, and 2 is refused. The
  // worker still exits normally afterwards.
  const std::string refused =
      line_where(worker, [](const std::string& line) { return has(line, R"("id":4,)"); });
  EXPECT_TRUE(has(refused, "The microphone does not have that channel")) << refused;
  EXPECT_EQ(worker.finish(), 0);
}

}  // namespace
}  // namespace voice
