// The quenda-engine program end to end: started as the main program starts it.

#include <gtest/gtest.h>

#include <fstream>

#include "common/json/parse.hpp"
#include "engine/tests/engine_process.hpp"
#include "platform/testing/test_services.hpp"

namespace quenda::engine::testing {
namespace {

namespace fs = std::filesystem;

// Starts real engine processes with a runtime folder and a data folder of the test's own, talks to
// them in request lines, then checks output, exit code and log. The usual order is to read
// `ready`, write, close the input, drain the output with `rest`, `wait`, and only then read the
// log, since a running engine may still add to it.
class ProgramTest : public ::testing::Test {
 protected:
  ProgramTest() : folder_(quenda::testing::make_private_folder("quenda-engine-program")) {
    fs::create_directories(folder_ / "obs" / "bin" / "64bit");
    // A marker that is no loadable library: the runtime is found, loading it fails.
    std::ofstream(folder_ / "obs" / "bin" / "64bit" / "libobs.so.0") << "not a library";
  }
  ~ProgramTest() override { fs::remove_all(folder_); }

  // The result is built straight in the caller's variable, so the process and its pipes have a
  // single owner.
  EngineProcess start(const fs::path& program = QUENDA_ENGINE) {
    return EngineProcess(program, {{"QUENDA_OBS_ROOT", (folder_ / "obs").string()},
                                   {"XDG_DATA_HOME", (folder_ / "data").string()}});
  }

