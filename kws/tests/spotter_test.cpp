// The spotter program as the main program runs it: raw PCM in through a pipe, JSON lines out.
// Most cases run it over the stand-in library; one runs the real library with a missing or
// damaged model.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"

namespace {

namespace fs = std::filesystem;

// What one finished run left behind. `code` stays -1 when no exit code could be had, so it can't
// pass for the 0, 1 or 2 the tests expect.
struct SpotterRun {
  std::string output;
  std::string errors;
  int code = -1;
};

// Runs the spotter with the arguments, writes the input and closes it.
SpotterRun run_spotter(const std::vector<std::string>& arguments, const std::string& input) {
  quenda::platform::ProgramStart start;
  start.program = QUENDA_KWS;
  start.arguments = arguments;
  start.input = quenda::platform::StreamSetup::piped;
  start.output = quenda::platform::StreamSetup::piped;
  start.errors = quenda::platform::StreamSetup::piped;
  auto child = quenda::platform::real_process_launcher().start(start);
  if (!child) ADD_FAILURE() << child.error().text();
  SpotterRun run;
  // Errors are drained on a second thread while this one reads the output. Read one after the
  // other, a child that fills the unread pipe would block, and the other pipe would never reach
  // its end.
  std::thread errors([&] { run.errors = child->errors->read_to_end().value(); });
  if (!input.empty()) (void)child->input->write(input);
  // The child sees the end of its input only after this close, so it must come before reading the
  // output to its end.
  child->input->close();
  run.output = child->output->read_to_end().value();
  // The thread writes into `run` by reference, so it has to finish before `run` is returned.
  errors.join();
  auto status = child->process->wait();
  run.code = status && status->code ? *status->code : -1;
  return run;
}

// Packs samples as little-endian 16-bit PCM. The cast to unsigned keeps the shift free of sign
// bits: 31337 is 0x7a69 and gives the bytes 69 7a, and -32768 gives 00 80.
std::string pcm(const std::vector<std::int16_t>& samples) {
  std::string bytes;
  for (std::int16_t sample : samples) {
    const auto value = static_cast<std::uint16_t>(sample);
    bytes.push_back(static_cast<char>(value & 0xff));
    bytes.push_back(static_cast<char>(value >> 8));
  }
  return bytes;
}

// A final line feed adds no empty line, and trailing spaces stay, so an empty result text is
// compared as "result " with its space.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// Runs over the stand-in library, whose calls are logged to a file of this fixture.
class ShimSpotter : public ::testing::Test {
 protected:
  // The process id and test name keep tests running side by side out of each other's logs. The
  // variables are set in this process for the child to inherit. Counted from 0, tag 3 holds a
  // quote and a backslash, tag 4 is empty and tag 5 is "(null)".
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("kws-test-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    ::setenv("LD_LIBRARY_PATH", KWS_SHIM_DIR, 1);
    ::setenv("QUENDA_KWS_SHIM_LOG", (folder_ / "calls.log").c_str(), 1);
    ::setenv("QUENDA_KWS_SHIM_TAGS", "P0\nP1\nP2\na\"b\\c\n\n(null)", 1);
  }
  // Later tests in this process that start the spotter must get the real library again, so the
  // variables go as well as the folder.
  void TearDown() override {
    ::unsetenv("LD_LIBRARY_PATH");
    ::unsetenv("QUENDA_KWS_SHIM_LOG");
    ::unsetenv("QUENDA_KWS_SHIM_TAGS");
    fs::remove_all(folder_);
  }

  SpotterRun run(const std::string& input) {
    return run_spotter({"/models/kws", "/data/kw.txt", "0.3", "1.5"}, input);
  }
  // Read this after a run has ended, when the log is complete. A log that was never written gives
  // an empty list.
  std::vector<std::string> calls() {
    std::ifstream in(folder_ / "calls.log");
    std::stringstream text;
    text << in.rdbuf();
    return lines_of(text.str());
  }
  // The calls after creating the spotter and its stream, before destroying them.
  std::vector<std::string> block_calls() {
    auto all = calls();
    EXPECT_GE(all.size(), 4u);
    // EXPECT_GE records the failure but goes on, and with fewer than four lines the two iterators
    // below would cross. Exactly four lines give an empty list.
    if (all.size() < 4) return {};
    return {all.begin() + 2, all.end() - 2};
  }

