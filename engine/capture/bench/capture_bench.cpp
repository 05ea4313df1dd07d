// Capture engine benchmarks, printed side by side:
//   1. save latency, "save" request to reply, median of 5, through the engine program;
//   2. CPU and memory while buffering 1280x720 at 30 fps: the engine program, a bare libobs
//      pipeline with the same sources and encoder, and ffmpeg x11grab + libx264 at the same preset;
//   3. the hand-over after a save (the old output let go once its file is written; the new one
//      took over before, so this is not the captured time lost, which it does not measure);
//   4. CPU and memory of one engine with a full-screen game window hooked (window capture),
//      then with that window closed (display capture of the same screen), under openbox.
// Usage: quenda_capture_bench <path of quenda-engine>   (the bare pipeline runs as "--bare").
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "engine/capture/engine.hpp"
#include "engine/obs/profile.hpp"
#include "platform/testing/test_services.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace quenda;
using quenda::engine::Clock;

namespace {

constexpr auto warm_up = 4s;
constexpr auto window = 15s;

fs::path runtime_dir() {
  return QUENDA_OBS_RUNTIME_DIR;
}

obs::Paths runtime_paths(const fs::path& config) {
  return {.bin = runtime_dir() / "bin" / "64bit",
          .plugins = runtime_dir() / "obs-plugins" / "64bit",
          .data = runtime_dir() / "data",
          .config = config};
}

engine::Config bench_config(const fs::path& folder) {
  engine::Config config;
  config.fps = 30;
  config.resolution = "720p";
  config.bitrate_mbps = 4;
  config.buffer_seconds = 30;
  config.audio_tracks = "mixed";
  config.system_device = "bench";
  config.output_dir = (folder / "clips").string();
  return config;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Usage {
  double cores = 0;
  double rss_mb = 0;
};

uint64_t cpu_ticks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  uint64_t utime = 0, stime = 0;
  for (int index = 3; fields >> field; ++index) {
    if (index == 14) utime = std::stoull(field);
    if (index == 15) {
      stime = std::stoull(field);
      break;
    }
  }
  return utime + stime;
}

double rss_mb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// CPU over the measuring window after a warm-up, and memory at its end.
Usage measure(pid_t pid) {
  std::this_thread::sleep_for(warm_up);
  uint64_t before = cpu_ticks(pid);
  auto start = Clock::now();
  std::this_thread::sleep_for(window);
  uint64_t after = cpu_ticks(pid);
  return {static_cast<double>(after - before) / sysconf(_SC_CLK_TCK) / seconds_since(start),
          rss_mb(pid)};
}

// The engine program on pipes.
class EngineProgram {
 public:
  explicit EngineProgram(const std::string& path, const fs::path& data) {
    int input[2], output[2];
    if (pipe(input) != 0 || pipe(output) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    auto env = testing::environment_with({{"XDG_DATA_HOME", data.string()}});
    std::vector<char*> envp;
    for (auto& entry : env)
      envp.push_back(entry.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data()) != 0) {
      throw std::runtime_error("cannot start " + path);
    }
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    close(output[1]);
    to_ = input[1];
    from_ = fdopen(output[0], "r");
    line();  // ready
  }
  ~EngineProgram() {
    write("{\"op\":\"stop\",\"id\":99}");
    close(to_);
    std::fclose(from_);
    testing::wait_for(pid_);
  }

