// The capture engine's resident memory over repeated cycles, against real libobs: 50 "replay.set"
// off/on cycles, then 10 recording start/stop cycles, each row the engine program's RSS after
// the cycle. A curve that levels off is libobs's caches filling; one that keeps climbing is a leak.
// Runs against an X server and a PulseAudio of its own.
// Usage: quenda_rss_cycles_bench <path of quenda-engine>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "engine/tests/engine_process.hpp"
#include "platform/testing/test_services.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

double rss_mb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// The reply to the request just written: the next line that is not an event.
std::string reply(quenda::engine::testing::EngineProcess& engine, const std::string& request) {
  engine.write(request + "\n");
  std::string line = engine.line();
  while (line.starts_with("{\"event\""))
    line = engine.line();
  return line;
}

bool succeeded(const std::string& line) {
  return line.find("\"ok\":true") != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <quenda-engine>\n", argv[0]);
    return 2;
  }
  setvbuf(stdout, nullptr, _IOLBF, 0);
  fs::path folder = quenda::testing::make_private_folder("quenda-rss-bench");
  quenda::testing::TestXServer x_server;
  quenda::testing::TestSoundServer sound(
      std::vector<std::pair<std::string, std::string>>{{"bench", "Bench"}});
  setenv("DISPLAY", x_server.display().c_str(), 1);
  setenv("PULSE_SERVER", sound.server().c_str(), 1);
  quenda::engine::testing::EngineProcess engine(
      argv[1], {{"QUENDA_OBS_ROOT", ""}, {"XDG_DATA_HOME", (folder / "data").string()}});
  engine.line();
  std::string started =
      reply(engine, R"({"op":"start","id":0,"config":{"fps":30,"resolution":"720p",)"
                    R"("bitrateMbps":4,"bufferSeconds":30,"systemDevice":"bench","outputDir":")" +
                        (folder / "clips").string() + "\"}}");
  if (!succeeded(started)) {
    std::printf("the engine did not start: %s\n", started.c_str());
    return 1;
  }
  std::this_thread::sleep_for(3s);
  double first = rss_mb(engine.pid());
  std::printf("engine RSS after start: %.1f MB\n", first);
  int id = 1;
  std::printf("replay.set off/on cycles (RSS after each, MB):\n");
  for (int cycle = 1; cycle <= 50; ++cycle) {
    bool off = succeeded(
        reply(engine, R"({"op":"replay.set","enabled":false,"id":)" + std::to_string(id++) + "}"));
    bool on = succeeded(
        reply(engine, R"({"op":"replay.set","enabled":true,"id":)" + std::to_string(id++) + "}"));
    std::this_thread::sleep_for(1s);
    std::printf("  %2d %7.1f%s\n", cycle, rss_mb(engine.pid()), off && on ? "" : "  (refused)");
  }
  double after_replay = rss_mb(engine.pid());
  std::printf("recording start/stop cycles (RSS after each, MB):\n");
  for (int cycle = 1; cycle <= 10; ++cycle) {
    bool start =
        succeeded(reply(engine, R"({"op":"record.start","id":)" + std::to_string(id++) + "}"));
    std::this_thread::sleep_for(2s);
    bool stop =
        succeeded(reply(engine, R"({"op":"record.stop","id":)" + std::to_string(id++) + "}"));
    std::printf("  %2d %7.1f%s\n", cycle, rss_mb(engine.pid()), start && stop ? "" : "  (refused)");
  }
  double last = rss_mb(engine.pid());
  std::printf("growth: %.1f MB over the replay cycles, %.1f MB over the recording cycles\n",
              after_replay - first, last - after_replay);
  reply(engine, R"({"op":"stop","id":)" + std::to_string(id) + "}");
  engine.wait();
  fs::remove_all(folder);
}
