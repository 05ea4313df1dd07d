#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/engine_host/engine_host.hpp"
#include "app/engine_host/testing/fake_clock.hpp"
#include "app/engine_host/testing/parsed.hpp"
#include "common/json/parse.hpp"
#include "common/json/write.hpp"
#include "platform/process.hpp"
#include "platform/tests/temporary_folder.hpp"

namespace quenda::app::testing {

// Runs the scripted fake engine as a real child program; blocking work runs on threads the
// fixture joins at the end.
class FakeEngineTest : public ::testing::Test {
 protected:
  ~FakeEngineTest() override {
    for (auto& thread : blocking_)
      thread.join();
  }

  // Writes the script every engine started afterwards plays.
  void script(std::string_view text) {
    auto parsed = json::parse(text);
    ASSERT_TRUE(parsed.ok()) << parsed.error().text();
    json::Object object = parsed->is_object() ? parsed->as_object() : json::Object();
    object.set("log", json::Value(log_path().string()));
    std::ofstream(folder_ / "script.json") << json::to_compact(json::Value(std::move(object)));
    ::setenv("QUENDA_FAKE_ENGINE_SCRIPT", (folder_ / "script.json").c_str(), 1);
  }

  std::filesystem::path log_path() const { return folder_ / "requests.log"; }

  // The request lines the engines were sent, in order.
  std::vector<std::string> requests() const {
    std::ifstream log(log_path());
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);)
      lines.push_back(line);
    return lines;
  }

  EngineSetup setup(Clock& clock) {
    return EngineSetup{
        platform::real_process_launcher(),
        [] { return Result<std::filesystem::path>(std::filesystem::path(QUENDA_FAKE_ENGINE)); },
        clock,
        [this](std::function<void()> work) {
          // Two probes at once hand their stops over from two threads.
          std::lock_guard lock(blocking_mutex_);
          blocking_.emplace_back(std::move(work));
        }};
  }

  // Joins the background stops handed out so far.
  void finish_blocking_work() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(blocking_mutex_);
      threads.swap(blocking_);
    }
    for (auto& thread : threads)
      thread.join();
  }

  static bool process_gone(int pid) { return ::kill(pid, 0) == -1 && errno == ESRCH; }

  platform::testing::TemporaryFolder folder_;
  std::mutex blocking_mutex_;
  std::vector<std::thread> blocking_;
};

}  // namespace quenda::app::testing

namespace quenda::app {

// The names every engine test uses.
using ::testing::ElementsAre;
using testing::FakeClock;
using testing::parsed;
using namespace std::chrono_literals;

}  // namespace quenda::app
