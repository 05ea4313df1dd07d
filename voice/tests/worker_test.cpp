/*
 * Runs the voice worker as a child process, writes JSON requests to its input one per line, and
 * checks the replies and events it prints. A reply carries the id of its request, while events
 * such as state and meters carry none and may come in between, so some tests read strictly line by
 * line and others search for the line they need. The protocol tests need no particular devices,
 * the simulated ones depend on a slow headphone opening, and the last group shares one PulseAudio
 * daemon. The speech and self tests instead start the worker with a command-line switch and read a
 * single result line. Tests end with finish, which closes the input and gives the exit status.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "common/json/parse.hpp"
#include "common/json/write.hpp"
#include "platform/testing/test_services.hpp"
#include "voice/tests/fixtures.hpp"
#include "voice/tests/worker_child.hpp"

namespace voice {
namespace {

namespace fs = std::filesystem;
namespace json = quenda::json;

TEST(WorkerProtocol, StopWritesTheDisabledStateThenItsReplyAndTheEndOfInputExits) {
  Child worker({});
  worker.write("{\"op\":\"stop\",\"id\":7}\n");
  const auto state = worker.value();
  ASSERT_TRUE(state.is_object());
  std::vector<std::string> keys;
  // Comparing the keys in the order they were written checks the alphabetical order as well as the
  // set of fields.
  for (const auto& member : state.as_object())
    keys.push_back(member.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"config", "event", "message", "state"}));
  EXPECT_EQ(compact(state.find("state")), "\"disabled\"");
  EXPECT_EQ(compact(state.find("message")), "\"\"");
  const auto& config = state.find("config")->as_object();
  // The count is fixed on purpose: adding or removing a config field fails here until the number
  // is updated.
  EXPECT_EQ(config.size(), 31u);
  std::string previous;
  for (const auto& member : config) {
    // A strict comparison with the previous key proves sorted order and rules out duplicates. The
    // empty starting string sorts before a first key of any length.
    EXPECT_LT(previous, member.key);
    previous = member.key;
  }
  // Floats are written widened: the f32 default 0.0 as a float, not an integer.
  EXPECT_EQ(compact(config.find("gateDb")), "-55.0");
  // The reply must repeat exactly the config that the state event before it carried.
  EXPECT_EQ(worker.line(),
            "{\"id\":7,\"ok\":true,\"result\":{\"config\":" + compact(state.find("config")) + "}}");
  EXPECT_EQ(worker.finish(), 0);
}

TEST(WorkerProtocol, MalformedLinesAreSkippedAndOtherValuesAreUnknownOperations) {
  Child worker({});
  // "x" is not JSON and the blank line holds nothing, so neither is answered. 42 is valid JSON
  // even with the carriage return, but has no operation. The last request has no newline and must
  // still be handled when the input ends.
  worker.write("x\n42\r\n\n{\"op\":1,\"id\":[1,{\"a\":2}]}\n{\"op\":\"dance\"}");
  std::vector<std::string> lines;
  EXPECT_EQ(worker.finish(&lines), 0);
  // The id is echoed as it came, whatever its JSON type, and is null where the request had none.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       R"({"error":"Unknown voice worker operation","id":null,"ok":false})",
                       R"({"error":"Unknown voice worker operation","id":[1,{"a":2}],"ok":false})",
                       R"({"error":"Unknown voice worker operation","id":null,"ok":false})"}));
}

TEST(WorkerProtocol, ALineThatIsNotUtf8EndsTheInput) {
  Child worker({});
  // The byte 0xff cannot occur in UTF-8. The request after it is well formed but gets no answer,
  // because reading stops at the bad line, and the exit status is still 0.
  worker.write("{\"op\":\"x\",\"id\":1}\n\xff\xfe\n{\"op\":\"x\",\"id\":2}\n");
  std::vector<std::string> lines;
  EXPECT_EQ(worker.finish(&lines), 0);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\"id\":1"), std::string::npos);
}

TEST(WorkerProtocol, ConfigureBeforeStartIsSavedAndStartWithoutConfigIsATypeError) {
  Child worker({});
  worker.write(R"({"op":"configure","id":1,"config":{"denoiser":"off","inputChannel":99}})"
               "\n");
  // Even with nothing running, configure writes a state event before its reply, so the two are
  // read in that order.
  const auto state = worker.value();
  EXPECT_EQ(compact(state.find("state")), "\"disabled\"");
  const auto reply = worker.value();
  EXPECT_EQ(compact(reply.find("ok")), "true");
  const auto* result = reply.find("result");
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(compact(result->find("outcome")), "\"saved\"");
  EXPECT_EQ(compact(result->find("config")->find("denoiser")), "\"off\"");
  // The saved config is the sanitized one, and the stop after it reports it.
  EXPECT_EQ(compact(result->find("config")), compact(state.find("config")));

  // A missing config is treated as null and refused, not replaced by the one just saved.
  worker.write(R"({"op":"start","id":2})"
               "\n");
  EXPECT_EQ(worker.line(),
            R"({"error":"invalid type: null, expected struct Config","id":2,"ok":false})");
  worker.write(R"({"op":"configure","id":3,"config":5})"
               "\n");
  // For a config of the wrong type the test fixes the refusal and the id, not the wording.
  const auto refused = worker.value();
  EXPECT_EQ(compact(refused.find("ok")), "false");
  EXPECT_EQ(compact(refused.find("id")), "3");
  worker.write(R"({"op":"stop","id":4})"
               "\n");
  const auto stopped = worker.value();
  // The stop still reports the config saved by request 1, so the two refused requests changed
  // nothing.
  EXPECT_EQ(compact(stopped.find("config")), compact(state.find("config")));
  // This takes the stop's own reply, which follows its state event.
  worker.line();
  EXPECT_EQ(worker.finish(), 0);
}

TEST(WorkerProtocol, StartNamesTheFirstDeviceToChoose) {
  Child worker({});
  worker.write(R"({"op":"start","id":"s","config":{}})"
               "\n");
  // Both devices are missing here, and the microphone is the one reported.
  EXPECT_EQ(worker.line(), R"({"error":"Choose a microphone device first","id":"s","ok":false})");
  worker.write(R"({"op":"start","id":"t","config":{"inputDevice":"no-such-source"}})"
               "\n");
  // The output is still not chosen, yet the unknown microphone is reported: the input is checked
  // completely before the output is looked at.
  EXPECT_EQ(
      worker.line(),
      R"({"error":"The selected microphone is disconnected or unavailable","id":"t","ok":false})");
  EXPECT_EQ(worker.finish(), 0);
}

TEST(WorkerProtocol, AProbeIsAnsweredWithBothDeviceLists) {
  Child worker({});
  worker.write(R"({"op":"probe","id":{"n":1}})"
               "\n");
  const auto reply = worker.value();
  EXPECT_EQ(compact(reply.find("id")), R"({"n":1})");
  EXPECT_EQ(compact(reply.find("ok")), "true");
  const auto* result = reply.find("result");
  ASSERT_NE(result, nullptr);
  // The contents depend on the machine running the test, so just the types are checked.
  EXPECT_TRUE(result->find("inputs")->is_array());
  EXPECT_TRUE(result->find("outputs")->is_array());
  EXPECT_EQ(worker.finish(), 0);
}

TEST(WorkerProtocol, AProbeWithNoReachableSoundServerEndsWithTheEnumerationError) {
  const char* before = getenv("PULSE_SERVER");
  // The value is copied because the setenv below may invalidate the pointer from getenv.
  // Afterwards the pointer serves only to tell whether the variable was set.
  const std::string kept = before ? before : "";
  setenv("PULSE_SERVER", "unix:/nonexistent/pulse/native", 1);
  // The child has to start while the variable holds the unreachable address. It keeps its own copy
  // of the environment, so the old value can be restored straight away.
  Child worker({});
  if (before) {
    setenv("PULSE_SERVER", kept.c_str(), 1);
  } else {
    // A variable that was not set before is removed rather than left empty, so later tests see the
    // same environment.
    unsetenv("PULSE_SERVER");
  }
  worker.write(R"({"op":"probe","id":2})"
               "\n");
  EXPECT_EQ(worker.line(),
            R"({"error":"Could not list the audio devices: the sound server cannot be reached",)"
            R"("id":2,"ok":false})");
  EXPECT_EQ(worker.finish(), 0);
}

// On the simulated sound system, where the headphones take 500 ms to open.
class SimulatedWorker : public ::testing::Test {
 protected:
  // Brings the worker to the started state with id 1, so the tests number their own requests from
  // 2. The ASSERT requires a function that returns void.
  void start() {
    worker_.write(
        R"({"op":"start","id":1,"config":{"inputDevice":"mic","outputDevice":"vcable","denoiser":"off"}})"
        "\n");
    ASSERT_TRUE(has(reply_to(1), R"("outcome":"started")"));
  }
  // The reply to `id`, noting every other request answered on the way.
  std::string reply_to(int id) {
    // The closing comma keeps 1 from matching 10. It is there because the keys are sorted and "ok"
    // follows "id" in a reply.
    const std::string wanted = R"("id":)" + std::to_string(id) + ",";
    return line_where(worker_, [&](const std::string& line) {
      // Replies are recognised by their "ok" field, so state and meter events on the way are not
      // recorded.
      if (has(line, R"("ok":)") && !has(line, wanted)) answered_.push_back(line);
      return has(line, wanted);
    });
  }
  // Returns a complete line with its newline, so a test can append more requests and send them in
  // one write.
  std::string configure_monitor(int id) {
    return R"({"op":"configure","id":)" + std::to_string(id) +
           R"(,"config":{"inputDevice":"mic","outputDevice":"vcable","denoiser":"off","monitor":true,"monitorDevice":"hp"}})"
           "\n";
  }
  Child worker_{{}, QUENDA_VOICE_SIMULATED};
  // Replies that reply_to passed over, kept so that a test can show that a request had not yet
  // been answered.
  std::vector<std::string> answered_;
};

TEST_F(SimulatedWorker, StopCancelsAMonitorStillOpeningAndAnswersItFirst) {
  start();
  // The three requests go out together, so the start and the probe arrive well within the 500 ms
  // the headphones need to open.
  worker_.write(configure_monitor(2) + R"({"op":"start","id":3})"
                                       "\n"
                                       R"({"op":"probe","id":4})"
                                       "\n");
  // The missing config is not what is reported: the pending monitor is checked first.
  EXPECT_EQ(reply_to(3), R"({"error":"The monitoring device is still opening","id":3,"ok":false})");
  // A probe is answered while the monitor is still opening, so the wait does not block the
  // worker's other requests.
  EXPECT_TRUE(has(reply_to(4), R"("ok":true)"));
  worker_.write(R"({"op":"stop","id":5})"
                "\n");
  std::vector<std::string> lines;
  line_where(worker_, [&](const std::string& line) {
    // Meters arrive at their own pace and would make the number of lines unpredictable, so they
    // are left out.
    if (!has(line, R"("event":"meters")")) lines.push_back(line);
    return has(line, R"("id":5,)");
  });
  // An early answer to request 2 would have been collected while waiting for 3 and 4. The message
  // is evaluated on failure alone, so front() is not called on an empty vector.
  EXPECT_TRUE(answered_.empty()) << answered_.front();
  ASSERT_EQ(lines.size(), 3u);
  // The cancelled configure is answered first, then the disabled state is written, and the reply
  // to the stop closes the sequence.
  EXPECT_EQ(lines[0],
            R"({"error":"Monitoring cancelled because Voice Studio stopped","id":2,"ok":false})");
  EXPECT_TRUE(has(lines[1], R"("state":"disabled")"));
  EXPECT_TRUE(has(lines[2], R"("ok":true)"));
  EXPECT_EQ(worker_.finish(), 0);
}

TEST_F(SimulatedWorker, AMonitorThatOpensMakesTheParkedConfigureLive) {
  start();
  worker_.write(configure_monitor(2));
  std::string state;
  const std::string reply = line_where(worker_, [&](const std::string& line) {
    // Later state events overwrite earlier ones, so what remains is the last state written before
    // the reply.
    if (has(line, R"("event":"state")")) state = line;
    return has(line, R"("id":2,)");
  });
  EXPECT_TRUE(has(reply, R"("outcome":"live")")) << reply;
  EXPECT_TRUE(has(reply, R"("monitor":true)"));
  EXPECT_TRUE(has(state, R"("state":"active")"));
  // The reply announces the monitor; this waits for the meters to show it as well.
  const std::string meters =
      line_where(worker_, [](const std::string& line) { return has(line, R"("monitor":true)"); });
  EXPECT_TRUE(has(meters, R"("event":"meters")"));
  EXPECT_EQ(worker_.finish(), 0);
}

TEST_F(SimulatedWorker, ConfigureIsLiveOnTheSameDevicesAndRebuiltOnAnother) {
  start();
  // The text stops inside the config object, so each request adds its remaining fields, both
  // closing braces and the id. Putting the id last also shows that the order of keys does not
  // matter.
  const std::string base =
      R"({"op":"configure","config":{"outputDevice":"vcable","denoiser":"off",)";
  worker_.write(base + R"("inputDevice":"mic","muted":true},"id":2})"
                       "\n");
  EXPECT_TRUE(has(reply_to(2), R"("outcome":"live")"));
  worker_.write(base + R"("inputDevice":"mic","inputChannel":1},"id":3})"
                       "\n");
  // Channel 1 does not exist on this simulated microphone, although the same channel is accepted
  // on mic2 below.
  EXPECT_EQ(reply_to(3),
            R"({"error":"The microphone does not have that channel","id":3,"ok":false})");
  worker_.write(base + R"("inputDevice":"mic2","inputChannel":1},"id":4})"
                       "\n");
  // Changing the input device cannot be done on the running streams, so the outcome is a rebuild
  // and the reply carries the new device.
  const std::string rebuilt = reply_to(4);
  EXPECT_TRUE(has(rebuilt, R"("outcome":"rebuilt")")) << rebuilt;
  EXPECT_TRUE(has(rebuilt, R"("inputDevice":"mic2")"));
  EXPECT_EQ(worker_.finish(), 0);
}

TEST(WorkerProtocol, TheEndOfInputEndsTheWorkerAtOnce) {
  Child worker({});
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::string> lines;
  EXPECT_EQ(worker.finish(&lines), 0);
  EXPECT_TRUE(lines.empty());
  // The limit is generous so that a loaded machine passes; it is there to catch a worker that
  // hangs instead of leaving.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// A WAV header with these fields and `data_bytes` claimed, followed by `written` bytes of zeros.
void write_wav_header(const fs::path& path, std::uint16_t tag, std::uint16_t channels,
                      std::uint32_t rate, std::uint16_t bits, std::uint32_t data_bytes,
                      std::uint32_t written) {
  std::ofstream file(path, std::ios::binary);
  // The bytes are written in the host's order, which gives the little-endian fields of a WAV file
  // on a little-endian machine.
  auto put32 = [&](std::uint32_t v) { file.write(reinterpret_cast<const char*>(&v), 4); };
  auto put16 = [&](std::uint16_t v) { file.write(reinterpret_cast<const char*>(&v), 2); };
  file.write("RIFF", 4);
  // The RIFF size counts what follows it: 4 bytes for "WAVE", 24 for the format chunk and 8 for
  // the data chunk's header make 36, plus the data.
  put32(36 + data_bytes);
  file.write("WAVEfmt ", 8);
  put32(16);
  put16(tag);
  put16(channels);
  put32(rate);
  // Bytes per second: 48000 * 1 * 16 / 8 = 96000 for the accepted format. The next field is the
  // size of one sample across the channels, here 2.
  put32(rate * channels * bits / 8);
  put16(std::uint16_t(channels * bits / 8));
  put16(bits);
  file.write("data", 4);
  // The claimed size is written as given and may exceed what follows, which is how a case gets a
  // file that ends early.
  put32(data_bytes);
  file << std::string(written, '\0');
}

// A refusal is reported in the printed line, not in the exit status, which is expected to be 0
// either way. A wrong number of lines is returned as text like "<2 lines>", so the caller's
// comparison fails with a readable message.
std::string speech_test_line(const fs::path& wav) {
  Child check({"--speech-test", wav.string()});
  std::vector<std::string> lines;
  EXPECT_EQ(check.finish(&lines), 0);
  return lines.size() == 1 ? lines[0] : "<" + std::to_string(lines.size()) + " lines>";
}

// The error is inserted without escaping, so it must not contain quotes or backslashes.
std::string refusal(const std::string& error) {
  return R"({"error":")" + error + R"(","id":1,"ok":false})";
}

TEST(SpeechTest, RefusesFixturesThatAreNotOneMinuteOf48kHzMono16Bit) {
  fixtures::TempFolder folder;
  const std::string wrong_format = "Speech fixture must be 48 kHz mono 16-bit PCM";
  struct Case {
    const char* name;
    std::uint16_t tag, channels;
    std::uint32_t rate;
    std::uint16_t bits;
    std::uint32_t data_bytes, written;
    std::string expected;
  };
  // One minute at 48 kHz is 2,880,000 samples of two bytes. One sample more is refused for its
  // length, while exactly that many passes the check and then fails for lack of data. Three bytes
  // cannot be whole 16-bit samples. The silent case is a valid tenth of a second (9600 bytes), so
  // it gets as far as the first engine.
  const std::vector<Case> cases = {
      {"44k", 1, 1, 44100, 16, 960, 960, wrong_format},
      {"stereo", 1, 2, 48000, 16, 960, 960, wrong_format},
      {"float", 3, 1, 48000, 32, 960, 960, wrong_format},
      {"8bit", 1, 1, 48000, 8, 960, 960, wrong_format},
      // The length is checked from the header, before any sample is read.
      {"long", 1, 1, 48000, 16, 2 * 2'880'001, 0, "Speech fixture must be at most one minute"},
      {"minute", 1, 1, 48000, 16, 2 * 2'880'000, 0, "The WAV file ends early"},
      {"empty", 1, 1, 48000, 16, 0, 0, "Speech fixture is empty"},
      {"odd", 1, 1, 48000, 16, 3, 3, "Could not read speech fixture: Invalid data chunk length"},
      {"silence", 1, 1, 48000, 16, 9600, 9600,
       "off suppressed the entire speech fixture (-120.0 dBFS)"},
  };
  for (const auto& c : cases) {
    // Each case has its own name and so its own file, and the name is also shown when an
    // expectation fails.
    const fs::path wav = folder.path / (std::string(c.name) + ".wav");
    write_wav_header(wav, c.tag, c.channels, c.rate, c.bits, c.data_bytes, c.written);
    EXPECT_EQ(speech_test_line(wav), refusal(c.expected)) << c.name;
  }
  { std::ofstream(folder.path / "text.wav") << "not a wave file at all"; }
  // The temporary stream above is destroyed at the end of its statement, so the text is on disk
  // before the child opens it.
  EXPECT_EQ(speech_test_line(folder.path / "text.wav"),
            refusal("Could not read speech fixture: No RIFF tag found"));
  EXPECT_EQ(speech_test_line(folder.path / "missing.wav"),
            refusal("Could not read speech fixture: No such file or directory"));
}

TEST(SpeechTest, SpeechPassesThroughEveryEngineInOrder) {
  fixtures::TempFolder folder;
  const auto speech = fixtures::speech(folder.path);
  // Without speech samples the expectations below would mean nothing, so the test stops here.
  ASSERT_FALSE(speech.empty());
  fixtures::write_wav(folder.path / "speech.wav", speech);
  auto parsed = json::parse(speech_test_line(folder.path / "speech.wav"));
  ASSERT_TRUE(parsed.ok());
  ASSERT_EQ(compact(parsed->find("ok")), "true") << compact(parsed->find("error"));
  const auto* result = parsed->find("result");
  EXPECT_EQ(compact(result->find("liveMicrophoneRouteVerified")), "false");
  EXPECT_EQ(compact(result->find("fixture")),
            R"("local synthesized speech; no microphone captured")");
  const double input_db = result->find("inputRmsDb")->as_number().to_double();
  // The worker's input level is compared with one computed here from the same samples; 0.1 dB
  // leaves room for the conversion to 16 bits and for rounding.
  EXPECT_NEAR(input_db, fixtures::rms_db(speech), 0.1);
  const auto& backends = result->find("backends")->as_array();
  ASSERT_EQ(backends.size(), 3u);
  // The names include their quotes because compact gives JSON text. The order matters, since
  // results are matched by index.
  const char* engines[] = {"\"off\"", "\"rnnoise\"", "\"deepfilternet3\""};
  for (std::size_t n = 0; n < 3; ++n) {
    EXPECT_EQ(compact(backends[n].find("engine")), engines[n]);
    // An engine must give back as much sound as it received: 96000 samples, for example, must be
    // reported as 2 seconds.
    EXPECT_NEAR(backends[n].find("audioSeconds")->as_number().to_double(),
                double(speech.size()) / 48000.0, 1e-9);
    // The peak must stay at or below -1 dB, with a tiny allowance for rounding. The lower bound on
    // the level shows that the engine did not silence the speech, as silence is reported as -120
    // dB.
    EXPECT_LE(backends[n].find("peakDb")->as_number().to_double(), -1.0 + 1e-6);
    EXPECT_GE(backends[n].find("rmsDb")->as_number().to_double(), -70.0);
  }
}

TEST(SelfTest, EveryEngineRunsThreeSecondsBelowMinusOneDb) {
  // Anywhere on the command line, unless the speech test comes first.
  Child check({"--verbose", "--self-test"});
  // The single result line is read before finish collects the exit status.
  const auto line = check.value();
  EXPECT_EQ(check.finish(), 0);
  ASSERT_EQ(compact(line.find("ok")), "true") << compact(line.find("error"));
  EXPECT_EQ(compact(line.find("id")), "1");
  const auto* result = line.find("result");
  const auto& backends = result->find("backends")->as_array();
  ASSERT_EQ(backends.size(), 3u);
  for (const auto& backend : backends) {
    EXPECT_EQ(compact(backend.find("audioSeconds")), "3");
    EXPECT_LE(backend.find("peakDb")->as_number().to_double(), -1.0 + 1e-6);
    // Loading time depends on the machine, so the test asks no more than that it is not negative.
    EXPECT_GE(backend.find("loadSeconds")->as_number().to_double(), 0.0);
  }
  // The chain's own gain stages leave the 0.128 peak of the signal near -18 dB.
  EXPECT_NEAR(backends[0].find("peakDb")->as_number().to_double(), -18.0, 3.0);
  EXPECT_TRUE(result->find("devices")->find("inputs")->is_array());
}

// The worker against a PulseAudio daemon of our own: a microphone, the cable and headphones.
class WorkerDevices : public ::testing::Test {
 protected:
  // The daemon is started once for the suite and shared, so a test has to leave its devices and
  // its running state as it found them.
  static void SetUpTestSuite() {
    server_ = new quenda::testing::TestSoundServer(
        std::vector<std::pair<std::string, std::string>>{{"hp", "Headphones"}});
    // Set before a test creates its worker, so that the child connects to this daemon and not to
    // the user's.
    setenv("PULSE_SERVER", server_->server().c_str(), 1);
    ASSERT_EQ(
        server_->run({"pactl", "load-module", "module-null-sink", "sink_name=vcable", "rate=48000",
                      "sink_properties='device.description=\"CABLE Input (VB-Audio "
                      "Virtual Cable)\"'"}),
        0);
    ASSERT_EQ(server_->run({"pactl", "load-module", "module-null-source", "source_name=mic",
                            "rate=48000", "description=Mic"}),
              0);
    // Naming the default explicitly makes the isDefault field in the probe's answer predictable.
    ASSERT_EQ(server_->run({"pactl", "set-default-source", "mic"}), 0);
  }
  static void TearDownTestSuite() {
    unsetenv("PULSE_SERVER");
    // The pointer owns the daemon, so deleting it here ends its use after the last test of the
    // suite.
    delete server_;
    server_ = nullptr;
  }
  static quenda::testing::TestSoundServer* server_;
};
quenda::testing::TestSoundServer* WorkerDevices::server_ = nullptr;

TEST_F(WorkerDevices, TheProbeListsTheCableAndNoMonitors) {
  Child worker({});
  worker.write(R"({"op":"probe","id":1})"
               "\n");
  const auto reply = worker.value();
  const auto* result = reply.find("result");
  ASSERT_NE(result, nullptr) << compact(&reply);
  // The null sinks hp and vcable have monitor sources in PulseAudio, but the list holds just the
  // microphone.
  EXPECT_EQ(
      compact(result->find("inputs")),
      R"([{"channels":2,"id":"mic","isBridge":false,"isCable":false,"isDefault":true,"name":"Mic","sampleRate":48000}])");
  // The whole text is compared, so the order of the devices and of their fields is fixed too. The
  // cable is flagged as both a bridge and a cable, the headphones as neither.
  EXPECT_EQ(
      compact(result->find("outputs")),
      R"([{"channels":2,"id":"hp","isBridge":false,"isCable":false,"isDefault":true,"name":"Headphones","sampleRate":48000},)"
      R"j({"channels":2,"id":"vcable","isBridge":true,"isCable":true,"isDefault":false,)j"
      R"j("name":"CABLE Input (VB-Audio Virtual Cable)","sampleRate":48000}])j");
  EXPECT_EQ(worker.finish(), 0);
}

TEST_F(WorkerDevices, StartChecksTheDevicesInOrder) {
  struct Case {
    const char* config;
    const char* error;
  };
  // From the second row on, a config gets past the check before it and fails at a later one. In
  // the first, vcable is a sink and not an input. A monitor without a device gets the same message
  // as a missing output. The microphone has two channels, numbered 0 and 1, so 2 is out of range.
  const Case cases[] = {
      {R"({"inputDevice":"vcable"})", "The selected microphone is disconnected or unavailable"},
      {R"({"inputDevice":"mic"})", "Choose an output device first"},
      {R"({"inputDevice":"mic","outputDevice":"hp"})",
       "Voice output must be a virtual cable; speakers are only for monitoring"},
      {R"({"inputDevice":"mic","outputDevice":"vcable","monitor":true})",
       "Choose an output device first"},
      {R"({"inputDevice":"mic","outputDevice":"vcable","monitor":true,"monitorDevice":"vcable"})",
       "Choose headphones for monitoring, not a virtual bridge"},
      {R"({"inputDevice":"mic","outputDevice":"vcable","inputChannel":2})",
       "The microphone does not have the selected channel"},
  };
  // One worker takes the whole series: a refused start leaves it ready for the next, and writes
  // nothing but the reply.
  Child worker({});
  for (const auto& c : cases) {
    worker.write(std::string(R"({"op":"start","id":1,"config":)") + c.config + "}\n");
    EXPECT_EQ(worker.line(), refusal(c.error)) << c.config;
  }
  EXPECT_EQ(worker.finish(), 0);
}

TEST_F(WorkerDevices, AFifthProbeWhileFourArePendingIsRefused) {
  Child worker({});
  // A stopped daemon holds every probe until its connection deadline.
  ASSERT_EQ(kill(server_->pid(), SIGSTOP), 0);
  std::string probes;
  for (int id = 1; id <= 5; ++id)
    probes += R"({"op":"probe","id":)" + std::to_string(id) + "}\n";
  // Sent in one write while the daemon is stopped, so the first four are still pending when the
  // fifth is read.
  worker.write(probes);
  const std::string first = worker.line();
  // The daemon resumes before the reply is judged, so a mismatch does not leave it stopped for the
  // pending probes or the other tests.
  ASSERT_EQ(kill(server_->pid(), SIGCONT), 0);
  EXPECT_EQ(first, R"({"error":"Device refresh is already in progress","id":5,"ok":false})");
  // The four pending probes are answered, in no fixed order, as their threads finish.
  std::set<std::string> ids;
  for (int n = 0; n < 4; ++n)
    ids.insert(compact(worker.value().find("id")));
  // Four replies with four different ids mean that no probe was lost or answered twice.
  EXPECT_EQ(ids, (std::set<std::string>{"1", "2", "3", "4"}));
  EXPECT_EQ(worker.finish(), 0);
}

}  // namespace
}  // namespace voice