  fs::path folder_;
};

// One block of quiet samples with the stand-in's marker for tag `index` in it.
std::vector<std::int16_t> marked_block(std::int16_t index) {
  // 1600 samples are 100 ms at 16000 Hz. The marker sits away from both ends, so the logged first
  // and last samples are still 0.
  std::vector<std::int16_t> block(1600, 0);
  block[100] = 31337;
  block[101] = index;
  return block;
}

TEST(Spotter, ThreeArgumentsGiveUsage) {
  const SpotterRun run = run_spotter({"a", "b", "c"}, "");
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(run.errors, "usage: quenda-kws <model-dir> <keywords-file> <threshold> <score>\n");
  EXPECT_EQ(run.output, "");
}

// Both kinds of failure must end alike: code 1, the same message and no ready line. The message is
// searched for, not compared whole, which leaves room for text the library itself prints.
TEST(Spotter, RealLibraryRefusesAMissingOrDamagedModel) {
  // A damaged model makes the library throw, where a missing one makes it return nothing.
  char pattern[] = "/tmp/quenda-kws-model-XXXXXX";
  const fs::path damaged = ::mkdtemp(pattern);
  for (const char* name : {"encoder-epoch-12-avg-2-chunk-16-left-64.int8.onnx",
                           "decoder-epoch-12-avg-2-chunk-16-left-64.int8.onnx",
                           "joiner-epoch-12-avg-2-chunk-16-left-64.int8.onnx", "tokens.txt"})
    std::ofstream(damaged / name) << "not a model " << std::string(4000, '\x17');
  std::ofstream(damaged / "kw.txt") << "x @x\n";
  for (const fs::path& model : {fs::path("/nonexistent"), damaged}) {
    const SpotterRun run =
        run_spotter({model.string(), (damaged / "kw.txt").string(), "0.3", "1.5"}, "");
    EXPECT_EQ(run.code, 1) << model;
    EXPECT_NE(run.errors.find("could not load the keyword model\n"), std::string::npos)
        << run.errors;
    EXPECT_EQ(run.output, "");
  }
  fs::remove_all(damaged);
}

TEST_F(ShimSpotter, InputClosedAtOnceGivesOnlyTheReadyLine) {
  const SpotterRun result = run("");
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.output, "{\"ready\":true}\n");
  const auto all = calls();
  ASSERT_EQ(all.size(), 4u);
  // The threshold passes through a float: 0.3 has no exact value there and prints as 0.300000012
  // with nine digits, while 1.5 is exact.
  EXPECT_EQ(all[0],
            "create rate=16000 dim=80"
            " encoder=/models/kws/encoder-epoch-12-avg-2-chunk-16-left-64.int8.onnx"
            " decoder=/models/kws/decoder-epoch-12-avg-2-chunk-16-left-64.int8.onnx"
            " joiner=/models/kws/joiner-epoch-12-avg-2-chunk-16-left-64.int8.onnx"
            " tokens=/models/kws/tokens.txt threads=1 provider=cpu debug=0 paths=4 blanks=1"
            " score=1.5 threshold=0.300000012 keywords=/data/kw.txt");
  EXPECT_EQ(all[1], "stream");
  EXPECT_EQ(all[2], "destroy-stream");
  EXPECT_EQ(all[3], "destroy-spotter");
}

TEST_F(ShimSpotter, NumbersAreReadLeniently) {
  (void)run_spotter({"/m", "/k", "0.25abc", "words"}, "");
  const auto all = calls();
  ASSERT_FALSE(all.empty());
  // "0.25abc" is read up to its first letter and "words" becomes 0. The space after 0.25 in the
  // search text rules out a longer number.
  EXPECT_NE(all[0].find(" score=0 threshold=0.25 "), std::string::npos) << all[0];
}

TEST_F(ShimSpotter, AMarkerGivesItsTagAndThenAReset) {
  const SpotterRun result = run(pcm(marked_block(2)));
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.output, "{\"ready\":true}\n{\"keyword\":\"P2\"}\n");
  // The reset comes while the result is still held; the result is destroyed last.
  EXPECT_EQ(block_calls(),
            (std::vector<std::string>{"accept rate=16000 n=1600 first=0 last=0", "decode",
                                      "result P2", "reset", "destroy-result"}));
}