  std::vector<std::string> log_lines() {
    std::ifstream file(folder_ / "data" / "Quenda" / "logs" / "engine.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
      lines.push_back(line);
    return lines;
  }

  // The "ready" line, checked, with the engine's pid.
  static void expect_ready(EngineProcess& engine) {
    // Takes the first line off the output, so that the next `line` or `rest` starts at the
    // replies. On a timeout the line is empty and fails the check below. A failed ASSERT leaves
    // only this function, not the calling test.
    Result<json::Value> ready = json::parse(engine.line());
    ASSERT_TRUE(ready.ok());
    ASSERT_EQ(ready->find("event")->as_string(), "ready");
    ASSERT_TRUE(ready->find("pid")->is_unsigned());
  }

  fs::path folder_;
};

TEST_F(ProgramTest, AnswersPingAfterReadyAndExitsAtTheEndOfInput) {
  EngineProcess engine = start();
  expect_ready(engine);
  // A byte order mark ahead of the first request must not spoil it.
  engine.write("\xEF\xBB\xBF{\"op\":\"ping\",\"id\":1}\n");
  EXPECT_EQ(engine.line(), R"({"id":1,"ok":true,"result":{"pong":true}})");
  engine.close_input();
  EXPECT_TRUE(engine.rest().empty());
  EXPECT_EQ(engine.wait(), 0);
  std::vector<std::string> log = log_lines();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(log[0].starts_with("--- quenda-engine start pid="));
  EXPECT_EQ(log[1], "--- quenda-engine exit");
}

TEST_F(ProgramTest, AnswersEachLineAsTheProtocolSays) {
  EngineProcess engine = start();
  expect_ready(engine);
  // Six lines get five answers: the blank one gets none. An array has no id, so its reply carries
  // null; a number as `op` counts as unknown with an empty name; `PING` fails because case
  // matters.
  engine.write(
      "not json\n\n[1,2]\n{\"op\":7,\"id\":5}\n{\"op\":\"PING\",\"id\":\"a\"}\n"
      "{\"op\":\"status\",\"id\":3}\n");
  engine.close_input();
  EXPECT_EQ(engine.rest(), (std::vector<std::string>{
                               R"({"event":"log","level":"warning","message":"invalid request"})",
                               R"({"error":"Unknown op ","id":null,"ok":false})",
                               R"({"error":"Unknown op ","id":5,"ok":false})",
                               R"({"error":"Unknown op PING","id":"a","ok":false})",
                               R"({"error":"Engine not started","id":3,"ok":false})"}));
  EXPECT_EQ(engine.wait(), 0);
  // Index 0 is the start line. The line that is no JSON leaves no entry here, so the first failure
  // logged is that of `[1,2]`.
  EXPECT_EQ(log_lines()[1], "request null failed: Unknown op ");
}

TEST_F(ProgramTest, NothingBehindAStopIsAnswered) {
  EngineProcess engine = start();
  expect_ready(engine);
  // One write carries both lines, so the ping is already waiting behind the stop.
  engine.write("{\"op\":\"stop\",\"id\":7}\n{\"op\":\"ping\",\"id\":8}\n");
  EXPECT_EQ(engine.rest(),
            (std::vector<std::string>{R"({"id":7,"ok":true,"result":{"stopped":true}})"}));
  EXPECT_EQ(engine.wait(), 0);
  EXPECT_EQ(log_lines().back(), "--- quenda-engine exit");
}

TEST_F(ProgramTest, AReaderThatWentAwayDoesNotEndTheEngine) {
  EngineProcess engine = start();
  expect_ready(engine);
  // With the reading end closed, the engine's writes fail from here on. The 200 lines below cause
  // both kinds of output: replies to pings and warnings about invalid requests.
  engine.close_output();
  for (int i = 0; i < 100; ++i)
    engine.write("{\"op\":\"ping\",\"id\":1}\nnot json\n");
  // Its failure is written to the log, which shows that requests were still handled after the
  // output was lost.
  engine.write("{\"op\":\"bogus\",\"id\":2}\n");
  engine.close_input();
  EXPECT_EQ(engine.wait(), 0);
  EXPECT_EQ(log_lines().end()[-2], "request \"bogus\" failed: Unknown op bogus");
  EXPECT_EQ(log_lines().back(), "--- quenda-engine exit");
}

TEST_F(ProgramTest, ALineThatIsNotUtf8EndsTheProgram) {
  EngineProcess engine = start();
  expect_ready(engine);
  // 0xC3 opens a two-byte sequence that 0x28 cannot continue. The test leaves the input open, so
  // it is this line that ends the program, with the second ping unanswered.
  engine.write("{\"op\":\"ping\",\"id\":1}\n\"\xC3\x28\"\n{\"op\":\"ping\",\"id\":2}\n");
  EXPECT_EQ(engine.rest(),
            (std::vector<std::string>{R"({"id":1,"ok":true,"result":{"pong":true}})"}));
  EXPECT_EQ(engine.wait(), 0);
}

TEST_F(ProgramTest, ProbeFailsWhereTheRuntimeLibraryCannotBeLoaded) {
  EngineProcess engine = start();
  expect_ready(engine);
  engine.write("{\"op\":\"probe\",\"id\":1}\n{\"op\":\"status\",\"id\":2}\n");
  std::string reply = engine.line();
  // The middle of the message comes from the dynamic loader and can vary between systems, so only
  // the two ends are compared.
  EXPECT_TRUE(reply.starts_with(R"({"error":"dlopen failed: )")) << reply;
  EXPECT_TRUE(reply.ends_with(R"(","id":1,"ok":false})")) << reply;
  // A failed probe leaves the engine running and answering, but not started.
  EXPECT_EQ(engine.line(), R"({"error":"Engine not started","id":2,"ok":false})");
}

TEST_F(ProgramTest, WithoutARuntimeOnlyTheFatalFaultIsWritten) {
  // A copy in a folder of its own, with the root variable unset, has no runtime to find.
  fs::path lone = folder_ / "elsewhere" / "quenda-engine";
  fs::create_directories(lone.parent_path());
  fs::copy_file(QUENDA_ENGINE, lone);
  EngineProcess engine(lone,
                       {{"QUENDA_OBS_ROOT", ""}, {"XDG_DATA_HOME", (folder_ / "data").string()}});
  // The engine may already have exited: the request then goes nowhere, which is as good.
  engine.try_write("{\"op\":\"ping\",\"id\":1}\n");
  EXPECT_EQ(engine.rest(), (std::vector<std::string>{
                               R"({"event":"fault","fatal":true,"message":"OBS runtime not )"
                               R"(found: quenda-engine.exe must run from <obs>/bin/64bit"})"}));
  // The code is 0 even after a fatal fault, so it does not tell a failed start from a normal end;
  // the fault line does.
  EXPECT_EQ(engine.wait(), 0);
  std::vector<std::string> log = log_lines();
  // Unlike a normal run, this path logs no exit line after the start line.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].starts_with("--- quenda-engine start pid="));
}

}  // namespace
}  // namespace quenda::engine::testing
