// The engine object following a scripted foreground and game capture through the fake libobs,
// and its per-application slots in the pipeline.
#include <future>
#include <sstream>

#include "engine/capture/tests/fake_engine.hpp"

namespace quenda::engine {
namespace {

using namespace std::chrono_literals;
using testing::FakeEngineTest;

class EngineFollowingTest : public FakeEngineTest {
 protected:
  void SetUp() override {
    FakeEngineTest::SetUp();
    setenv("FAKE_OBS_ENCODERS", "ffmpeg_aac,obs_x264", 1);
    unsetenv("FAKE_OBS_HOOKED");
    unsetenv("FAKE_OBS_GAME_SIZE");
  }
  void TearDown() override {
    engine_.reset();
    FakeEngineTest::TearDown();
  }

  // How often the fake was called by `name` since the last mark.
  // Calls of exactly `name`: one name is the start of another ("obs_source_remove" and
  // "obs_source_remove_audio_capture_callback").
  size_t calls_of(std::string_view name) const {
    std::istringstream made(calls());
    size_t count = 0;
    for (std::string line; std::getline(made, line);)
      count += line == name ? 1 : 0;
    return count;
  }
  void mark_calls() { calls_before_ += calls(); }

  void start(Config config) {
    config.output_dir = (folder_ / "clips").string();
    auto made = init(std::move(config));
    ASSERT_TRUE(made) << made.error().text();
    engine_ = std::move(*made);
    auto started = engine_->start();
    ASSERT_TRUE(started) << started.error().text();
  }

  std::unique_ptr<Engine> engine_;
};

TEST_F(EngineFollowingTest, HookedGameInFrontIsCapturedOnTheSecondRefresh) {
  start(Config{});
  EXPECT_FALSE(engine_->follower.refresh_capture());
  setenv("FAKE_OBS_HOOKED", "Game.exe", 1);
  setenv("FAKE_OBS_GAME_SIZE", "1920x1080", 1);
  foreground_ = {"game.exe", "/games/Game.exe", true};
  mark_calls();
  EXPECT_FALSE(engine_->follower.refresh_capture());
  EXPECT_TRUE(engine_->follower.refresh_capture());
  EXPECT_EQ(calls_of("obs_set_output_source"), 1u);
  EXPECT_EQ(engine_->follower.source_label(), "game");
  EXPECT_EQ(engine_->follow.active_game, "game.exe");
  EXPECT_EQ(engine_->status().find("game")->as_string(), "game.exe");

  ASSERT_TRUE(engine_->recorder.start());
  foreground_ = {};
  EXPECT_TRUE(engine_->follower.refresh_capture());
  EXPECT_EQ(engine_->follower.source_label(), "desktop");
  // The recording keeps the last game detected.
  EXPECT_EQ(engine_->recorder.stop().game, "game.exe");
  EXPECT_EQ(calls_of("obs_set_output_source"), 2u);

  // A game capture without a picture does not count in the default mode.
  unsetenv("FAKE_OBS_GAME_SIZE");
  foreground_ = {"game.exe", "/games/Game.exe", true};
  EXPECT_FALSE(engine_->follower.refresh_capture());
  EXPECT_FALSE(engine_->follower.refresh_capture());
}

TEST_F(EngineFollowingTest, GameModePausesTheReplayBufferWithoutAGame) {
  Config config;
  config.capture_source = "game";
  start(config);
  EXPECT_EQ(engine_->follower.source_label(), "game");
  EXPECT_FALSE(engine_->replay_buffer.active());
  setenv("FAKE_OBS_HOOKED", "game.exe", 1);
  EXPECT_TRUE(engine_->follower.refresh_capture());
  EXPECT_TRUE(engine_->replay_buffer.active());
  unsetenv("FAKE_OBS_HOOKED");
  mark_calls();
  EXPECT_TRUE(engine_->follower.refresh_capture());
  EXPECT_TRUE(engine_->follow.game_paused);
  EXPECT_EQ(engine_->replay_buffer.buffered_seconds(), 0u);
  EXPECT_EQ(calls_of("obs_output_pause"), 1u);
  setenv("FAKE_OBS_HOOKED", "game.exe", 1);
  EXPECT_TRUE(engine_->follower.refresh_capture());
  EXPECT_FALSE(engine_->follow.game_paused);
  EXPECT_EQ(calls_of("obs_output_pause"), 2u);
}

TEST_F(EngineFollowingTest, SlotsFollowTheSystemAudioSetting) {
  audible_ = {"player"};
  running_ = {"init", "player"};
  Config config;
  config.audio_tracks = "separate";
  mark_calls();
  start(config);
  ASSERT_EQ(engine_->follower.apps.slots().size(), 3u);
  EXPECT_EQ(engine_->follower.apps.slots()[0].exe, "player");
  EXPECT_EQ(engine_->follower.recent_apps(5), (AppLists{{"player"}, {}, {}}));

  Config quiet = engine_->cfg;
  quiet.system_audio = false;
  mark_calls();
  auto applied = engine_->apply_live(quiet);
  ASSERT_TRUE(applied);
  EXPECT_TRUE(*applied);
  EXPECT_TRUE(engine_->follower.apps.slots().empty());
  EXPECT_TRUE(engine_->follower.recent_apps(5).empty());
  // The system audio source and the one slot source.
  EXPECT_EQ(calls_of("obs_source_remove"), 2u);
}

// On a loaded machine the following's queries take seconds: asked on a thread of their own, they
// hold neither a refresh, the status nor a save, and their answers are followed once they come.
TEST_F(EngineFollowingTest, SlowQueriesHoldNeitherTheRefreshNorASave) {
  std::promise<void> answered;
  queries_answered_ = answered.get_future().share();
  queries_in_background_ = true;
  audible_ = {"player"};
  running_ = {"init", "player"};
  // What the ticks and a save do, on a thread the test bounds: one that waited would not end.
  auto ticks_and_save = std::async(std::launch::async, [&] {
    start(Config{});
    engine_->follower.refresh_capture();
    engine_->follower.update_app_audio();
    engine_->status();
    setenv("FAKE_OBS_FRAMES", "1000", 1);
    now_ += 5s;
    return static_cast<bool>(engine_->replay_buffer.begin_save());
  });
  bool ended = ticks_and_save.wait_for(quenda::testing::scaled(10s)) == std::future_status::ready;
  answered.set_value();
  ASSERT_TRUE(ended);
  EXPECT_TRUE(ticks_and_save.get());
  engine_->replay_buffer.end_save();
  EXPECT_TRUE(quenda::testing::eventually([&] {
    now_ += 2s;
    engine_->follower.update_app_audio();
    return engine_->follower.recent_apps(1) == AppLists{{"player"}, {}, {}};
  }));
}

}  // namespace
}  // namespace quenda::engine
