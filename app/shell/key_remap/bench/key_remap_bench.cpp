// Key remapper latency under an X server of its own: from an XTest press to its arrival at a
// focused window of another client, for a remapped key (Caps Lock typed as Escape) beside a key
// that is not remapped, median of 200 each; and the hook's decision alone, with allocations
// counted.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "app/shell/key_remap/key_remap.hpp"
#include "app/shell/key_remap/tests/key_probe.hpp"
#include "common/bench_figures.hpp"
#include "platform/testing/test_services.hpp"

namespace {

std::atomic<long> allocations{0};

}  // namespace

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* memory = std::malloc(size)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept {
  std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}

namespace {

using namespace quenda;
using bench::Clock;

// Presses and releases `typed`, timing the press until `arrives` reaches the probe window.
double median_latency(app::testing::KeyProbe& probe, std::uint32_t typed, std::uint32_t arrives) {
  std::vector<double> samples;
  for (int round = 0; round < 200; ++round) {
    probe.take();
    auto start = Clock::now();
    probe.type(typed, true);
    auto seen = probe.wait_for(arrives, true);
    probe.type(typed, false);
    probe.wait_for(arrives, false);
    if (seen.empty() || seen.back().keysym != arrives) continue;
    samples.push_back(std::chrono::duration<double, std::micro>(seen.back().at - start).count());
  }
  return samples.empty() ? -1 : bench::median(samples);
}

}  // namespace

int main() {
  quenda::testing::TestXServer server;
  setenv("DISPLAY", server.display().c_str(), 1);
  app::testing::KeyProbe probe;
  auto hook = platform::open_keyboard_hook();
  if (!hook) {
    std::fprintf(stderr, "%s\n", hook.error().text().c_str());
    return 1;
  }
  app::KeyRemapper remapper(hook->get());
  remapper.install_key_remap(true, {{20, 27, true}});
  // The hook thread is running once a remapped key arrives as its target.
  for (int attempt = 0; attempt < 100; ++attempt) {
    probe.type(XK_Caps_Lock, true);
    probe.type(XK_Caps_Lock, false);
    auto seen = probe.wait_for(XK_Escape, false, std::chrono::milliseconds(100));
    if (!seen.empty() && seen.back().keysym == XK_Escape) break;
  }

  double plain = median_latency(probe, XK_b, XK_b);
  double remapped = median_latency(probe, XK_Caps_Lock, XK_Escape);
  std::printf("key arrival at the focused window, median of 200 (us):\n");
  std::printf("  not remapped (B)              %8.1f\n", plain);
  std::printf("  remapped (Caps Lock -> Esc)   %8.1f\n", remapped);
  std::printf("  added by the remapper         %8.1f   (target under 2000)\n", remapped - plain);

  // The decision alone, for a key the table does not hold; no hook to type into.
  app::KeyRemapper decider(nullptr);
  decider.install_key_remap(true, {{20, 27, true}, {91, 0, true}});
  const platform::KeyEventRecord passing{65, 30, 0, 0, 0};
  const platform::KeyEventRecord swallowed{91, 125, 0, 0, 0};
  constexpr int kRounds = 1'000'000;
  long before = allocations.load();
  auto start = Clock::now();
  int verdicts = 0;
  for (int round = 0; round < kRounds; ++round) {
    verdicts += decider.keyboard_hook_proc(0, platform::kKeyDownMessage, passing);
    verdicts += decider.keyboard_hook_proc(0, platform::kKeyDownMessage, swallowed);
    verdicts += decider.keyboard_hook_proc(0, platform::kKeyUpMessage, swallowed);
  }
  double per_call =
      std::chrono::duration<double, std::nano>(Clock::now() - start).count() / (3.0 * kRounds);
  long allocated = allocations.load() - before;
  std::printf(
      "hook decision: %.1f ns per event (target under 1000), %ld allocations in %d events"
      " (%d swallowed)\n",
      per_call, allocated, 3 * kRounds, verdicts);
  return 0;
}
