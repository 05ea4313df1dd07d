// Capture engine benchmarks, printed side by side:
//   1. save latency, "save" request to reply, median of 5, through the engine program;
//   2. CPU and memory while buffering 1280x720 at 30 fps: the engine program, a bare libobs
//      pipeline with the same sources and encoder, and ffmpeg x11grab + libx264 at the same preset;
//   3. the hand-over after a save (the old output let go once its file is written; the new one
//      took over before, so this is not the captured time lost, which it does not measure), and
//      the memory of the output kept ready for the next save;
//   4. CPU and memory of one engine with a full-screen game window hooked (window capture),
//      then with that window closed (display capture of the same screen), under openbox;
//   5. replay downtime, the captured time no clip holds between two saves in a row, read from
//      the clock the test window paints, with saves written and their latency: the engine program
//      and a bare libobs replay buffer at once, unloaded and at four busy loops per core.
// Usage: quenda_capture_bench <path of quenda-engine> [downtime [busy loops per core...]]
// ("downtime": only 5, at the loads given; the bare pipeline runs as "--bare" and "--bare-saves").
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "common/busy_loops.hpp"
#include "common/json/parse.hpp"
#include "engine/capture/engine.hpp"
#include "engine/obs/profile.hpp"
#include "engine/tests/programs/clock.hpp"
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

std::atomic<int> saved_signals{0};

