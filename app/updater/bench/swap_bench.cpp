// The real update helper killed at 300 random moments of its swap over a 300-file install, and
// at 100 more while it copies the new files beside the old ones, each kill followed by the
// helper's recovery: how many installs were left mixed, missing a file or holding a stray one.
#include <cstdio>
#include <cstdlib>

#include "app/updater/tests/swap_trial.hpp"
#include "common/bench_figures.hpp"

// The arguments, all optional: kills in the swap (300), kills while staging (100), kills run at
// once (one per core the benchmark may use).
int main(int argc, char** argv) {
  constexpr int kFiles = 300;
  const int swap_kills = argc > 1 ? std::atoi(argv[1]) : 300;
  const int staging_kills = argc > 2 ? std::atoi(argv[2]) : 100;
  const int cores = static_cast<int>(quenda::updater::testing::SwapTrial::allowed_cores().size());
  const int parallel = argc > 3 ? std::atoi(argv[3]) : cores;

  quenda::updater::testing::SwapTrial trial(QUENDA_PROGRAM, kFiles, parallel);
  const double uninterrupted = trial.seconds_uninterrupted();
  auto start = quenda::bench::Clock::now();
  auto counts = trial.run(swap_kills, staging_kills, 2026);
  double seconds = quenda::bench::seconds_since(start);
  std::printf(
      "%d kills of quenda --apply-update over %d files: %d while it replaced them, %d while it "
      "copied them beside; %d after it had ended\n",
      counts.kills, kFiles, counts.kills - counts.while_staging, counts.while_staging,
      counts.ended_first);
  std::printf(
      "%.0f s, %d at once on %d cores: %.2f s per kill and trial, beside %.2f s for one whole swap "
      "without a kill\n",
      seconds, parallel, cores, seconds * parallel / std::max(counts.kills, 1), uninterrupted);
  std::printf(
      "after recovery: %d mixed, %d missing a file, %d holding a file of neither version; %d "
      "wholly new, %d wholly old\n",
      counts.mixed, counts.missing, counts.stray, counts.wholly_new, counts.wholly_old);
  bool all = counts.kills == swap_kills + staging_kills;
  return all && counts.mixed == 0 && counts.missing == 0 && counts.stray == 0 ? 0 : 1;
}
