// The screen recorder against kill -9 of its program: 20 recordings killed at random moments
// (while recording and while finishing), each recovered as the next start does. Counts the
// recordings lost: a file missing, not playable, or shorter than the time recorded minus 2 s.
#include <cstdio>
#include <random>

#include "app/recorder/tests/crash_trial.hpp"

int main() {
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
  std::uniform_int_distribution<int> moment(1500, 7000);
  int lost = 0;
  double shortest_margin = 1e9;
  constexpr int kTrials = 20;
  for (int trial = 0; trial < kTrials; ++trial) {
    const auto kill_after = std::chrono::milliseconds(moment(random));
    const auto result = recorder::testing::run_crash_trial(
        QUENDA_CRASH_CHILD, folder / ("trial-" + std::to_string(trial)), x.display(), kill_after,
        5s);
    if (!result.fault.empty()) {
      ++lost;
      std::printf("  trial %d, killed after %lld ms: lost (%s)\n", trial,
                  static_cast<long long>(kill_after.count()), result.fault.c_str());
    } else {
      shortest_margin = std::min(shortest_margin, result.file_seconds - result.recorded_seconds);
    }
  }
  std::printf("kill -9 of the recording program at random moments of %d recordings\n", kTrials);
  std::printf(
      "  recordings lost: %d (target 0); saved file minus time recorded, least: %+.2f s "
      "(target above -2 s)\n",
      lost, shortest_margin);
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return lost == 0 ? 0 : 1;
}
