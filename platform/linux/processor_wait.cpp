/*
 * Walks the calling process's own threads under /proc and returns, by thread id, the nanoseconds
 * each has run and has waited for a processor.
 */
#include "platform/processor_wait.hpp"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <string>

namespace quenda::platform {

ProcessorTimes processor_times() {
  namespace fs = std::filesystem;
  ProcessorTimes times;
  std::error_code failed;
  for (const fs::directory_entry& task : fs::directory_iterator("/proc/self/task", failed)) {
    const std::string name = task.path().filename().string();
    uint32_t thread = 0;
    if (std::from_chars(name.data(), name.data() + name.size(), thread).ec != std::errc()) continue;
    // "running waiting timeslices", in nanoseconds; missing without the kernel's schedstats.
    std::ifstream schedstat(task.path() / "schedstat");
    ThreadTimes read;
    // A thread that ended since the listing has no file to open and is left out, as is one without
    // both numbers.
    if (schedstat >> read.running_ns >> read.waiting_ns) times.emplace(thread, read);
  }
  return times;
}

}  // namespace quenda::platform
