#pragma once

// The game-start warning: a game in front for about two seconds while Instant Replay is off
// warns once, until replay next runs.

#include <functional>
#include <optional>
#include <set>
#include <stop_token>
#include <string>

#include "app/shell/app.hpp"
#include "platform/foreground_window.hpp"
#include "platform/monitors.hpp"
#include "platform/running_processes.hpp"

namespace quenda::app {

struct ForegroundApp {
  std::string exe;  // the program's file name, lower-cased
  std::string path;
  bool full_screen = false;
};

struct ForegroundSources {
  platform::ForegroundWindows& windows;
  platform::RunningProcesses& processes;
  platform::Monitors& monitors;
};

// The program of the active window; nothing when any part of it cannot be read.
std::optional<ForegroundApp> foreground_process(ForegroundSources& sources);

// What the watch remembers from one poll to the next.
struct GameWatchState {
  std::set<std::string> warned;
  std::string last;
  int count = 0;
};

// What one poll decides: the exe to warn about now, if any. `program` is asked for only while
// replay does not run and the warning is switched on.
std::optional<std::string> game_watch_step(
    GameWatchState& state, bool replay_running, bool warning_on,
    const std::function<std::optional<ForegroundApp>()>& program);
// One poll of the watch (the loop runs one every 500 ms).
void game_watch_poll(App& app, ForegroundSources& sources, GameWatchState& state);
// The body of the watch thread, until stopped (the program's never is).
void game_watch_loop(App& app, ForegroundSources sources, std::stop_token stop);
// Starts the watch thread over the desktop's active window; a program without a desktop has none.
void start_game_watch(App& app);

}  // namespace quenda::app
