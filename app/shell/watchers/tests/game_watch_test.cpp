/*
 * Checks the game-start warning at two levels. Scripted lists of polls go through game_watch_step,
 * with no window or thread, and the numbers of the polls that warn are compared. A second test
 * puts fake windows and processes behind foreground_process and game_watch_poll and reads the
 * toast that comes out. No test waits, because the polls are called directly and not by the 500 ms
 * loop.
 */
#include "app/shell/watchers/game_watch.hpp"

#include <gtest/gtest.h>

#include "app/shell/tests/desktop_fixture.hpp"
#include "platform/fake/running_processes.hpp"

namespace quenda::app {
namespace {

// Not full screen, so its store folder alone makes it count.
const ForegroundApp kSteamGame{"hollow", "/home/u/.steam/steam/steamapps/common/Hollow/hollow",
                               false};
// Full screen, yet turned away by its name.
const ForegroundApp kBrowser{"chrome", "/opt/google/chrome/chrome", true};
const ForegroundApp kEditor{"gedit", "/usr/bin/gedit", false};
// Outside any store folder, so it counts just because it fills the display.
const ForegroundApp kFullScreenTool{"tool", "/usr/bin/tool", true};
const ForegroundApp kWindowsGame{"game.exe", "/x/Epic Games/G/game.exe", false};

// The defaults are the state that can warn: {kSteamGame} alone is a game in front with replay off,
// a first `true` means replay runs, and a second `false` switches the warning off.
struct Poll {
  std::optional<ForegroundApp> program;
  bool replay_running = false;
  bool warning_on = true;
};

// The 1-based polls that warn.
std::vector<int> warning_polls(const std::vector<Poll>& polls, GameWatchState& state) {
  std::vector<int> warned;
  for (std::size_t at = 0; at < polls.size(); ++at) {
    const Poll& poll = polls[at];
    if (game_watch_step(state, poll.replay_running, poll.warning_on, [&] { return poll.program; }))
      warned.push_back(static_cast<int>(at) + 1);
  }
  return warned;
}

std::vector<Poll> times(int count, Poll poll) {
  return std::vector<Poll>(static_cast<std::size_t>(count), poll);
}

// Joins runs of polls, so a case reads as a timeline.
std::vector<Poll> operator+(std::vector<Poll> a, const std::vector<Poll>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(GameWatchStep, WarnsOnTheFourthPollInFrontOnceUntilReplayRuns) {
  struct Case {
    const char* name;
    std::vector<Poll> polls;
    std::vector<int> warnings;
  };
  // In "again after replay ran", poll 4 warns, polls 5 to 8 stay silent, poll 9 runs replay and
  // clears the memory, and polls 10 to 13 count to four again. In "switched off changes nothing",
  // two polls count, five are skipped, and the next two reach four on poll 9.
  const Case cases[] = {
      {"store game in a window", times(8, {kSteamGame}), {4}},
      {"store folder of a Windows game", times(5, {kWindowsGame}), {4}},
      {"browser full screen", times(8, {kBrowser}), {}},
      {"Linux browser full screen",
       times(8, {ForegroundApp{"chromium", "/usr/lib/chromium/chromium", true}}),
       {}},
      {"terminal full screen",
       times(8,
             {ForegroundApp{"gnome-terminal-server", "/usr/libexec/gnome-terminal-server", true}}),
       {}},
      {"program in a window elsewhere", times(8, {kEditor}), {}},
      {"program full screen elsewhere", times(4, {kFullScreenTool}), {4}},
      {"another program resets",
       times(3, {kSteamGame}) + times(1, {kEditor}) + times(4, {kSteamGame}),
       {8}},
      {"no foreground keeps the count",
       times(2, {kSteamGame}) + times(1, {}) + times(2, {kSteamGame}),
       {5}},
      {"again after replay ran",
       times(4, {kSteamGame}) + times(4, {kSteamGame}) + times(1, {kSteamGame, true}) +
           times(4, {kSteamGame}),
       {4, 13}},
      {"switched off changes nothing",
       times(2, {kSteamGame}) + times(5, {kSteamGame, false, false}) + times(2, {kSteamGame}),
       {9}},
  };
  for (const Case& c : cases) {
    // A fresh state for each case, since a warning given in one would silence the same game in the
    // next.
    GameWatchState state;
    EXPECT_EQ(warning_polls(c.polls, state), c.warnings) << c.name;
  }
}

class GameWatchTest : public ::testing::Test, public testing::DesktopFixture {};

TEST_F(GameWatchTest, APollReadsTheActiveWindowsProgramAndToastsTheWarning) {
  prepare();
  platform::fake::FakeRunningProcesses processes;
  processes.processes = {{77, "/games/SteamLibrary/steamapps/common/Hades/Hades.exe"},
                         {78, "/usr/bin/Game"}};
  ForegroundSources sources{foreground, processes, monitors};
  foreground.window = platform::ForegroundWindow{77, {100, 100, 800, 600}};
  auto windowed = foreground_process(sources);
  ASSERT_TRUE(windowed);
  EXPECT_EQ(windowed->exe, "hades.exe");
  EXPECT_FALSE(windowed->full_screen);
  // The edges lie at 2, -2, 1920 and 1080, the most that still matches a 1920 by 1080 display.
  foreground.window = platform::ForegroundWindow{78, {2, -2, 1918, 1082}};
  auto full = foreground_process(sources);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->exe, "game");
  EXPECT_TRUE(full->full_screen);
  // No process has the id 79, so its path is empty and there is no program to report.
  foreground.window = platform::ForegroundWindow{79, {0, 0, 1920, 1080}};
  EXPECT_FALSE(foreground_process(sources));

  // A Wine game is named by its Windows program, as the engine names it, so each is its own.
  processes.processes.push_back({80, "/usr/lib/wine/wine64-preloader"});
  // The loader's path says nothing about the game, so the name comes from the command line; the
  // drive letter goes and the slashes turn, while the path keeps its case.
  processes.command_lines[80] = {"/usr/lib/wine/wine64-preloader", "Z:\\games\\Quake.exe"};
  foreground.window = platform::ForegroundWindow{80, {0, 0, 1920, 1080}};
  auto wine = foreground_process(sources);
  ASSERT_TRUE(wine);
  EXPECT_EQ(wine->exe, "quake.exe");
  EXPECT_EQ(wine->path, "/games/Quake.exe");

  foreground.window = platform::ForegroundWindow{77, {100, 100, 800, 600}};
  GameWatchState state;
  // The fourth poll warns and the last two must add nothing. The window is not full screen, so the
  // steamapps path is what makes it count.
  for (int poll = 0; poll < 6; ++poll)
    game_watch_poll(app, sources, state);
  EXPECT_EQ(toasts(), (std::vector<std::string>{"warning | Game hades.exe started \u00b7 replay is "
                                                "off | Press Ctrl+Shift+F9 to start the buffer"}));
}

}  // namespace
}  // namespace quenda::app
