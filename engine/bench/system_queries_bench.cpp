// Times one full refresh of the system queries the engine makes every 500 ms while it captures:
// the foreground window with its process, the running processes and the audio sessions. Runs
// against an X server and a sound server of its own, with a playing stream and an active window.

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "engine/system.hpp"
#include "platform/testing/test_services.hpp"

namespace {

using quenda::engine::SystemQueries;
using Clock = std::chrono::steady_clock;

// Names a window of this process active, as a window manager would.
void make_active_window(xcb_connection_t* connection) {
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  xcb_window_t window = xcb_generate_id(connection);
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1920, 1080, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
  auto atom = [&](const char* name) {
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name),
                              nullptr),
        &std::free);
    return reply->atom;
  };
  uint32_t pid = static_cast<uint32_t>(getpid());
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_PID"),
                      XCB_ATOM_CARDINAL, 32, 1, &pid);
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, screen->root, atom("_NET_ACTIVE_WINDOW"),
                      XCB_ATOM_WINDOW, 32, 1, &window);
  free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

struct Figures {
  double median_ms;
  double p90_ms;
};

Figures time_runs(int runs, const std::function<void()>& body) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    body();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], times[times.size() * 9 / 10]};
}

}  // namespace

int main() {
  quenda::testing::TestXServer x;
  quenda::testing::TestSoundServer pulse({{"bench_a", "BenchA"}, {"bench_b", "BenchB"}});
  setenv("DISPLAY", x.display().c_str(), 1);
  setenv("PULSE_SERVER", pulse.server().c_str(), 1);
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  make_active_window(connection);
  auto env = quenda::testing::environment_with({{"PULSE_SERVER", pulse.server()}});
  pid_t player_a = quenda::testing::spawn(
      {"pacat", "--playback", "--device=bench_a", "--raw", "/dev/zero"}, env);
  pid_t player_b = quenda::testing::spawn(
      {"pacat", "--playback", "--device=bench_b", "--raw", "/dev/zero"}, env);
  SystemQueries& system = SystemQueries::real();
  quenda::testing::wait_until([&] { return system.audio_sessions().size() == 2; });

  constexpr int kRuns = 200;
  size_t processes = system.processes().size();
  size_t sessions = system.audio_sessions().size();
  bool found_window = !system.foreground().exe.empty();
  Figures refresh = time_runs(kRuns, [&] {
    system.foreground();
    system.processes();
    system.audio_sessions();
  });
  Figures foreground = time_runs(kRuns, [&] { system.foreground(); });
  Figures listing = time_runs(kRuns, [&] { system.processes(); });
  Figures audio = time_runs(kRuns, [&] { system.audio_sessions(); });

  std::printf("system queries, %d runs each (%zu processes, %zu audio sessions, window %s)\n",
              kRuns, processes, sessions, found_window ? "named" : "missing");
  std::printf("  full refresh    median %.3f ms  p90 %.3f ms  (target: under 5 ms)\n",
              refresh.median_ms, refresh.p90_ms);
  std::printf("  foreground      median %.3f ms  p90 %.3f ms\n", foreground.median_ms,
              foreground.p90_ms);
  std::printf("  processes       median %.3f ms  p90 %.3f ms\n", listing.median_ms, listing.p90_ms);
  std::printf("  audio sessions  median %.3f ms  p90 %.3f ms\n", audio.median_ms, audio.p90_ms);

  quenda::testing::stop(player_a);
  quenda::testing::stop(player_b);
  xcb_disconnect(connection);
  return refresh.median_ms < 5.0 ? 0 : 1;
}