  void write(const std::string& request) {
    std::string text = request + "\n";
    if (::write(to_, text.data(), text.size()) < 0) throw std::runtime_error("write");
  }
  std::string line() {
    char* text = nullptr;
    size_t size = 0;
    ssize_t got = getline(&text, &size, from_);
    std::string result = got > 0 ? std::string(text, got) : std::string();
    free(text);
    return result;
  }
  // The reply with this id, skipping events.
  std::string reply(int id) {
    std::string marker = "\"id\":" + std::to_string(id) + ",";
    for (std::string next = line(); !next.empty(); next = line()) {
      if (next.find(marker) != std::string::npos) return next;
    }
    return {};
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
  int to_ = -1;
  std::FILE* from_ = nullptr;
};

std::string start_request(const fs::path& folder) {
  return "{\"op\":\"start\",\"id\":1,\"config\":{\"fps\":30,\"resolution\":\"720p\","
         "\"bitrateMbps\":4,\"bufferSeconds\":30,\"audioTracks\":\"mixed\","
         "\"systemDevice\":\"bench\",\"outputDir\":\"" +
         (folder / "clips").string() + "\"}}";
}

// The engine's own pipeline built with bare libobs calls: the same sources, encoders and
// replay buffer, none of the engine's loop, status or health around it.
int run_bare(const fs::path& folder) {
  auto obs_loaded =
      obs::load_obs(runtime_paths(folder / "bare-config"), [](int, const char*, va_list, void*) {});
  if (!obs_loaded) return 1;
  obs::Obs& obs = *obs_loaded;
  engine::Config config = bench_config(folder);
  Display* display = XOpenDisplay(nullptr);
  obs.obs_set_nix_platform(obs::profile::nix_platform_x11_egl);
  obs.obs_set_nix_platform_display(display);
  if (!obs.obs_startup("en-US", (folder / "bare-config").c_str(), nullptr)) return 1;
  obs::VideoInfo video = engine::video_info(config, {1920, 1080}, {1280, 720}, 0);
  if (obs.obs_reset_video(&video) != 0) return 1;
  obs::AudioInfo audio{48000, 2};
  obs.obs_reset_audio(&audio);
  obs::load_plugins(obs, runtime_paths(folder));
  auto screen = engine::make_data(obs, {{"screen", int64_t{0}}, {"show_cursor", true}});
  obs::Source* desktop = obs.obs_source_create("xshm_input", "desktop", screen.get(), nullptr);
  obs.obs_set_output_source(0, desktop);
  auto sound = engine::make_data(obs, {{"device_id", std::string("bench.monitor")}});
  obs::Source* system =
      obs.obs_source_create("pulse_output_capture", "system", sound.get(), nullptr);
  obs.obs_set_output_source(1, system);
  engine::EncoderRow x264{"h264", "x264", "obs_x264"};
  auto video_settings = engine::make_data(obs, engine::video_encoder_settings(config, x264, 0, 4));
  obs::Encoder* venc =
      obs.obs_video_encoder_create("obs_x264", "x264", video_settings.get(), nullptr);
  obs.obs_encoder_set_video(venc, obs.obs_get_video());
  auto audio_settings = engine::make_data(obs, engine::audio_encoder_settings(config));
  obs::Encoder* aenc =
      obs.obs_audio_encoder_create("ffmpeg_aac", "aac", audio_settings.get(), 0, nullptr);
  obs.obs_encoder_set_audio(aenc, obs.obs_get_audio());
  fs::create_directories(config.output_dir);
  auto replay = engine::make_data(obs, engine::replay_settings(config));
  obs::Output* output = obs.obs_output_create("replay_buffer", "replay", replay.get(), nullptr);
  obs.obs_output_set_video_encoder(output, venc);
  obs.obs_output_set_audio_encoder(output, aenc, 0);
  if (!obs.obs_output_start(output)) return 1;
  std::this_thread::sleep_for(warm_up + window + 2s);
  obs.obs_output_stop(output);
  while (obs.obs_output_active(output))
    std::this_thread::sleep_for(25ms);
  obs.obs_output_release(output);
  obs.obs_encoder_release(venc);
  obs.obs_encoder_release(aenc);
  obs.obs_set_output_source(0, nullptr);
  obs.obs_set_output_source(1, nullptr);
  obs.obs_source_release(desktop);
  obs.obs_source_release(system);
  obs.obs_shutdown();
  XCloseDisplay(display);
  return 0;
}

// The figures go to a descriptor of their own: libobs's muxer helper prints on standard output.
std::FILE* report = stdout;

void print_usage(const char* what, Usage usage, Usage engine) {
  std::fprintf(report, "  %-34s %5.2f cores  %6.1f MB   engine/this: CPU %.2f, memory %.2f\n", what,
               usage.cores, usage.rss_mb, engine.cores / usage.cores, engine.rss_mb / usage.rss_mb);
}

std::atomic<int> saved_signals{0};

// The hand-over after a save: begin a save, wait until libobs writes it, then time `end_save`.
void bench_hand_over(const fs::path& folder) {
  auto obs_loaded =
      obs::load_obs(runtime_paths(folder / "config"), [](int, const char*, va_list, void*) {});
  if (!obs_loaded) return;
  engine::System system{.monitors =
                            [] {
                              return std::vector<platform::ScreenRect>{{0, 0, 1920, 1080}};
                            },
                        .high_performance_adapter = [] { return 0u; }};
  engine::SignalCallbacks callbacks{[](void*, obs::CallData*) { ++saved_signals; },
                                    [](void*, obs::CallData*) {}, [](void*, obs::CallData*) {}};
  auto made = engine::Engine::init(std::move(*obs_loaded), bench_config(folder),
                                   runtime_paths(folder / "config"), system, callbacks);
  if (!made || !(*made)->start()) {
    std::fprintf(report, "  hand-over: the engine did not start\n");
    return;
  }
  engine::Engine& engine = **made;
  std::vector<double> hand_overs;
  for (int save = 0; save < 5; ++save) {
    std::this_thread::sleep_for(3s);
    int saved_before = saved_signals;
    if (!engine.replay_buffer.begin_save()) break;
    // An output that stopped writes nothing more: give up on it rather than wait for ever.
    auto give_up = Clock::now() + 10s;
    while (saved_signals == saved_before && Clock::now() < give_up) {
      std::this_thread::sleep_for(1ms);
    }
    if (Clock::now() >= give_up) {
      std::fprintf(report, "  hand-over: save %d was not written within 10 s\n", save + 1);
      break;
    }
    auto start = Clock::now();
    engine.replay_buffer.end_save();
    hand_overs.push_back(seconds_since(start));
  }
  engine.shutdown();
  std::sort(hand_overs.begin(), hand_overs.end());
  if (!hand_overs.empty()) {
    std::fprintf(
        report, "3. hand-over after a save (end_save): median %.3f s (min %.3f, max %.3f, n=%zu)\n",
        hand_overs[hand_overs.size() / 2], hand_overs.front(), hand_overs.back(),
        hand_overs.size());
  }
}

// The next line that contains `text`; false when the engine's output ends first.
bool wait_for_line(EngineProgram& program, const std::string& text) {
  for (std::string line = program.line(); !line.empty(); line = program.line()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

void bench_window_capture(const std::string& engine_path, const fs::path& folder,
                          const testing::TestXServer& x_server) {
  auto env = testing::environment_with({{"DISPLAY", x_server.display()}});
  pid_t window_manager = testing::spawn({"openbox", "--sm-disable"}, env);
  std::this_thread::sleep_for(2s);
  // The stand-in for a game: a full-screen window of one colour under a name that may be a game.
  fs::path game = folder / "benchgame";
  fs::copy_file(QUENDA_TEST_WINDOW, game);
  pid_t game_window = 0;
  Usage display, hooked;
  bool started = false, switched = false;
  {
    EngineProgram program(engine_path, folder / "data-window");
    program.write(start_request(folder));
    started = program.reply(1).find("\"ok\":true") != std::string::npos;
    if (started) {
      // Display capture first, so that its memory holds nothing of the window capture.
      display = measure(program.pid());
      game_window = testing::spawn({game.string(), "--colour=20a040"}, env);
      switched = wait_for_line(program, "\"source\":\"game\"");
      if (switched) hooked = measure(program.pid());
    }
  }
  testing::stop(game_window);
  testing::stop(window_manager);
  if (!started || !switched) {
    std::fprintf(report, "4. window capture: the engine did not %s\n",
                 started ? "hook the game window" : "start");
    return;
  }
  std::fprintf(report,
               "4. one engine under openbox, display capture and then a 1920x1080 game window in "
               "full screen, each %lds after %lds:\n",
               long(window.count()), long(warm_up.count()));
  std::fprintf(report, "  %-36s %5.2f cores  %6.1f MB\n", "display capture of the screen",
               display.cores, display.rss_mb);
  std::fprintf(report, "  %-36s %5.2f cores  %6.1f MB   window/display: CPU %.2f, memory %.2f\n",
               "game window hooked (window capture)", hooked.cores, hooked.rss_mb,
               hooked.cores / display.cores, hooked.rss_mb / display.rss_mb);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--bare") return run_bare(argv[2]);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <quenda-engine>\n", argv[0]);
    return 2;
  }
  if (int own = dup(STDOUT_FILENO); own >= 0) {
    report = fdopen(own, "w");
    setvbuf(report, nullptr, _IONBF, 0);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);
  }
  fs::path folder = testing::make_private_folder("quenda-capture-bench");
  testing::TestXServer x_server;
  testing::TestSoundServer sound(
      std::vector<std::pair<std::string, std::string>>{{"bench", "Bench"}});
  setenv("DISPLAY", x_server.display().c_str(), 1);
  setenv("PULSE_SERVER", sound.server().c_str(), 1);
  x_server.run({"xsetroot", "-solid", "#3060c0"});
  std::fprintf(report,
               "capture engine benchmark (%ld cores; base 1920x1080, encoded 1280x720 at 30 fps, "
               "x264 veryfast 4 Mbit/s)\n",
               sysconf(_SC_NPROCESSORS_ONLN));

