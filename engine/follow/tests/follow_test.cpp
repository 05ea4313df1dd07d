// Following the foreground game against a scripted pipeline.
#include "engine/follow/follow.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quenda::engine {
namespace {

// Answers from its fields and records what it is told to do. A started buffer shows up in the next
// replay_active call, so a run of refreshes sees the effect of earlier ones.
class ScriptedPipeline final : public FollowedPipeline {
 public:
  GameHook hook;
  bool sized = true;
  Foreground front;
  // Stays true while paused, as refresh_game_mode resumes a buffer only if it is still active.
  bool replay_running = false;
  bool replay_paused = false;
  // Refuses pausing only; resuming succeeds regardless.
  bool pause_fails = false;
  bool start_fails = false;
  // The show calls in order; an empty list proves that the output was never switched.
  std::vector<Video> shown;
  // Counts attempts, including those that start_fails turns into failures.
  int starts = 0;

  GameHook game_hook() override { return hook; }
  bool game_sized() override { return sized; }
  Foreground foreground() override { return front; }
  void show(Video video) override { shown.push_back(video); }
  bool replay_active() override { return replay_running; }
  bool pause_replay(bool paused) override {
    if (paused && pause_fails) return false;
    replay_paused = paused;
    return true;
  }
  void start_replay() override {
    ++starts;
    if (!start_fails) replay_running = true;
  }

