// The engine object following a scripted foreground and game capture through the fake libobs,
// and its per-application slots in the pipeline.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "engine/capture/engine.hpp"
#include "platform/testing/test_services.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace quenda::engine {
namespace {

// Drives a real Engine against the fake libobs library. Tests set the hooked game through
// environment variables and the foreground, running and audible programs through the fixture's
// fields, then count entries in the fake's call log to see what the engine did.
class EngineFollowingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { x_server_ = new quenda::testing::TestXServer(); }
  static void TearDownTestSuite() { delete x_server_; }

  void SetUp() override {
    setenv("DISPLAY", x_server_->display().c_str(), 1);
    setenv("FAKE_OBS_ENCODERS", "ffmpeg_aac,obs_x264", 1);
    // The environment outlives a test, so a hook or picture size left by an earlier one in the
    // same process would leak into this one.
    unsetenv("FAKE_OBS_HOOKED");
    unsetenv("FAKE_OBS_GAME_SIZE");
    folder_ = quenda::testing::make_private_folder("quenda-following");
    // calls_of and mark_calls look up the fake's log through this handle, which also keeps the
    // library loaded until TearDown.
    held_ = dlopen(FAKE_OBS, RTLD_NOW);
  }
  void TearDown() override {
    // The engine goes before the library handle and the folder, since its destruction may still
    // use both.
    engine_.reset();
    if (held_ != nullptr) dlclose(held_);
    fs::remove_all(folder_);
  }

  // Matches are plain text, so a name that is part of a longer logged name is counted there as
  // well. Counting begins at the last mark_calls.
  size_t calls_of(std::string_view name) const {
    auto all = reinterpret_cast<const char* (*)()>(dlsym(held_, "fake_obs_calls"));
    std::string calls = std::string(all()).substr(calls_before_);
    size_t count = 0;
    for (size_t at = calls.find(name); at != std::string::npos; at = calls.find(name, at + 1))
      ++count;
    return count;
  }
  void mark_calls() {
    // The mark is a length in the log, which works because the fake appends to it.
    auto all = reinterpret_cast<const char* (*)()>(dlsym(held_, "fake_obs_calls"));
    calls_before_ = std::string(all()).size();
  }

  void start(Config config) {
    config.output_dir = (folder_ / "clips").string();
    auto obs = obs::Obs::load(FAKE_OBS);
    ASSERT_TRUE(obs);
    obs::Paths paths{.bin = folder_,
                     .plugins = folder_ / "plugins",
                     .data = folder_ / "data",
                     .config = folder_ / "config"};
    // The callbacks read the fixture's fields when they are called, so assigning front_ or
    // audible_ after start changes what the engine sees next.
    System system{.monitors =
                      [] {
                        return std::vector<platform::ScreenRect>{{0, 0, 1920, 1080}};
                      },
                  .high_performance_adapter = [] { return 0u; },
                  .now = [this] { return now_; },
                  .foreground = [this] { return front_; },
                  .app_audio = {.processes = [this] { return running_; },
                                .audible = [this] { return audible_; }}};
    auto made = Engine::init(std::move(*obs), std::move(config), paths, std::move(system), {});
    ASSERT_TRUE(made) << made.error().text();
    engine_ = std::move(*made);
    auto started = engine_->start();
    ASSERT_TRUE(started) << started.error().text();
  }

  static quenda::testing::TestXServer* x_server_;
  fs::path folder_;
  void* held_ = nullptr;
  size_t calls_before_ = 0;
  Foreground front_;
  std::set<std::string> running_ = {"init"};
  std::vector<std::string> audible_;
  Clock::time_point now_ = Clock::time_point() + 1000s;
  std::unique_ptr<Engine> engine_;
};

quenda::testing::TestXServer* EngineFollowingTest::x_server_ = nullptr;

