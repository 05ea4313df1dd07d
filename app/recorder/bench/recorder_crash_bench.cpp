// The screen recorder against kill -9 of its program: 20 recordings killed at moments spread from
// its first instants to after its finish, each recovered as the next start does. Counts the
// recordings lost: a file missing, not playable, or shorter than the time recorded minus 2 s.
// Given another build's crash_child, runs it at the same moments beside this build's.
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "app/recorder/tests/crash_trial.hpp"

namespace {

// A program that records until it is killed, and what its trials lost.
struct Program {
  std::string name;
  std::filesystem::path path;
  int lost = 0;
  int early_lost = 0;
  double shortest_margin = 1e9;

  void count(int trial, std::chrono::milliseconds kill_after,
             const quenda::recorder::testing::CrashTrial& result) {
    if (result.fault.empty()) {
      shortest_margin = std::min(shortest_margin, result.file_seconds - result.recorded_seconds);
      return;
    }
    ++lost;
    if (kill_after < std::chrono::milliseconds(1500)) ++early_lost;
    std::printf("  %s, trial %d, killed after %lld ms: lost (%s)\n", name.c_str(), trial,
                static_cast<long long>(kill_after.count()), result.fault.c_str());
  }

  void print() const {
    std::printf(
        "  %-10s recordings lost: %d (target 0), %d of them killed before 1.5 s; saved file minus "
        "time recorded, least: %+.2f s (target above -2 s)\n",
        name.c_str(), lost, early_lost, shortest_margin);
  }
};

}  // namespace

// The peer, a crash_child program of another build, is the optional argument.
int main(int argc, char** argv) {
  using namespace quenda;
  using namespace std::chrono_literals;
  namespace services = quenda::testing;
  services::TestXServer x("1920x1080x24");
  services::TestSoundServer sound({{"speakers", "Speakers"}, {"micsink", "Mic"}});
  ::setenv("DISPLAY", x.display().c_str(), 1);
  ::setenv("PULSE_SERVER", sound.server().c_str(), 1);
  sound.run({"pactl", "set-default-sink", "speakers"});
  sound.run({"pactl", "set-default-source", "micsink.monitor"});
  const std::filesystem::path folder = services::make_private_folder("quenda-crash-bench");
  std::mt19937 random(std::random_device{}());
  std::vector<Program> programs = {{"this build", QUENDA_CRASH_CHILD}};
  if (argc > 1) programs.push_back({"peer", argv[1]});
  constexpr int kTrials = 20;
  constexpr int kFirstMs = 200, kLastMs = 7000;
  for (int trial = 0; trial < kTrials; ++trial) {
    // One moment in each twentieth of the range, so that every part of it is tried.
    const int slot = (kLastMs - kFirstMs) / kTrials;
    const auto kill_after = std::chrono::milliseconds(
        kFirstMs + trial * slot + std::uniform_int_distribution<int>(0, slot - 1)(random));
    // The programs take turns at the same moment, so that the machine's load falls on both.
    for (std::size_t at = 0; at < programs.size(); ++at) {
      Program& program = programs[at];
      const auto result = recorder::testing::run_crash_trial(
          program.path, folder / (std::to_string(at) + "-trial-" + std::to_string(trial)),
          x.display(), kill_after, 5s);
      program.count(trial, kill_after, result);
    }
  }
  std::printf(
      "kill -9 of the recording program at moments from %.1f to %.1f s of %d recordings "
      "(recording stopped at 5 s)\n",
      kFirstMs / 1000.0, kLastMs / 1000.0, kTrials);
  for (const Program& program : programs)
    program.print();
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return programs.front().lost == 0 ? 0 : 1;
}
