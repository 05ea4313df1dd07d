#pragma once

// How long this process's threads wait for a processor: the room the machine leaves them.

#include <cstdint>
#include <map>
#include <optional>

namespace quenda::platform {

// Nanoseconds a thread has run on a processor and waited, ready, for one.
struct ThreadTimes {
  uint64_t running_ns = 0;
  uint64_t waiting_ns = 0;
};

// This process's threads by id; empty when the system does not keep these times.
using ProcessorTimes = std::map<uint32_t, ThreadTimes>;

ProcessorTimes processor_times();

// Time waited per time run between two readings, by the threads in both (a thread that ended
// takes its times with it); none when they ran nothing in between.
std::optional<double> waiting_per_running(const ProcessorTimes& before,
                                          const ProcessorTimes& after);

}  // namespace quenda::platform
