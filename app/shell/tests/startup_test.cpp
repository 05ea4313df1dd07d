// Start-up's capture task and the hidden editor, with capture control over the scripted engine
// program.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app/adapters/shell_capture.hpp"
#include "app/replay/capture_control.hpp"
#include "app/replay/json_members.hpp"
#include "app/shell/startup.hpp"
#include "app/shell/tests/desktop_fixture.hpp"
#include "common/json/write.hpp"

namespace quenda::app {
namespace {

// Runs the capture start-up against a fake engine process. script() writes what the engine will
// answer, start() saves settings, runs setup and the start-up task, and the tests then read the
// toasts and the engine's request log.
class StartupTest : public ::testing::Test, public testing::ShellFixture {
 protected:
  // Set in the constructor because the engine is a child process that inherits the environment
  // when it is launched.
  StartupTest() { ::setenv("QUENDA_FAKE_ENGINE_SCRIPT", (folder / "script.json").c_str(), 1); }
  ~StartupTest() override {
    // The refresher is dropped before the capture is stopped. The capture is absent in a test that
    // never called start(), hence the check.
    app.slots().refresher = {};
    if (capture_) stop_capture(*capture_);
    // The engine's exit queues a task that holds the capture: it runs before the capture goes.
    runtime.wait_until_idle();
  }

  // The engine answers "start" with `start`, every other op as the fake engine does.
  void script(const std::string& start) {
    // The probe's answer is fixed, so tests vary only the answer to "start". The log path is the
    // file that requests_of() reads.
    std::ofstream(folder / "script.json")
        << R"({"log":")" << (folder / "requests.log").string() << R"(","ops":{"start":)" << start
        << R"(,"probe":{"reply":{"caps":{"codecs":["h264"]}}}}})";
  }

  // `buffer_seconds` outside the settings' own steps is put in after they are loaded.
  void start(records::Settings settings, std::uint32_t buffer_seconds = 0) {
    std::filesystem::create_directories(settings_file().parent_path());
    ASSERT_TRUE(store.save_settings(settings));
    ASSERT_TRUE(app_setup(app, false));
    // Zero keeps the loaded length. The lock is needed because other threads may read the live
    // settings once setup has run.
    if (buffer_seconds) {
      std::lock_guard lock(app.state().settings_mutex);
      app.state().live_settings.buffer_seconds = buffer_seconds;
    }
    capture_ = std::make_unique<ShellCapture>(app, platform::real_process_launcher(), [] {
      return Result<std::filesystem::path>(std::filesystem::path(QUENDA_FAKE_ENGINE));
    });
    // The task runs on the test's own thread. Running the posted work afterwards lets what it left
    // for the main thread happen before the test looks.
    startup_capture(*capture_);
    shell.run_posted();
  }

  int requests_of(const std::string& op) {
    std::ifstream log(folder / "requests.log");
    int count = 0;
    // Each matching line adds one. A log that was never written gives 0, which is what the tests
    // for no request rely on.
    for (std::string line; std::getline(log, line);)
      count += line.find("\"op\":\"" + op + "\"") != std::string::npos;
    return count;
  }

  std::vector<std::string> toasts() {
    std::vector<std::string> shown;
    for (const auto& event : events_named("hud://toast"))
      shown.push_back(event.payload_json);
    return shown;
  }

  // As a member of the derived class it is destroyed before the fixture's app, which it was made
  // with.
  std::unique_ptr<ShellCapture> capture_;
};

// This answer already brings the caps, so a successful start needs no separate probe.
constexpr char kStarts[] =
    R"({"reply":{"caps":{"codecs":["h264"]},"status":{"bufferedSeconds":0,"source":"desktop"}}})";

class StartupBufferTest : public StartupTest,
                          public ::testing::WithParamInterface<std::pair<int, const char*>> {};

// The buffer's length is the parameter and its text in the toast the expected value: 30 stays in
// seconds, 60 becomes 1:00, and 150, being 2 times 60 plus 30, becomes 2:30.
TEST_P(StartupBufferTest, InstantReplayComesUpWithItsBufferInTheToast) {
  script(kStarts);
  records::Settings settings;
  settings.replay_enabled = true;
  start(settings, static_cast<std::uint32_t>(GetParam().first));
  EXPECT_EQ(
      toasts(),
      (std::vector<std::string>{R"({"detail":"Buffer: last )" + std::string(GetParam().second) +
                                R"(","kind":"success","title":"Instant Replay ready"})"}));
  EXPECT_EQ(requests_of("probe"), 0);
  EXPECT_EQ(requests_of("devices"), 1);
}

INSTANTIATE_TEST_SUITE_P(Buffers, StartupBufferTest,
                         ::testing::Values(std::pair{30, "30 sec"}, std::pair{60, "1:00"},
                                           std::pair{150, "2:30"}));

TEST_F(StartupTest, AnEngineThatFailsToStartGivesNoToastAndNoProbe) {
  // The engine runs but refuses the start, so the failure shows only in the replay state.
  script(R"({"error":"no encoder"})");
  records::Settings settings;
  settings.replay_enabled = true;
  start(settings);
  EXPECT_TRUE(toasts().empty());
  EXPECT_EQ(requests_of("probe"), 0);
  EXPECT_EQ(text_member(replay_state_json(capture_->replay()), "state"), "error");
}

TEST_F(StartupTest, ReplayOffProbesOnceWithoutCachedCapsAndWritesThemCompact) {
  script(kStarts);
  records::Settings settings;
  settings.replay_enabled = false;
  start(settings);
  EXPECT_EQ(requests_of("probe"), 1);
  std::ifstream caps(data() / "caps.json");
  // The whole file is compared, so added spaces or a final line break would fail.
  std::string text((std::istreambuf_iterator<char>(caps)), {});
  EXPECT_EQ(text, R"({"codecs":["h264"]})");
  EXPECT_TRUE(toasts().empty());
}

TEST_F(StartupTest, ReplayOffWithCachedCapsProbesNothing) {
  script(kStarts);
  std::filesystem::create_directories(data());
  // The file must exist before setup loads it; its presence is what makes the probe needless.
  std::ofstream(data() / "caps.json") << R"({"codecs":["hevc"]})";
  records::Settings settings;
  settings.replay_enabled = false;
  start(settings);
  EXPECT_EQ(requests_of("probe"), 0);
}

TEST_F(StartupTest, TheHiddenEditorIsMadeOnceAfterThreeSeconds) {
  ASSERT_TRUE(app_setup(app, false));
  auto begun = std::chrono::steady_clock::now();
  // Called directly, it blocks this thread for its whole delay, so the test takes at least three
  // seconds.
  prepare_hidden_editor(app);
  EXPECT_GE(std::chrono::steady_clock::now() - begun, std::chrono::seconds(3));
  ASSERT_TRUE(shell.window("editor"));
  EXPECT_FALSE(shell.window("editor")->visible);
  // The second call finds the editor already there and must not create another.
  prepare_hidden_editor(app);
  auto order = shell.creation_order();
  EXPECT_EQ(std::count(order.begin(), order.end(), "editor"), 1);
}

}  // namespace
}  // namespace quenda::app
