// Time from a save request to the clip being announced, against an X server and a PulseAudio of
// its own: first the engine alone ("save" request to its reply), then the whole program through
// the command driver (save_replay to "library://changed"). The difference is the main program's
// overhead. Medians of five saves each.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "app/engine_host/engine_host.hpp"
#include "app/replay/tests/command_driver.hpp"
#include "common/bench_figures.hpp"
#include "engine-types/config.hpp"
#include "platform/testing/test_services.hpp"
#include "platform/tests/temporary_folder.hpp"

namespace {

using namespace quenda;
using bench::Clock;
using bench::median;
using namespace std::chrono_literals;

// An odd number makes the median one of the measured times, the third when sorted.
constexpr int saves = 5;

double milliseconds(Clock::duration duration) {
  // A floating-point duration keeps the fractions of a millisecond that a cast to whole
  // milliseconds would drop.
  return std::chrono::duration<double, std::milli>(duration).count();
}

std::vector<double> engine_save_times(const std::filesystem::path& clips) {
  // Work handed to the setup runs directly on the calling thread. The engine's path is fixed at
  // build time, and no search for it can fail here.
  app::EngineSetup setup{platform::real_process_launcher(),
                         [] { return Result<std::filesystem::path>(QUENDA_ENGINE); },
                         app::real_clock(), [](std::function<void()> work) { work(); }};
  auto engine = app::spawn_engine(setup, std::nullopt);
  if (!engine) throw std::runtime_error(engine.error().text());
  engine::Config config;
  config.fps = 30;
  config.resolution = "720p";
  config.buffer_seconds = 15;
  config.audio_tracks = "separate";
  config.output_dir = clips.string();
  auto start = app::engine_request(**engine, engine::Operation::start,
                                   json::Object{{"config", engine::request_config(config)}});
  // The request can fail to be sent or get no good answer within 90 seconds; either way there is
  // nothing to measure.
  if (!start || !start->wait(90s)) throw std::runtime_error("the engine did not start");
  // Gives the engine time to buffer some footage before the first save.
  std::this_thread::sleep_for(4s);
  std::vector<double> times;
  for (int i = 0; i < saves; ++i) {
    // The clock starts before the request is sent, so sending it counts too.
    auto began = Clock::now();
    auto save = app::engine_request(**engine, engine::Operation::save, json::Object());
    if (!save) throw std::runtime_error(save.error().text());
    auto reply = save->wait(60s);
    if (!reply) throw std::runtime_error(reply.error().text());
    times.push_back(milliseconds(Clock::now() - began));
    // The pause comes after the time is taken, so it keeps the saves apart without adding to the
    // figures.
    std::this_thread::sleep_for(1s);
  }
  app::stop_engine_blocking(std::move(*engine));
  return times;
}

std::vector<double> program_save_times(const std::filesystem::path& program) {
  app::testing::CommandDriver driver(program);
  driver.send(R"({"cmd":"set_replay_enabled","args":{"enabled":true}})");
  auto enabled = driver.reply(1);
  // The missing reply is tested first, as only a present one can be searched for "ok".
  if (!enabled || *enabled->find("ok") != json::Value(true))
    throw std::runtime_error("Instant Replay did not start");
  std::this_thread::sleep_for(4s);
  std::vector<double> times;
  for (int i = 0; i < saves; ++i) {
    auto began = Clock::now();
    driver.send(R"({"cmd":"save_replay"})");
    // Passes over other lines, such as the reply to the command, until the library event arrives.
    // Lines without an "event" field give a null pointer, hence the check before comparing.
    auto changed = driver.read_until([](const json::Value& line) {
      const json::Value* event = line.find("event");
      return event && *event == json::Value("library://changed");
    });
    if (!changed) throw std::runtime_error("no clip was announced");
    times.push_back(milliseconds(Clock::now() - began));
    std::this_thread::sleep_for(1s);
  }
  return times;
}

// The label is padded to 44 columns so the figures line up. The single times follow the median,
// which makes an outlier visible.
void print(const char* what, const std::vector<double>& times) {
  std::printf("%-44s median %8.1f ms   (", what, median(times));
  for (double time : times)
    std::printf(" %.1f", time);
  std::printf(" )\n");
}

}  // namespace

int main() {
  quenda::testing::TestXServer display;
  quenda::testing::TestSoundServer sound(
      std::vector<std::pair<std::string, std::string>>{{"quenda_bench", "QuendaBench"}});
  platform::testing::TemporaryFolder home;
  // The display and sound server must exist by now, since their names go into the prepared home.
  // All three live until main ends, so both runs use the same ones.
  app::testing::prepare_capture_home(home.path(), display.display(), sound.server());

  // The engine is stopped before this returns, so it does not compete with the program measured
  // next.
  auto engine = engine_save_times(home / "engine-clips");
  auto program = program_save_times(QUENDA_CMD);
  print("engine: \"save\" to its reply", engine);
  print("program: save_replay to \"library://changed\"", program);
  // The difference of two medians, not a median of paired differences: 150 ms against 120 ms
  // prints 30.0. Noise can make it negative when the two are close.
  std::printf("%-44s median %8.1f ms\n", "overhead of the main program",
              median(program) - median(engine));
  return 0;
}
