/*
 * Polls the foreground window from its own thread and shows a toast when a game stays in front
 * while no replay engine runs. Each poll reads the engine and the settings first, then
 * game_watch_step does the counting on plain values, so it can be driven without a desktop. The
 * foreground program is looked up through a callback, after the cheaper checks have passed. The
 * state lives on the loop's stack and belongs to that thread alone, so it has no lock.
 */
#include "app/shell/watchers/game_watch.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "app/replay/capture_app.hpp"
#include "app/replay/replay_state.hpp"
#include "app/shell/overlays/overlays.hpp"
#include "common/programs.hpp"
#include "platform/screen_grab.hpp"

namespace quenda::app {
namespace {

// Compares the four edges, not position and size, each within 2 pixels: x 2 with width 1918 ends
// at 1920 and still fills a 1920 wide display. The sums are 64-bit so that a far-off window cannot
// overflow them.
bool edges_match(const platform::ScreenRect& window, const platform::ScreenRect& display) {
  auto near = [](std::int64_t a, std::int64_t b) { return std::llabs(a - b) <= 2; };
  return near(window.x, display.x) && near(window.y, display.y) &&
         near(std::int64_t(window.x) + window.width, std::int64_t(display.x) + display.width) &&
         near(std::int64_t(window.y) + window.height, std::int64_t(display.y) + display.height);
}

bool replay_runs(App& app) {
  CaptureApp* capture = app.capture();
  if (!capture || !app.state().settings().replay_enabled) return false;
  ReplayState& replay = capture->replay();
  std::lock_guard lock(replay.mutex);
  return replay.engine != nullptr;
}

// Leaves `warned` alone, so a game that comes back to the front is not warned about again.
void reset(GameWatchState& state) {
  state.last.clear();
  state.count = 0;
}

}  // namespace

std::optional<ForegroundApp> foreground_process(ForegroundSources& sources) {
  auto window = sources.windows.current();
  if (!window || window->pid == 0) return std::nullopt;
  std::string path = sources.processes.executable_path(window->pid);
  if (path.empty()) return std::nullopt;
  // Named as the engine names it: a Wine game by its Windows program, not by Wine's loader.
  ProgramName name = program_name(path, is_wine_loader(exe_name(path))
                                            ? sources.processes.command_line(window->pid)
                                            : std::vector<std::string>());
  ForegroundApp found;
  found.path = std::move(name.path);
  found.exe = std::move(name.exe);
  const platform::ScreenRect& rect = window->rect;
  // The window's centre picks the display, so a window reaching over two is measured against the
  // one nearest its middle.
  auto display = platform::display_nearest(sources.monitors.list(),
                                           {static_cast<std::int32_t>(rect.x + rect.width / 2),
                                            static_cast<std::int32_t>(rect.y + rect.height / 2)});
  found.full_screen = display && edges_match(rect, display->rect);
  return found;
}

std::optional<std::string> game_watch_step(
    GameWatchState& state, bool replay_running, bool warning_on,
    const std::function<std::optional<ForegroundApp>()>& foreground) {
  if (replay_running) {
    state.warned.clear();
    return std::nullopt;
  }
  if (!warning_on) return std::nullopt;
  auto program = foreground();
  // An unreadable foreground neither counts nor resets: two polls of a game, one of nothing and
  // two more of the game warn on the fifth.
  if (!program) return std::nullopt;
  std::string_view stem = program->exe;
  while (stem.ends_with(".exe"))
    stem.remove_suffix(4);
  // A program in a store folder counts even in a window; elsewhere it must fill the display.
  if (stem.empty() || never_a_game(stem) ||
      (!program->full_screen && !on_store_path(program->path)) ||
      state.warned.contains(program->exe)) {
    reset(state);
    return std::nullopt;
  }
  if (program->exe != state.last) {
    state.last = program->exe;
    state.count = 1;
    return std::nullopt;
  }
  // The first sighting set the count to 1, so the fourth poll in a row warns, about 1.5 seconds
  // later.
  if (++state.count != 4) return std::nullopt;
  state.warned.insert(program->exe);
  return program->exe;
}

void game_watch_poll(App& app, ForegroundSources& sources, GameWatchState& state) {
  bool running = replay_runs(app);
  records::Settings settings = app.state().settings();
  auto exe = game_watch_step(state, running, settings.warn_game_replay_off,
                             [&] { return foreground_process(sources); });
  if (!exe) return;
  std::string name = app.capture() ? app.capture()->game_display_name(*exe) : *exe;
  toast(app, "warning", name + " started \u00b7 replay is off",
        "Press " + settings.hotkey_toggle + " to start the buffer");
}

void game_watch_loop(App& app, ForegroundSources sources, std::stop_token stop) {
  GameWatchState state;
  std::mutex mutex;
  std::condition_variable_any wake;
  for (;;) {
    {
      std::unique_lock lock(mutex);
      // The predicate stays false, so a stop request also makes wait_for return false; without the
      // second check the loop would poll once more before ending.
      if (wake.wait_for(lock, stop, std::chrono::milliseconds(500), [] { return false; }) ||
          stop.stop_requested())
        return;
    }
    game_watch_poll(app, sources, state);
  }
}

void start_game_watch(App& app) {
  DesktopServices* desktop = app.desktop();
  if (!desktop) return;
  ForegroundSources sources{
      desktop->foreground, desktop->processes ? *desktop->processes : platform::running_processes(),
      desktop->monitors};
  app.slots().game_watch = std::jthread(
      [&app, sources](std::stop_token stop) { game_watch_loop(app, sources, std::move(stop)); });
}

}  // namespace quenda::app
