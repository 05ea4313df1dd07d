// Times one full refresh of the system queries the engine makes every 500 ms while it captures:
// the foreground window with its process, the running processes and the audio sessions, and
// the per-application audio's queries (the programs heard, those on the system-audio device).
// Runs against an X server and a sound server of its own, with five playing streams and an
// active window; also measures what the peak meters on those streams cost the sound server.

#include <sys/resource.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "common/bench_figures.hpp"
#include "engine/app_audio/app_audio.hpp"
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
    times.push_back(quenda::bench::ms_since(start));
  }
  return {quenda::bench::median(times), quenda::bench::percentile(times, 0.9)};
}

// CPU seconds a process has used (user and system).
double cpu_seconds_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::string after = text.substr(text.rfind(')') + 2);
  unsigned long utime = 0, stime = 0;
  std::sscanf(after.c_str(), "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime);
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double own_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& time) { return time.tv_sec + time.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The sound server's and this process's CPU share over `seconds`, querying the sessions every
// 500 ms as the engine's refresh does when `query` is set.
std::pair<double, double> cpu_share(pid_t server, double seconds,
                                    const std::function<void()>& query) {
  double server_before = cpu_seconds_of(server), own_before = own_cpu_seconds();
  auto start = Clock::now();
  while (std::chrono::duration<double>(Clock::now() - start).count() < seconds) {
    if (query) query();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  return {(cpu_seconds_of(server) - server_before) / elapsed,
          (own_cpu_seconds() - own_before) / elapsed};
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
  // Five playing streams of noise, three on the default output and two on another.
  constexpr int kStreams = 5;
  std::vector<pid_t> players;
  for (int stream = 0; stream < kStreams; ++stream) {
    std::string device = stream < 3 ? "--device=bench_a" : "--device=bench_b";
    players.push_back(
        quenda::testing::spawn({"pacat", "--playback", device, "--raw", "/dev/urandom"}, env));
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // The sound server without peak meters, then with one meter per stream.
  auto [server_bare, own_bare] = cpu_share(pulse.pid(), 3.0, nullptr);
  SystemQueries& system = SystemQueries::real();
  quenda::testing::wait_until([&] { return system.audio_sessions().size() == kStreams; });
  auto [server_metered, own_metered] =
      cpu_share(pulse.pid(), 3.0, [&] { system.audio_sessions(); });
  size_t audible = quenda::engine::audible_programs(system).size();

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
  Figures following = time_runs(kRuns, [&] {
    system.foreground();
    quenda::engine::audible_programs(system);
    quenda::engine::session_programs(system, "");
  });

  std::printf("system queries, %d runs each (%zu processes, %zu audio sessions, window %s)\n",
              kRuns, processes, sessions, found_window ? "named" : "missing");
  std::printf("  full refresh    median %.3f ms  p90 %.3f ms  (target: under 5 ms)\n",
              refresh.median_ms, refresh.p90_ms);
  std::printf("  foreground      median %.3f ms  p90 %.3f ms\n", foreground.median_ms,
              foreground.p90_ms);
  std::printf("  processes       median %.3f ms  p90 %.3f ms\n", listing.median_ms, listing.p90_ms);
  std::printf("  audio sessions  median %.3f ms  p90 %.3f ms\n", audio.median_ms, audio.p90_ms);
  std::printf(
      "  foreground + sessions (heard, on the system device)\n"
      "                  median %.3f ms  p90 %.3f ms  (target: under 5 ms; %zu heard)\n",
      following.median_ms, following.p90_ms, audible);
  std::printf(
      "  peak meters: sound server CPU %.2f %% bare, %.2f %% with %d meters; this process"
      " %.2f %% -> %.2f %% (queries every 500 ms)\n",
      100 * server_bare, 100 * server_metered, kStreams, 100 * own_bare, 100 * own_metered);

  for (pid_t player : players)
    quenda::testing::stop(player);
  xcb_disconnect(connection);
  return refresh.median_ms < 5.0 && following.median_ms < 5.0 ? 0 : 1;
}
