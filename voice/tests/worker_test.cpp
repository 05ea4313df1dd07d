#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/json/parse.hpp"
#include "common/json/write.hpp"
#include "voice/tests/fixtures.hpp"

namespace voice {
namespace {

namespace fs = std::filesystem;
namespace json = quenda::json;

// The worker as a real child: its standard input and output are pipes.
class Child {
 public:
  explicit Child(const std::vector<std::string>& arguments) {
    int to_child[2];
    int from_child[2];
    EXPECT_EQ(pipe(to_child), 0);
    EXPECT_EQ(pipe(from_child), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(to_child[0], 0);
      dup2(from_child[1], 1);
      close(to_child[1]);
      close(from_child[0]);
      std::vector<char*> argv{const_cast<char*>(QUENDA_VOICE)};
      for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
      argv.push_back(nullptr);
      execv(QUENDA_VOICE, argv.data());
      _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    input_ = to_child[1];
    output_ = from_child[0];
  }
  ~Child() {
    close_input();
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(output_);
  }

  void write(const std::string& text) {
    ASSERT_EQ(::write(input_, text.data(), text.size()), ssize_t(text.size()));
  }
  void close_input() {
    if (input_ >= 0) close(input_);
    input_ = -1;
  }

  // The next output line; empty at the end of the output or after the time-out.
  std::string line(std::chrono::seconds timeout = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string taken = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return taken;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd ready{output_, POLLIN, 0};
      if (left.count() <= 0 || poll(&ready, 1, int(left.count())) <= 0) return {};
      char chunk[4096];
      const ssize_t got = read(output_, chunk, sizeof chunk);
      if (got <= 0) return {};
      buffer_.append(chunk, std::size_t(got));
    }
  }

  json::Value value() {
    auto parsed = json::parse(line());
    EXPECT_TRUE(parsed.ok());
    return parsed.ok() ? std::move(parsed).value() : json::Value();
  }

  // Every remaining line, then the exit code.
  int finish(std::vector<std::string>* rest = nullptr) {
    close_input();
    for (std::string next; !(next = line()).empty();)
      if (rest) rest->push_back(next);
    int status = 0;
    waitpid(pid_, &status, 0);
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  bool exited_ = false;
  std::string buffer_;
};

std::string compact(const json::Value* value) {
  return value ? json::to_compact(*value) : "<missing>";
}

TEST(WorkerProtocol, StopWritesTheDisabledStateThenItsReplyAndTheEndOfInputExits) {
  Child worker({});
  worker.write("{\"op\":\"stop\",\"id\":7}\n");
  const auto state = worker.value();
  ASSERT_TRUE(state.is_object());
  std::vector<std::string> keys;
  for (const auto& member : state.as_object())
    keys.push_back(member.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"config", "event", "message", "state"}));
  EXPECT_EQ(compact(state.find("state")), "\"disabled\"");
  EXPECT_EQ(compact(state.find("message")), "\"\"");
  const auto& config = state.find("config")->as_object();
  EXPECT_EQ(config.size(), 31u);
  std::string previous;
  for (const auto& member : config) {
    EXPECT_LT(previous, member.key);
    previous = member.key;
  }
  // Floats are written widened: the f32 default 0.0 as a float, not an integer.
  EXPECT_EQ(compact(config.find("gateDb")), "-55.0");
  EXPECT_EQ(worker.line(),
            "{\"id\":7,\"ok\":true,\"result\":{\"config\":" + compact(state.find("config")) + "}}");
  EXPECT_EQ(worker.finish(), 0);
}

TEST(WorkerProtocol, MalformedLinesAreSkippedAndOtherValuesAreUnknownOperations) {
  Child worker({});
  worker.write("x\n42\r\n\n{\"op\":1,\"id\":[1,{\"a\":2}]}\n{\"op\":\"dance\"}");
  std::vector<std::string> lines;
  EXPECT_EQ(worker.finish(&lines), 0);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       R"({"error":"Unknown voice worker operation","id":null,"ok":false})",
                       R"({"error":"Unknown voice worker operation","id":[1,{"a":2}],"ok":false})",
                       R"({"error":"Unknown voice worker operation","id":null,"ok":false})"}));
}

TEST(WorkerProtocol, ALineThatIsNotUtf8EndsTheInput) {
  Child worker({});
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

  worker.write(R"({"op":"start","id":2})"
               "\n");
  EXPECT_EQ(worker.line(),
            R"({"error":"invalid type: null, expected struct Config","id":2,"ok":false})");
  worker.write(R"({"op":"configure","id":3,"config":5})"
               "\n");
  const auto refused = worker.value();
  EXPECT_EQ(compact(refused.find("ok")), "false");
  EXPECT_EQ(compact(refused.find("id")), "3");
  worker.write(R"({"op":"stop","id":4})"
               "\n");
  const auto stopped = worker.value();
  EXPECT_EQ(compact(stopped.find("config")), compact(state.find("config")));
  worker.line();
  EXPECT_EQ(worker.finish(), 0);
}

TEST(WorkerProtocol, StartNamesTheFirstDeviceToChoose) {
  Child worker({});
  worker.write(R"({"op":"start","id":"s","config":{}})"
               "\n");
  EXPECT_EQ(worker.line(), R"({"error":"Choose a microphone device first","id":"s","ok":false})");
  worker.write(R"({"op":"start","id":"t","config":{"inputDevice":"no-such-source"}})"
               "\n");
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
  EXPECT_TRUE(result->find("inputs")->is_array());
  EXPECT_TRUE(result->find("outputs")->is_array());
  EXPECT_EQ(worker.finish(), 0);
}

TEST(WorkerProtocol, TheEndOfInputEndsTheWorkerAtOnce) {
  Child worker({});
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::string> lines;
  EXPECT_EQ(worker.finish(&lines), 0);
  EXPECT_TRUE(lines.empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
}  // namespace voice