  // A hooked game that is also the foreground program.
  void game_in_front(const std::string& exe) {
    // Both sides get the same text and are compared exactly, so callers pass a lower-case name.
    // The folder is not a store folder, which keeps the fallback rule out of these cases.
    hook = {true, exe};
    front = {exe, "C:\\Games\\" + exe, true};
  }
};

// Names are matched after trimming, lower-casing and the removal of one extension: "Discord.exe"
// is refused as "discord", while "steam.exe.exe" passes as "steam.exe". "steamy.exe" shows that
// the whole name has to match, not its beginning.
TEST(Candidates, SkipListExtensionCaseAndSpaces) {
  struct Case {
    const char* name;
    bool candidate;
  };
  for (const Case& c :
       {Case{"game.exe", true}, Case{"Game.EXE ", true}, Case{" game", true}, Case{".exe", false},
        Case{"", false}, Case{"   ", false}, Case{"steam.exe", false}, Case{"explorer.exe", false},
        Case{"Discord.exe", false}, Case{"quenda-engine", false}, Case{"quenda", false},
        Case{"WebKitWebProcess", false}, Case{"steam.exe.exe", true}, Case{"steamy.exe", true}}) {
    // The quotes make blanks visible in a failure message.
    EXPECT_EQ(is_candidate(c.name), c.candidate) << '"' << c.name << '"';
  }
}

// State and pipeline last for the whole test, because confirmations are counted across refreshes.
// Replay is wanted here, though the default mode pays no attention to it.
class DefaultMode : public ::testing::Test {
 protected:
  bool refresh() { return refresh_capture(state, pipeline, {false, true}); }
  Following state;
  ScriptedPipeline pipeline;
};

TEST_F(DefaultMode, HookedGameSwitchesOnTheSecondRefreshAndLeavesAtOnce) {
  pipeline.game_in_front("game.exe");
  EXPECT_FALSE(refresh());
  EXPECT_EQ(state.pending_game, "game.exe");
  EXPECT_TRUE(pipeline.shown.empty());
  EXPECT_TRUE(refresh());
  EXPECT_EQ(pipeline.shown, std::vector<Video>{Video::game});
  EXPECT_EQ(state.active_game, "game.exe");
  EXPECT_EQ(state.recording_game, "game.exe");
  EXPECT_EQ(source_label(state, false), "game");
  // The game scene is already showing, so the name is merely set again and show is not called.
  EXPECT_FALSE(refresh());
  EXPECT_EQ(pipeline.shown.size(), 1u);

  // Alt-tab to the desktop.
  pipeline.front = {"explorer.exe", "C:\\Windows\\explorer.exe", false};
  // The foreground no longer matches the hook, which ends the capture without confirmation. The
  // active name is cleared, but the recording name stays.
  EXPECT_TRUE(refresh());
  EXPECT_EQ(pipeline.shown.back(), Video::desktop);
  EXPECT_EQ(state.active_game, "");
  EXPECT_EQ(state.recording_game, "game.exe");
  EXPECT_EQ(source_label(state, false), "desktop");

  // Coming back takes two refreshes again.
  pipeline.game_in_front("game.exe");
  // The earlier switch cleared the pending name, so this sighting counts as 1 again.
  EXPECT_FALSE(refresh());
  EXPECT_TRUE(refresh());
  EXPECT_EQ(state.video_now, Video::game);
}

// Four refreshes are one more than the longest confirmation, so a switch that was merely late
// would be caught too.
TEST_F(DefaultMode, GameWithoutAPictureOrNotInFrontDoesNotSwitch) {
  pipeline.game_in_front("game.exe");
  pipeline.sized = false;
  for (int i = 0; i < 4; ++i)
    EXPECT_FALSE(refresh());
  pipeline.sized = true;
  // The hook is intact but belongs to another program than the one in front. With full screen off,
  // the store rule cannot apply either.
  pipeline.front.exe = "other.exe";
  pipeline.front.fullscreen = false;
  for (int i = 0; i < 4; ++i)
    EXPECT_FALSE(refresh());
  // Hooked, in front and with a picture, but on the skip list.
  pipeline.game_in_front("discord.exe");
  for (int i = 0; i < 4; ++i)
    EXPECT_FALSE(refresh());
  EXPECT_TRUE(pipeline.shown.empty());
  EXPECT_EQ(state.video_now, Video::desktop);
}

// Nothing is hooked, so the store rule decides alone. It changes the name and the label but never
// the scene, which is why the list of shown scenes stays empty to the end.
TEST_F(DefaultMode, FullScreenStoreGameFallsBackOnTheThirdRefresh) {
  pipeline.front = {"game.exe", "D:\\SteamLibrary\\steamapps\\common\\Title\\game.exe", true};
  EXPECT_FALSE(refresh());
  EXPECT_FALSE(refresh());
  EXPECT_TRUE(refresh());
  EXPECT_TRUE(state.fallback);
  EXPECT_EQ(state.active_game, "game.exe");
  EXPECT_EQ(state.recording_game, "game.exe");
  EXPECT_EQ(source_label(state, false), "fallback");
  // The fallback already names this game, so the refresh returns before it counts anything.
  EXPECT_FALSE(refresh());
  EXPECT_TRUE(pipeline.shown.empty());

  // A different store game replaces the name only after its own three refreshes.
  pipeline.front = {"other.exe", "/games/steamapps/common/Other/other.exe", true};
  // The new name starts its own count at 1, and the old one stays active until that count reaches
  // 3.
  EXPECT_FALSE(refresh());
  EXPECT_FALSE(refresh());
  EXPECT_EQ(state.active_game, "game.exe");
  EXPECT_TRUE(refresh());
  EXPECT_EQ(state.active_game, "other.exe");

  // Leaving full screen ends the fallback at once.
  pipeline.front.fullscreen = false;
  // Losing one condition of the store rule is enough, and the name goes with the fallback.
  EXPECT_TRUE(refresh());
  EXPECT_FALSE(state.fallback);
  EXPECT_EQ(state.active_game, "");
  EXPECT_EQ(state.recording_game, "other.exe");
  EXPECT_EQ(source_label(state, false), "desktop");
  EXPECT_TRUE(pipeline.shown.empty());
}

// Each foreground fails a different condition: the first is on the skip list, the second lies
// outside the store folders and the third is not full screen.
TEST_F(DefaultMode, StoreRulesNeverNameLaunchersOrOtherFolders) {
  for (Foreground front : {Foreground{"steam.exe", "C:\\Steam\\steamapps\\common\\steam.exe", true},
                           Foreground{"game.exe", "C:\\Games\\game.exe", true},
                           Foreground{"game.exe", "C:\\XboxGames\\game.exe", false}}) {
    pipeline.front = front;
    for (int i = 0; i < 4; ++i)
      EXPECT_FALSE(refresh()) << front.path;
    EXPECT_FALSE(state.fallback);
  }
}

// One confirmation slot for both rules: a store game seen unhooked and then hooked keeps counting.
TEST_F(DefaultMode, StoreSightingCountsTowardTheGameSwitch) {
  // The store rule sets the count to 1. Once the hook reports the same name, the hook rule raises
  // it to 2, which is all it needs, so no third refresh follows.
  pipeline.front = {"game.exe", "C:\\XboxGames\\Title\\game.exe", true};
  EXPECT_FALSE(refresh());
  pipeline.hook = {true, "game.exe"};
  EXPECT_TRUE(refresh());
  EXPECT_EQ(state.video_now, Video::game);
  EXPECT_FALSE(state.fallback);
}

// Refreshes in game mode with the replay buffer wanted unless a test says otherwise.
class GameMode : public ::testing::Test {
 protected:
  // The pipeline starts game mode on the game scene.
  GameMode() { state.video_now = Video::game; }
  bool refresh(bool replay = true) { return refresh_capture(state, pipeline, {true, replay}); }
  Following state;
  ScriptedPipeline pipeline;
};

TEST_F(GameMode, LosingTheGamePausesAndRegainingResumes) {
  pipeline.hook = {true, "game.exe"};
  pipeline.sized = false;  // the size does not matter here
  EXPECT_TRUE(refresh());
  EXPECT_EQ(pipeline.starts, 1);
  EXPECT_TRUE(pipeline.replay_running);
  EXPECT_EQ(state.active_game, "game.exe");
  // The buffer runs and is not paused, so a hooked game leaves nothing to do.
  EXPECT_FALSE(refresh());

  pipeline.hook = {};
  EXPECT_TRUE(refresh());
  EXPECT_TRUE(state.game_paused);
  EXPECT_TRUE(pipeline.replay_paused);
  EXPECT_EQ(state.active_game, "game.exe");
  // The pause flag is set, so no second pause is requested.
  EXPECT_FALSE(refresh());

  // A hooked program on the skip list counts as no game and does not resume the buffer.
  pipeline.hook = {true, "discord.exe"};
  EXPECT_FALSE(refresh());
  EXPECT_TRUE(state.game_paused);

  pipeline.hook = {true, "game.exe"};
  EXPECT_TRUE(refresh());
  EXPECT_FALSE(state.game_paused);
  EXPECT_FALSE(pipeline.replay_paused);
  // Still one start: regaining the game resumed the existing buffer.
  EXPECT_EQ(pipeline.starts, 1);
  EXPECT_EQ(source_label(state, true), "game");
  EXPECT_TRUE(pipeline.shown.empty());
}

TEST_F(GameMode, FailuresAreRetriedOnTheNextRefresh) {
  pipeline.hook = {true, "game.exe"};
  pipeline.start_fails = true;
  EXPECT_TRUE(refresh());  // the active game changed
  // A second start was tried and failed, but neither the name nor the buffer changed, so nothing
  // is reported.
  EXPECT_FALSE(refresh());
  EXPECT_EQ(pipeline.starts, 2);
  pipeline.start_fails = false;
  EXPECT_TRUE(refresh());
  EXPECT_TRUE(pipeline.replay_running);

  pipeline.hook = {};
  pipeline.pause_fails = true;
  // The refused pause leaves the flag unset, which is what makes the next refresh ask again.
  EXPECT_FALSE(refresh());
  EXPECT_FALSE(state.game_paused);
  pipeline.pause_fails = false;
  EXPECT_TRUE(refresh());
  EXPECT_TRUE(state.game_paused);
}

// With replay not wanted, the buffer is neither started nor paused.
TEST_F(GameMode, WithoutReplayOnlyTheNameFollows) {
  pipeline.hook = {true, "game.exe"};
  EXPECT_TRUE(refresh(false));
  EXPECT_EQ(pipeline.starts, 0);
  pipeline.hook = {true, "other.exe"};
  EXPECT_TRUE(refresh(false));
  EXPECT_EQ(state.active_game, "other.exe");
  pipeline.hook = {};
  // Losing the hook keeps the name "other.exe", so there is no change to report.
  EXPECT_FALSE(refresh(false));
  EXPECT_FALSE(state.game_paused);
}

// The labels are checked in rising order of precedence: the fallback hides waiting, and the game
// scene hides a fallback that is still set.
TEST(SourceLabel, WaitingOnlyBeforeTheGameSceneShows) {
  Following state;
  EXPECT_EQ(source_label(state, true), "waiting");
  state.fallback = true;
  EXPECT_EQ(source_label(state, true), "fallback");
  state.video_now = Video::game;
  EXPECT_EQ(source_label(state, false), "game");
}

}  // namespace
}  // namespace quenda::engine