// Takes the default mode to the game scene and back. The hook reports "Game.exe" and the
// foreground "game.exe", so the match depends on game_hook lower-casing the name.
TEST_F(EngineFollowingTest, HookedGameInFrontIsCapturedOnTheSecondRefresh) {
  start(Config{});
  EXPECT_FALSE(engine_->refresh_capture());
  setenv("FAKE_OBS_HOOKED", "Game.exe", 1);
  setenv("FAKE_OBS_GAME_SIZE", "1920x1080", 1);
  front_ = {"game.exe", "/games/Game.exe", true};
  // Marked after start, so that calls made while the pipeline was being built do not count below.
  mark_calls();
  EXPECT_FALSE(engine_->refresh_capture());
  EXPECT_TRUE(engine_->refresh_capture());
  EXPECT_EQ(calls_of("obs_set_output_source"), 1u);
  EXPECT_EQ(engine_->source_label(), "game");
  EXPECT_EQ(engine_->follow.active_game, "game.exe");
  EXPECT_EQ(engine_->status().find("game")->as_string(), "game.exe");

  // An empty foreground no longer equals the hooked name, and leaving needs no confirmation: one
  // refresh switches back. The mark has not moved, so the expected count of 2 covers both
  // switches.
  front_ = {};
  EXPECT_TRUE(engine_->refresh_capture());
  EXPECT_EQ(engine_->source_label(), "desktop");
  EXPECT_EQ(calls_of("obs_set_output_source"), 2u);

  // A game capture without a picture does not count in the default mode.
  unsetenv("FAKE_OBS_GAME_SIZE");
  front_ = {"game.exe", "/games/Game.exe", true};
  // Two refreshes are as many as a confirmed switch takes, so a switch would show by the second
  // one.
  EXPECT_FALSE(engine_->refresh_capture());
  EXPECT_FALSE(engine_->refresh_capture());
}

// No picture size is set in this test, because game mode goes by the hook alone. The label is
// "game" from the start, while the replay buffer waits for the first hook.
TEST_F(EngineFollowingTest, GameModePausesTheReplayBufferWithoutAGame) {
  Config config;
  config.capture_source = "game";
  start(config);
  EXPECT_EQ(engine_->source_label(), "game");
  EXPECT_FALSE(engine_->active());
  setenv("FAKE_OBS_HOOKED", "game.exe", 1);
  EXPECT_TRUE(engine_->refresh_capture());
  EXPECT_TRUE(engine_->active());
  unsetenv("FAKE_OBS_HOOKED");
  mark_calls();
  // The game keeps its name when the hook is lost, so the change reported here is the pause.
  EXPECT_TRUE(engine_->refresh_capture());
  EXPECT_TRUE(engine_->follow.game_paused);
  EXPECT_EQ(engine_->buffered_seconds(), 0u);
  EXPECT_EQ(calls_of("obs_output_pause"), 1u);
  setenv("FAKE_OBS_HOOKED", "game.exe", 1);
  EXPECT_TRUE(engine_->refresh_capture());
  EXPECT_FALSE(engine_->follow.game_paused);
  // Pausing and resuming use the same libobs call, which makes one of each a count of 2.
  EXPECT_EQ(calls_of("obs_output_pause"), 2u);
}

// One audible program fills the first of three slots. Switching the system audio off on the
// running engine then has to empty the slots and the recent lists.
TEST_F(EngineFollowingTest, SlotsFollowTheSystemAudioSetting) {
  audible_ = {"player"};
  running_ = {"init", "player"};
  Config config;
  config.audio_tracks = "separate";
  mark_calls();
  start(config);
  ASSERT_EQ(engine_->apps.slots().size(), 3u);
  EXPECT_EQ(engine_->apps.slots()[0].exe, "player");
  EXPECT_EQ(engine_->recent_apps(5), (AppLists{{"player"}, {}, {}}));

  // Copied from the running configuration, so that system_audio is the one setting that differs.
  Config quiet = engine_->cfg;
  quiet.system_audio = false;
  // A new mark leaves the calls made during start out of the removal count.
  mark_calls();
  auto applied = engine_->apply_live(quiet);
  ASSERT_TRUE(applied);
  EXPECT_TRUE(*applied);
  EXPECT_TRUE(engine_->apps.slots().empty());
  EXPECT_TRUE(engine_->recent_apps(5).empty());
  // The system audio source and the one slot source.
  EXPECT_EQ(calls_of("obs_source_remove"), 2u);
}

}  // namespace
}  // namespace quenda::engine
