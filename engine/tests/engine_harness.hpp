/*
 * Runs a `Loop` on the test's own thread against fakes. A request or message goes straight into
 * the loop, which reaches the scripted backend, and what it writes lands in a temporary file that
 * is read back as lines. Tests steer it through `script_`, `system_` and `now_`, then check the
 * replies, the recorded calls and the log. The fixture opens the log on construction and closes it
 * before removing its folder.
 */
#pragma once

// The loop in-process: a fake engine, fake system queries, a clock the test moves, the output
// captured as lines and the engine log in a temporary folder.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/json/parse.hpp"
#include "common/json/write.hpp"
#include "engine/engine_log.hpp"
#include "engine/loop.hpp"
#include "engine/tests/fake_session.hpp"
#include "platform/fake/audio_devices.hpp"
#include "platform/fake/capture_access.hpp"
#include "platform/fake/foreground_window.hpp"
#include "platform/fake/graphics_adapters.hpp"
#include "platform/fake/monitors.hpp"
#include "platform/fake/running_processes.hpp"
#include "platform/testing/test_services.hpp"

namespace quenda::engine::testing {

// Writer and reader share one FILE and so one position: `read_` keeps where reading stopped, and
// between calls the position rests at the end, where `Output` goes on writing.
class CapturedOutput {
 public:
  CapturedOutput() : file_(std::tmpfile()), output_(file_) {}
  ~CapturedOutput() { std::fclose(file_); }

  Output& output() { return output_; }

  // The lines written since the last call.
  std::vector<std::string> take() {
    std::fflush(file_);
    std::vector<std::string> lines;
    std::fseek(file_, read_, SEEK_SET);
    char* line = nullptr;
    size_t capacity = 0;
    ssize_t length;
    while ((length = getline(&line, &capacity, file_)) > 0) {
      // Drops the newline, which is counted in the length: a line of two characters has length 3
      // and is kept as 2.
      lines.emplace_back(line, static_cast<size_t>(length) - 1);
    }
    std::free(line);
    read_ = std::ftell(file_);
    // Puts the shared position back at the end, so that the next write appends, and clears the
    // end-of-file mark left by `getline`.
    std::fseek(file_, 0, SEEK_END);
    return lines;
  }

 private:
  std::FILE* file_;
  long read_ = 0;
  Output output_;
};

struct FakeSystem {
  platform::fake::FakeMonitors monitors;
  platform::fake::FakeForegroundWindows windows;
  platform::fake::FakeRunningProcesses processes;
  platform::fake::FakeAudioDevices audio;
  platform::fake::FakeGraphicsAdapters adapters;
  // Must stay the last member, because it is built from the fakes above it.
  SystemQueries queries{monitors, windows, processes, audio, adapters};
};

class EngineHarness : public ::testing::Test {
 protected:
  EngineHarness() : folder_(quenda::testing::make_private_folder("quenda-engine-test")) {
    open_log(folder_);
  }
  ~EngineHarness() override {
    close_log();
    std::filesystem::remove_all(folder_);
  }

  // Sends one request line's value; true while the loop goes on.
  bool request(std::string_view text) {
    Result<json::Value> value = json::parse(text);
    EXPECT_TRUE(value.ok()) << text;
    return loop_.handle({Msg::Kind::Request, std::move(value).value()});
  }
  bool message(Msg::Kind kind) { return loop_.handle({kind, {}}); }

  // Sends a request and gives the one line it wrote.
  std::string reply(std::string_view text) {
    request(text);
    std::vector<std::string> lines = out_.take();
    // Counts every line since the last `take`, so earlier output has to be taken first or the
    // count is off.
    EXPECT_EQ(lines.size(), 1u) << text;
    return lines.empty() ? "" : lines.back();
  }

  // Only changes what the clock returns. The lambda in `services_` reads `now_` at each call, so
  // the loop can see the new time at its next request or message.
  void advance(std::chrono::milliseconds step) { now_ += step; }

  std::vector<std::string> log_lines() const {
    std::ifstream file(folder_ / "engine.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
      lines.push_back(line);
    return lines;
  }

  std::filesystem::path folder_;
  Script script_;
  FakeBackend backend_{script_};
  FakeSystem system_;
  platform::fake::FakeCaptureAccess access_;
  CapturedOutput out_;
  Clock::time_point now_ = Clock::time_point() + std::chrono::hours(1);
  Services services_{backend_, system_.queries, access_, out_.output(), [this] { return now_; }};
  Loop loop_{services_, obs::Paths{}};
};

}  // namespace quenda::engine::testing
