#pragma once

// The engine object over the fake libobs, under an X server of its own, with the system it
// asks (monitors, clock, foreground, processes and sounds heard) scripted by the test.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/capture/background_queries.hpp"
#include "engine/capture/engine.hpp"
#include "platform/testing/test_services.hpp"

namespace quenda::engine::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class FakeEngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { x_server_ = new quenda::testing::TestXServer(); }
  static void TearDownTestSuite() { delete x_server_; }

  void SetUp() override {
    setenv("DISPLAY", x_server_->display().c_str(), 1);
    for (const char* name :
         {"FAKE_OBS_VERSION", "FAKE_OBS_RESET_VIDEO", "FAKE_OBS_ENCODERS", "FAKE_OBS_START_FAILS",
          "FAKE_OBS_FRAMES", "FAKE_OBS_RELEASE_GATE", "FAKE_OBS_BYTES", "FAKE_OBS_LAGGED",
          "FAKE_OBS_FRAME_TIME_MS", "FAKE_OBS_FRAMES_DELAY_MS", "FAKE_OBS_ACTIVE_DELAY_MS",
          "FAKE_OBS_STOP_IGNORED", "FAKE_OBS_ENCODER_FIRST_FRAME_MS"}) {
      unsetenv(name);
    }
    folder_ = quenda::testing::make_private_folder("quenda-fake-engine");
    held_ = dlopen(FAKE_OBS, RTLD_NOW);
    calls_before_ = calls();
  }
  void TearDown() override {
    if (held_ != nullptr) dlclose(held_);
    fs::remove_all(folder_);
  }

  // The fake's calls since the test began.
  std::string calls() const {
    auto all = reinterpret_cast<const char* (*)()>(dlsym(held_, "fake_obs_calls"));
    return std::string(all()).substr(calls_before_.size());
  }

  quenda::Result<std::unique_ptr<Engine>> init(Config config = {}) {
    auto obs = quenda::obs::Obs::load(FAKE_OBS);
    EXPECT_TRUE(obs);
    quenda::obs::Paths paths{.bin = folder_,
                             .plugins = folder_ / "plugins",
                             .data = folder_ / "data",
                             .config = folder_ / "config"};
    System system{.monitors = [this] { return monitors_; },
                  .high_performance_adapter = [] { return 0u; },
                  .now = [this] { return now_; },
                  .foreground =
                      [this] {
                        queries_answered_.wait();
                        return foreground_;
                      },
                  .app_audio = {.processes =
                                    [this] {
                                      queries_answered_.wait();
                                      return running_;
                                    },
                                .audible =
                                    [this] {
                                      queries_answered_.wait();
                                      return audible_;
                                    }},
                  .processor_times = [this] { return processor_times(); }};
    if (queries_in_background_) system = asked_in_background(std::move(system), 1ms);
    auto ignore = [](void*, quenda::obs::CallData*) {};
    return Engine::init(std::move(*obs), std::move(config), paths, std::move(system),
                        {ignore, ignore, ignore});
  }

  // One thread that has run a millisecond more at each reading and waited `waiting_per_running_`
  // times that; none when it is not set.
  quenda::platform::ProcessorTimes processor_times() {
    if (!waiting_per_running_) return {};
    ran_ms_ += 1;
    return {
        {1, {ran_ms_ * 1'000'000, static_cast<uint64_t>(ran_ms_ * *waiting_per_running_ * 1e6)}}};
  }

  // Closes the test's own hold on the fake and tells whether the engine left it loaded.
  bool fake_still_loaded() {
    dlclose(held_);
    held_ = nullptr;
    void* probe = dlopen(FAKE_OBS, RTLD_NOW | RTLD_NOLOAD);
    if (probe != nullptr) dlclose(probe);
    return probe != nullptr;
  }

  static inline quenda::testing::TestXServer* x_server_ = nullptr;
  fs::path folder_;
  void* held_ = nullptr;
  std::string calls_before_;
  std::vector<quenda::platform::ScreenRect> monitors_ = {{0, 0, 1920, 1080}};
  Clock::time_point now_ = Clock::time_point() + 1000s;
  std::optional<double> waiting_per_running_;
  uint64_t ran_ms_ = 0;
  Foreground foreground_;
  std::set<std::string> running_ = {"init"};
  std::vector<std::string> audible_;
  // The foreground and app-audio queries, as the program asks them: on a thread of their own.
  bool queries_in_background_ = false;
  // The queries answer once this is ready, as on a loaded machine, where they take seconds.
  std::shared_future<void> queries_answered_ = answered_now();

 private:
  static std::shared_future<void> answered_now() {
    std::promise<void> answered;
    answered.set_value();
    return answered.get_future().share();
  }
};

}  // namespace quenda::engine::testing
