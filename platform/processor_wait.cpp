#include "platform/processor_wait.hpp"

namespace quenda::platform {

std::optional<double> waiting_per_running(const ProcessorTimes& before,
                                          const ProcessorTimes& after) {
  uint64_t running = 0, waiting = 0;
  for (const auto& [thread, now] : after) {
    auto then = before.find(thread);
    // A thread id used again by a new thread reads less than the old one had.
    if (then == before.end() || now.running_ns < then->second.running_ns ||
        now.waiting_ns < then->second.waiting_ns)
      continue;
    running += now.running_ns - then->second.running_ns;
    waiting += now.waiting_ns - then->second.waiting_ns;
  }
  if (running == 0) return std::nullopt;
  return static_cast<double>(waiting) / static_cast<double>(running);
}

}  // namespace quenda::platform
