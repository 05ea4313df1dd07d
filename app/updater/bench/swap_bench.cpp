// The real update helper killed at 300 random moments of its swap over a 300-file install, each
// kill followed by the helper's recovery: how many installs were left mixed or missing a file.
#include <cstdio>
#include <cstdlib>

#include "app/updater/tests/swap_trial.hpp"
#include "common/bench_figures.hpp"

// The number of kills may be given as the one argument (300 without).
int main(int argc, char** argv) {
  constexpr int kFiles = 300;
  const int kills = argc > 1 ? std::atoi(argv[1]) : 300;
  quenda::updater::testing::SwapTrial trial(QUENDA_PROGRAM, kFiles);
  auto start = quenda::bench::Clock::now();
  auto counts = trial.run(kills, 2026);
  std::printf(
      "%d kills of quenda --apply-update over %d files (of %d asked), %d after it had ended (%.0f "
      "s)\n",
      counts.kills, kFiles, kills, counts.ended_first, quenda::bench::seconds_since(start));
  std::printf("after recovery: %d mixed, %d missing a file; %d wholly new, %d wholly old\n",
              counts.mixed, counts.missing, counts.wholly_new, counts.wholly_old);
  return counts.kills == kills && counts.mixed == 0 && counts.missing == 0 ? 0 : 1;
}