TEST_F(ShimSpotter, QuotesAndBackslashesInATagAreEscaped) {
  const SpotterRun result = run(pcm(marked_block(3)));
  EXPECT_EQ(result.output, "{\"ready\":true}\n{\"keyword\":\"a\\\"b\\\\c\"}\n");
}

TEST_F(ShimSpotter, ResultsWithoutKeywordTextGiveNoLineAndNoReset) {
  auto input = pcm(marked_block(4));  // empty text
  input += pcm(marked_block(5));      // no text at all
  const SpotterRun result = run(input);
  EXPECT_EQ(result.output, "{\"ready\":true}\n");
  EXPECT_EQ(block_calls(), (std::vector<std::string>{"accept rate=16000 n=1600 first=0 last=0",
                                                     "decode", "result ", "destroy-result",
                                                     "accept rate=16000 n=1600 first=0 last=0",
                                                     "decode", "result (null)", "destroy-result"}));
}

TEST_F(ShimSpotter, BlocksAreFullUntilTheEndAndAnOddByteIsDropped) {
  // 1601 samples and one byte make 3203 bytes: a full block of 3200, a block of one sample, and
  // the odd byte, which appears in no block.
  std::string input = pcm(std::vector<std::int16_t>(1601, 0));
  input.push_back('\x7f');
  (void)run(input);
  const auto blocks = block_calls();
  // Without a keyword each block logs four calls (accept, decode, result, destroy-result), so two
  // blocks give eight and the second accept is at index 4.
  ASSERT_EQ(blocks.size(), 8u);
  EXPECT_EQ(blocks[0], "accept rate=16000 n=1600 first=0 last=0");
  EXPECT_EQ(blocks[4], "accept rate=16000 n=1 first=0 last=0");
}

TEST_F(ShimSpotter, FullScaleMapsToMinusOneAndJustBelowOne) {
  (void)run(pcm({-32768, 32767}));
  const auto blocks = block_calls();
  ASSERT_FALSE(blocks.empty());
  // Samples are divided by 32768: -32768 gives exactly -1, and 32767 gives 0.999969482 to nine
  // digits.
  EXPECT_EQ(blocks[0], "accept rate=16000 n=2 first=-1 last=0.999969482");
}

// Real speech needs a keyword model, which no registry here holds.
TEST(RealSpotter, HearsASpokenPhrase) {
  const char* model = std::getenv("QUENDA_KWS_MODEL_DIR");
  if (!model) GTEST_SKIP() << "QUENDA_KWS_MODEL_DIR names no keyword model folder";
  const fs::path folder = fs::temp_directory_path() / ("kws-real-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  // A phrase the published English model's test keywords hold, in its token form.
  std::ofstream(folder / "kw.txt") << "\xe2\x96\x81LIGHT \xe2\x96\x81UP :1.5 #0.25 @P0\n";
  const std::string wav = (folder / "speech.raw").string();
  const std::string make = "espeak-ng -s 140 -w '" + (folder / "s.wav").string() +
                           "' 'light up. light up.' && sox '" + (folder / "s.wav").string() +
                           "' -r 16000 -c 1 -b 16 -e signed -t raw '" + wav + "'";
  // Needs espeak-ng and sox on the machine. sox turns the speech into headerless 16000 Hz mono
  // 16-bit samples, the form the spotter reads.
  ASSERT_EQ(std::system(make.c_str()), 0);
  std::ifstream in(wav, std::ios::binary);
  std::string speech((std::istreambuf_iterator<char>(in)), {});
  // 32000 zero bytes are 16000 samples, one second of silence, so that the decoder has input left
  // after the last word.
  speech += std::string(32000, '\0');
  const SpotterRun run = run_spotter({model, (folder / "kw.txt").string(), "0.25", "1.5"}, speech);
  fs::remove_all(folder);
  EXPECT_EQ(run.code, 0);
  // The phrase is spoken twice, so one report or two both pass.
  EXPECT_NE(run.output.find("{\"keyword\":\"P0\"}"), std::string::npos) << run.output;
}

}  // namespace