// The engine's own pipeline built with bare libobs calls: the same sources, encoders and
// replay buffer, none of the engine's loop, status or health around it.
class BarePipeline {
 public:
  explicit BarePipeline(const fs::path& folder) {
    auto loaded = obs::load_obs(runtime_paths(folder / "bare-config"),
                                [](int, const char*, va_list, void*) {});
    if (!loaded) return;
    obs_.emplace(std::move(*loaded));
    obs::Obs& obs = *obs_;
    engine::Config config = bench_config(folder);
    display_ = XOpenDisplay(nullptr);
    obs.obs_set_nix_platform(obs::profile::nix_platform_x11_egl);
    obs.obs_set_nix_platform_display(display_);
    if (!obs.obs_startup("en-US", (folder / "bare-config").c_str(), nullptr)) return;
    obs::VideoInfo video = engine::video_info(config, {1920, 1080}, {1280, 720}, 0);
    if (obs.obs_reset_video(&video) != 0) return;
    obs::AudioInfo audio{48000, 2};
    obs.obs_reset_audio(&audio);
    obs::load_plugins(obs, runtime_paths(folder));
    auto screen = engine::make_data(obs, {{"screen", int64_t{0}}, {"show_cursor", true}});
    desktop_ = obs.obs_source_create("xshm_input", "desktop", screen.get(), nullptr);
    obs.obs_set_output_source(0, desktop_);
    auto sound = engine::make_data(obs, {{"device_id", std::string("bench.monitor")}});
    system_ = obs.obs_source_create("pulse_output_capture", "system", sound.get(), nullptr);
    obs.obs_set_output_source(1, system_);
    engine::EncoderRow x264{"h264", "x264", "obs_x264"};
    auto video_settings =
        engine::make_data(obs, engine::video_encoder_settings(config, x264, 0, 4));
    venc_ = obs.obs_video_encoder_create("obs_x264", "x264", video_settings.get(), nullptr);
    obs.obs_encoder_set_video(venc_, obs.obs_get_video());
    auto audio_settings = engine::make_data(obs, engine::audio_encoder_settings(config));
    aenc_ = obs.obs_audio_encoder_create("ffmpeg_aac", "aac", audio_settings.get(), 0, nullptr);
    obs.obs_encoder_set_audio(aenc_, obs.obs_get_audio());
    fs::create_directories(config.output_dir);
    auto replay = engine::make_data(obs, engine::replay_settings(config));
    output_ = obs.obs_output_create("replay_buffer", "replay", replay.get(), nullptr);
    obs.obs_output_set_video_encoder(output_, venc_);
    obs.obs_output_set_audio_encoder(output_, aenc_, 0);
    obs.signal_handler_connect(
        obs.obs_output_get_signal_handler(output_), "saved",
        [](void*, obs::CallData*) { ++saved_signals; }, nullptr);
    running_ = obs.obs_output_start(output_);
  }
  BarePipeline(const BarePipeline&) = delete;
  BarePipeline& operator=(const BarePipeline&) = delete;
  ~BarePipeline() {
    if (!obs_) return;
    obs::Obs& obs = *obs_;
    if (output_ != nullptr) {
      obs.obs_output_stop(output_);
      while (obs.obs_output_active(output_))
        std::this_thread::sleep_for(25ms);
      obs.obs_output_release(output_);
    }
    if (venc_ != nullptr) obs.obs_encoder_release(venc_);
    if (aenc_ != nullptr) obs.obs_encoder_release(aenc_);
    obs.obs_set_output_source(0, nullptr);
    obs.obs_set_output_source(1, nullptr);
    if (desktop_ != nullptr) obs.obs_source_release(desktop_);
    if (system_ != nullptr) obs.obs_source_release(system_);
    obs.obs_shutdown();
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  bool running() const { return running_; }

  // Saves the buffer and waits for libobs to report the file; its path, or empty after 45 s.
  std::string save() {
    obs::Obs& obs = *obs_;
    int before = saved_signals;
    obs::FixedCallData call(256);
    if (!obs.proc_handler_call(obs.obs_output_get_proc_handler(output_), "save", call.get())) {
      return {};
    }
    for (auto give_up = Clock::now() + 45s; saved_signals == before && Clock::now() < give_up;)
      std::this_thread::sleep_for(1ms);
    if (saved_signals == before) return {};
    obs::FixedCallData last(4096);
    const char* path = nullptr;
    obs.proc_handler_call(obs.obs_output_get_proc_handler(output_), "get_last_replay", last.get());
    obs.calldata_get_string(last.get(), "path", &path);
    return obs::to_string(path);
  }

 private:
  std::optional<obs::Obs> obs_;
  Display* display_ = nullptr;
  obs::Source* desktop_ = nullptr;
  obs::Source* system_ = nullptr;
  obs::Encoder* venc_ = nullptr;
  obs::Encoder* aenc_ = nullptr;
  obs::Output* output_ = nullptr;
  bool running_ = false;
};

int run_bare(const fs::path& folder) {
  BarePipeline pipeline(folder);
  if (!pipeline.running()) return 1;
  std::this_thread::sleep_for(warm_up + window + 2s);
  return 0;
}

// The saves of the downtime measure: after `saves_after`, one every `save_every` (or as soon as
// the one before is written), each written to `folder`/bare-saves.txt as
// "<request to saved seconds> <path>", with an empty path when it failed.
constexpr auto saves_after = 8s;
constexpr auto save_every = 5s;
constexpr int saves_asked = 4;
// Busy loops per core of the downtime measure's runs.
const std::vector<int> default_loads = {0, 4};

int run_bare_saves(const fs::path& folder) {
  BarePipeline pipeline(folder);
  if (!pipeline.running()) return 1;
  std::ofstream results(folder / "bare-saves.txt");
  auto next = Clock::now() + saves_after;
  for (int save = 0; save < saves_asked; ++save) {
    std::this_thread::sleep_until(next);
    next = Clock::now() + save_every;
    auto asked = Clock::now();
    std::string path = pipeline.save();
    results << seconds_since(asked) << ' ' << path << '\n' << std::flush;
  }
  return 0;
}

// The figures go to a descriptor of their own: libobs's muxer helper prints on standard output.
std::FILE* report = stdout;

void print_usage(const char* what, Usage usage, Usage engine) {
  std::fprintf(report, "  %-34s %5.2f cores  %6.1f MB   engine/this: CPU %.2f, memory %.2f\n", what,
               usage.cores, usage.rss_mb, engine.cores / usage.cores, engine.rss_mb / usage.rss_mb);
}

// What the output kept ready for the next save costs: the resident memory of one more made the
// same way (an output on encoders of its own, opened), beside the whole engine's.
// Resident megabytes: that output's and the engine's with it.
std::pair<double, double> spare_memory(engine::Engine& engine) {
  std::this_thread::sleep_for(warm_up);
  double before = rss_mb(getpid());
  auto encoders = engine.capture.make_encoders();
  if (!encoders) return {};
  const obs::Obs& obs = engine.obs;
  obs::Data settings = engine::make_data(obs, engine::replay_settings(engine.cfg));
  obs::OutputRef output{obs,
                        obs.obs_output_create("replay_buffer", "Spare", settings.get(), nullptr)};
  engine::attach_encoders(obs, output.get(), *encoders);
  obs.obs_output_initialize_encoders(output.get(), 0);
  std::this_thread::sleep_for(1s);
  double after = rss_mb(getpid());
  return {after - before, after};
}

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
  auto [spare_mb, engine_mb] = spare_memory(engine);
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
  std::fprintf(report,
               "  the output kept ready for the next save (encoders of its own, opened): %.1f MB "
               "resident of the engine's %.1f MB\n",
               spare_mb, engine_mb);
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

struct SaveRun {
  int asked = 0;
  std::vector<double> latencies;      // request to saved, of the saves written
  std::vector<std::string> paths;     // the files written, in order
  std::vector<std::string> failures;  // why each save that was not written failed
};

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The captured time that no clip holds between each two clips in a row: the clock of the later
// one's first frame less that of the earlier one's last, less one frame; negative when they
// overlap. `unreadable` counts the clips whose clock cannot be read.
std::vector<double> downtimes(const std::vector<std::string>& paths, int& unreadable) {
  std::vector<std::pair<uint32_t, uint32_t>> spans;
  for (const std::string& path : paths) {
    auto clocks = testing::clip_clocks(path);
    auto first = std::find_if(clocks.begin(), clocks.end(), [](auto c) { return c.has_value(); });
    auto last = std::find_if(clocks.rbegin(), clocks.rend(), [](auto c) { return c.has_value(); });
    if (first == clocks.end()) {
      ++unreadable;
      spans.clear();
      continue;
    }
    spans.push_back({**first, **last});
  }
  std::vector<double> lost;
  for (size_t next = 1; next < spans.size(); ++next) {
    double gap = (double(spans[next].first) - double(spans[next - 1].second)) / 1000.0;
    lost.push_back(gap - 1.0 / 30);
  }
  return lost;
}

void print_saves(const char* who, const SaveRun& run) {
  int unreadable = 0;
  std::vector<double> lost = downtimes(run.paths, unreadable);
  std::fprintf(
      report,
      "  %-12s saves written %zu/%d (%d unreadable), request to saved median %.2f s "
      "(max %.2f), downtime per save median %.3f s (max %.3f, n=%zu)\n",
      who, run.paths.size(), run.asked, unreadable, median(run.latencies),
      run.latencies.empty() ? 0.0 : *std::max_element(run.latencies.begin(), run.latencies.end()),
      median(lost), lost.empty() ? 0.0 : *std::max_element(lost.begin(), lost.end()), lost.size());
  for (const std::string& failure : run.failures)
    std::fprintf(report, "    not written: %s\n", failure.c_str());
}

SaveRun engine_saves(const std::string& engine_path, const fs::path& folder) {
  SaveRun run;
  EngineProgram program(engine_path, folder / "data");
  program.write(start_request(folder));
  if (program.reply(1).find("\"ok\":true") == std::string::npos) return run;
  auto next = Clock::now() + saves_after;
  for (int save = 0; save < saves_asked; ++save) {
    std::this_thread::sleep_until(next);
    next = Clock::now() + save_every;
    auto asked = Clock::now();
    ++run.asked;
    program.write("{\"op\":\"save\",\"id\":" + std::to_string(20 + save) + "}");
    auto reply = json::parse(program.reply(20 + save));
    const json::Value* result = reply ? reply->find("result") : nullptr;
    if (result == nullptr) {
      const json::Value* error = reply ? reply->find("error") : nullptr;
      run.failures.push_back(error != nullptr ? error->as_string() : "no reply");
      continue;
    }
    run.latencies.push_back(seconds_since(asked));
    run.paths.push_back(result->find("path")->as_string());
  }
  return run;
}

SaveRun bare_saves(const fs::path& folder) {
  SaveRun run;
  std::ifstream results(folder / "bare-saves.txt");
  double latency = 0;
  for (std::string path; results >> latency && std::getline(results, path);) {
    ++run.asked;
    if (path.size() < 2) {
      run.failures.push_back("no \"saved\" within 45 s");
      continue;
    }
    run.latencies.push_back(latency);
    run.paths.push_back(path.substr(1));
  }
  return run;
}

// 5. The engine program and a bare libobs replay buffer at once on the same cores, saving
// while the test window paints its clock.
void bench_downtime(const std::string& engine_path, const fs::path& folder, int loops_per_core) {
  fs::path run = folder / ("downtime-" + std::to_string(loops_per_core));
  fs::create_directories(run / "bare");
  auto env = testing::environment_with({});
  pid_t clock = testing::spawn({QUENDA_TEST_WINDOW, "--clock"}, env);
  std::this_thread::sleep_for(1s);
  SaveRun engine_run, bare_run;
  {
    std::optional<quenda::BusyLoops> load;
    if (loops_per_core > 0) load.emplace(loops_per_core);
    pid_t bare = testing::spawn({"/proc/self/exe", "--bare-saves", (run / "bare").string()}, env);
    engine_run = engine_saves(engine_path, run);
    testing::wait_for(bare);
  }
  testing::stop(clock);
  bare_run = bare_saves(run / "bare");
  cpu_set_t cores;
  sched_getaffinity(0, sizeof cores, &cores);
  std::fprintf(report,
               "5. replay downtime: %d saves, the first after %lds, then %lds apart (or when the "
               "last is written), the engine and bare libobs at once on %d cores, %d busy loops "
               "per core beside them:\n",
               saves_asked, long(saves_after.count()), long(save_every.count()), CPU_COUNT(&cores),
               loops_per_core);
  print_saves("quenda-engine", engine_run);
  print_saves("bare libobs", bare_run);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--bare") return run_bare(argv[2]);
  if (argc == 3 && std::string(argv[1]) == "--bare-saves") return run_bare_saves(argv[2]);
  bool downtime_only = argc >= 3 && std::string(argv[2]) == "downtime";
  if (argc != 2 && !downtime_only) {
    std::fprintf(stderr, "usage: %s <quenda-engine> [downtime [busy loops per core...]]\n",
                 argv[0]);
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

  if (downtime_only) {
    std::vector<int> loads;
    for (int arg = 3; arg < argc; ++arg)
      loads.push_back(std::atoi(argv[arg]));
    if (loads.empty()) loads = default_loads;
    for (int loops_per_core : loads)
      bench_downtime(argv[1], folder, loops_per_core);
    fs::remove_all(folder);
    return 0;
  }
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
  for (int loops_per_core : default_loads)
    bench_downtime(argv[1], folder, loops_per_core);
  fs::remove_all(folder);
  return 0;
}
