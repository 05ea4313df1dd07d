// The standard-input reader over a real pipe, and the engine log's rotation.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "engine/tests/engine_harness.hpp"

namespace quenda::engine::testing {
namespace {

struct ReadResult {
  std::vector<std::string> requests;  // compact JSON of each posted request, then "EOF"
  std::vector<std::string> output;
};

ReadResult read_input(std::string_view bytes) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  std::thread writer([&] {
    EXPECT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fds[1]);
  });
  Channel channel;
  CapturedOutput out;
  read_requests(fds[0], channel, out.output());
  writer.join();
  close(fds[0]);
  ReadResult result;
  for (;;) {
    Msg message = channel.receive();
    if (message.kind == Msg::Kind::Eof) break;
    result.requests.push_back(json::to_compact(message.request));
  }
  result.requests.push_back("EOF");
  result.output = out.take();
  return result;
}

const std::string kInvalidRequest =
    R"({"event":"log","level":"warning","message":"invalid request"})";

TEST(InputReader, ByteOrderMarksCarriageReturnsAndBlankLines) {
  ReadResult read = read_input(
      "\xEF\xBB\xBF{\"op\":\"ping\",\"id\":1}\r\n"
      "\n   \t\n\xC2\xA0\n"
      "\xEF\xBB\xBF\xEF\xBB\xBF  [1,2]  \n"
      "{\"op\":\"ping\",\"id\":2}");
  EXPECT_EQ(read.requests, (std::vector<std::string>{R"({"id":1,"op":"ping"})", "[1,2]",
                                                     R"({"id":2,"op":"ping"})", "EOF"}));
  EXPECT_TRUE(read.output.empty());
}

TEST(InputReader, LinesThatAreNotJsonAreAnsweredWithAWarningOnly) {
  ReadResult read = read_input("not json\n{\"op\":\"ping\"} x\n\xEF\xBB\xBF\n{\"op\":\"ping\"}\n");
  EXPECT_EQ(read.requests, (std::vector<std::string>{R"({"op":"ping"})", "EOF"}));
  EXPECT_EQ(read.output,
            (std::vector<std::string>{kInvalidRequest, kInvalidRequest, kInvalidRequest}));
}

TEST(InputReader, ALineThatIsNotUtf8EndsTheInput) {
  ReadResult read =
      read_input("{\"op\":\"ping\",\"id\":1}\n\"\xff\"\n{\"op\":\"ping\",\"id\":2}\n");
  EXPECT_EQ(read.requests, (std::vector<std::string>{R"({"id":1,"op":"ping"})", "EOF"}));
  EXPECT_TRUE(read.output.empty());
}

// The best of five reads of one request line holding a string of `bytes` bytes.
double seconds_to_read_line_of(size_t bytes) {
  // Freed memory stays with the process, so that later runs measure the reading, not the
  // kernel handing out fresh pages.
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  std::string line = "[\"" + std::string(bytes, 'x') + "\"]\n";
  double best = 1e9;
  for (int run = 0; run < 5; ++run) {
    auto start = std::chrono::steady_clock::now();
    ReadResult read = read_input(line);
    best = std::min(
        best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    EXPECT_EQ(read.requests.size(), 2u);
  }
  return best;
}

// A line arrives in 64 KiB pieces; rescanning what came before for the line end made the time
// grow with the square of the length (32 times the line took some 150 times as long, 27 after the
// mend). The ratio of two sizes is compared, not a time, so that a loaded machine does not decide.
TEST(InputReader, ALongLineTakesTimeInProportionToItsLength) {
  double small = seconds_to_read_line_of(2 << 20);
  double large = seconds_to_read_line_of(64 << 20);
  EXPECT_LT(large, 80 * small) << "2 MiB: " << small << " s, 64 MiB: " << large << " s";
}

TEST(InputReader, LinesSplitAcrossReadsAndCarriageReturnsAtTheirEnd) {
  std::string first = "{\"op\":\"ping\",\"id\":\"" + std::string(100000, 'a') + "\"}\r\n";
  std::string second = "{\"op\":\"ping\",\"id\":2}\n";
  ReadResult read = read_input(first + second + first);
  ASSERT_EQ(read.requests.size(), 4u);
  EXPECT_EQ(read.requests[1], R"({"id":2,"op":"ping"})");
  EXPECT_EQ(read.requests[0], read.requests[2]);
  EXPECT_EQ(read.requests[0].size(), 100000u + 21);
  EXPECT_TRUE(read.output.empty());
}

TEST(InputReader, AReadErrorIsLoggedAndEndsTheInput) {
  std::filesystem::path folder = quenda::testing::make_private_folder("quenda-read-error");
  open_log(folder);
  // Reading a folder fails with EISDIR.
  int fd = open("/", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  Channel channel;
  CapturedOutput out;
  read_requests(fd, channel, out.output());
  close(fd);
  close_log();
  EXPECT_EQ(channel.receive().kind, Msg::Kind::Eof);
  std::ifstream log(folder / "engine.log");
  std::string text((std::istreambuf_iterator<char>(log)), {});
  EXPECT_EQ(text, "reading the requests failed: Is a directory\n");
  std::filesystem::remove_all(folder);
}

class EngineLog : public ::testing::Test {
 protected:
  EngineLog() : folder_(quenda::testing::make_private_folder("quenda-log")) {}
  ~EngineLog() override {
    close_log();
    std::filesystem::remove_all(folder_);
  }

  void write_file(const std::string& name, uintmax_t size) {
    std::ofstream(folder_ / name) << std::string(size, 'x');
  }
  std::uintmax_t size_of(const std::string& name) {
    return std::filesystem::file_size(folder_ / name);
  }

  std::filesystem::path folder_;
};

TEST_F(EngineLog, ALogOfExactlyTheLimitIsAppendedTo) {
  write_file("engine.log", kLogRotationBytes);
  open_log(folder_);
  log_line("next");
  EXPECT_EQ(size_of("engine.log"), kLogRotationBytes + 5);
  EXPECT_FALSE(std::filesystem::exists(folder_ / "engine.old.log"));
}

TEST_F(EngineLog, ALogOneByteOverTheLimitIsMovedAside) {
  write_file("engine.log", kLogRotationBytes + 1);
  write_file("engine.old.log", 10);
  open_log(folder_);
  log_line("fresh");
  EXPECT_EQ(size_of("engine.old.log"), kLogRotationBytes + 1);
  EXPECT_EQ(size_of("engine.log"), 6u);
}

TEST_F(EngineLog, MissingFoldersAreMadeAndAnUnopenableLogIsNoError) {
  open_log(folder_ / "a" / "logs");
  log_line("one");
  EXPECT_EQ(std::filesystem::file_size(folder_ / "a" / "logs" / "engine.log"), 4u);
  std::filesystem::create_directories(folder_ / "b" / "engine.log");
  open_log(folder_ / "b");
  log_line("goes nowhere");
}

}  // namespace
}  // namespace quenda::engine::testing
