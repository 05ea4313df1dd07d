/*
 * Exercises the logger through its global settings: the minimum level and the one installed sink.
 * The fixture lowers the level to debug and installs a sink that gathers finished text lines in
 * lines_; a test logs, then inspects what arrived. Tests that need the raw entry put their own
 * sink in its place, and the fixture's destructor resets both settings.
 */
#include "common/log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace quenda::log {
namespace {

class LogTest : public ::testing::Test {
 protected:
  LogTest() {
    set_minimum_level(Level::debug);
    set_sink(line_sink([this](std::string_view line) { lines_.emplace_back(line); }));
  }
  ~LogTest() override {
    // Runs before lines_ is destroyed, because the installed sinks hold pointers into this
    // fixture.
    set_sink(nullptr);
    set_minimum_level(Level::info);
  }

  std::vector<std::string> lines_;
};

TEST_F(LogTest, LinesCarryLevelMessageAndOrigin) {
  // The origin must name the line of the warning call, so that call has to stay directly below
  // this one.
  const int line = __LINE__ + 1;
  warning("the engine did not answer");
  info("saved");
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_EQ(lines_[0],
            "warning: the engine did not answer (log_test.cpp:" + std::to_string(line) + ")");
  EXPECT_EQ(lines_[1].substr(0, 12), "info: saved ");
}

TEST_F(LogTest, EntriesBelowTheMinimumAreDropped) {
  set_minimum_level(Level::warning);
  debug("d");
  info("i");
  warning("w");
  error("e");
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_EQ(lines_[0].substr(0, 10), "warning: w");
  EXPECT_EQ(lines_[1].substr(0, 8), "error: e");
}

TEST_F(LogTest, AStructuredSinkSeesTheEntry) {
  std::vector<std::pair<Level, std::string>> entries;
  set_sink([&](const Entry& entry) {
    entries.emplace_back(entry.level, std::string(entry.message));
    // The standard leaves the exact spelling of function_name() to the compiler, so only the
    // test's name is searched for.
    EXPECT_NE(std::string_view(entry.origin.function_name()).find("AStructuredSinkSeesTheEntry"),
              std::string_view::npos);
  });
  error("kaputt");
  EXPECT_EQ(entries, (std::vector<std::pair<Level, std::string>>{{Level::error, "kaputt"}}));
}

TEST_F(LogTest, LinesFromManyThreadsArriveWholeAndOneAtATime) {
  // The sink appends without a lock of its own: the logger must serialise the calls.
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 500; ++i)
        info("thread " + std::to_string(t) + " line " + std::to_string(i));
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  ASSERT_EQ(lines_.size(), 8u * 500u);
  for (const std::string& line : lines_)
    EXPECT_EQ(line.substr(0, 13), "info: thread ");
}

TEST_F(LogTest, ASinkThatLogsDoesNotDeadlock) {
  set_sink([this](const Entry& entry) {
    lines_.emplace_back(entry.message);
    warning("from inside the sink");
  });
  info("outer");
  // The warning logged from inside the sink is dropped, not queued: delivering it would add a
  // second line here.
  EXPECT_EQ(lines_, std::vector<std::string>{"outer"});
}

}  // namespace
}  // namespace quenda::log
