// The real update helper killed at 300 random moments of its swap over a 300-file install, and
// at 100 more while it copies the new files beside the old ones, each kill followed by the
// helper's recovery: how many installs were left mixed, missing a file or holding a stray one.
#include <cstdio>
#include <cstdlib>

#include "app/updater/tests/swap_trial.hpp"
#include "common/bench_figures.hpp"

// The arguments, both optional: kills in the swap (300), kills while staging (100).
int main(int argc, char** argv) {
  constexpr int kFiles = 300;
  const int swap_kills = argc > 1 ? std::atoi(argv[1]) : 300;
  const int staging_kills = argc > 2 ? std::atoi(argv[2]) : 100;
  quenda::updater::testing::SwapTrial trial(QUENDA_PROGRAM, kFiles);
  auto start = quenda::bench::Clock::now();
  auto counts = trial.run(swap_kills, staging_kills, 2026);
  std::printf(
      "%d kills of quenda --apply-update over %d files: %d while it replaced them, %d while it "
      "copied them beside; %d after it had ended (%.0f s)\n",
      counts.kills, kFiles, counts.kills - counts.while_staging, counts.while_staging,
      counts.ended_first, quenda::bench::seconds_since(start));
  std::printf(
      "after recovery: %d mixed, %d missing a file, %d holding a file of neither version; %d "
      "wholly new, %d wholly old\n",
      counts.mixed, counts.missing, counts.stray, counts.wholly_new, counts.wholly_old);
  bool all = counts.kills == swap_kills + staging_kills;
  return all && counts.mixed == 0 && counts.missing == 0 && counts.stray == 0 ? 0 : 1;
}