  Usage engine_usage;
  {
    EngineProgram program(argv[1], folder / "data");
    program.write(start_request(folder));
    std::string started = program.reply(1);
    if (started.find("\"ok\":true") == std::string::npos) {
      std::fprintf(report, "the engine did not start: %s", started.c_str());
      return 1;
    }
    engine_usage = measure(program.pid());
    std::vector<double> latencies;
    for (int save = 0; save < 5; ++save) {
      std::this_thread::sleep_for(3s);
      auto start = Clock::now();
      program.write("{\"op\":\"save\",\"id\":" + std::to_string(10 + save) + "}");
      std::string reply = program.reply(10 + save);
      if (reply.find("\"ok\":true") != std::string::npos) latencies.push_back(seconds_since(start));
    }
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty()) {
      std::fprintf(
          report, "1. save latency, request to reply: median %.3f s (min %.3f, max %.3f, n=%zu)\n",
          latencies[latencies.size() / 2], latencies.front(), latencies.back(), latencies.size());
    }
  }

  pid_t bare =
      testing::spawn({"/proc/self/exe", "--bare", folder.string()}, testing::environment_with({}));
  Usage bare_usage = measure(bare);
  testing::wait_for(bare);

  pid_t grab = testing::spawn({"ffmpeg",      "-nostdin",       "-loglevel",  "error",
                               "-f",          "x11grab",        "-framerate", "30",
                               "-video_size", "1920x1080",      "-i",         x_server.display(),
                               "-vf",         "scale=1280:720", "-c:v",       "libx264",
                               "-preset",     "veryfast",       "-b:v",       "4M",
                               "-f",          "null",           "-"},
                              testing::environment_with({}));
  Usage grab_usage = measure(grab);
  kill(grab, SIGINT);
  testing::wait_for(grab);

  std::fprintf(report, "2. buffering for %lds after %lds of warm-up:\n", long(window.count()),
               long(warm_up.count()));
  std::fprintf(report, "  %-34s %5.2f cores  %6.1f MB\n", "quenda-engine", engine_usage.cores,
               engine_usage.rss_mb);
  print_usage("bare libobs pipeline", bare_usage, engine_usage);
  print_usage("ffmpeg x11grab + libx264", grab_usage, engine_usage);

  bench_hand_over(folder);
  bench_window_capture(argv[1], folder, x_server);
  fs::remove_all(folder);
  return 0;
}
