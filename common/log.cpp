/*
 * Sends log entries from any thread to one replaceable sink. A write first checks the level and
 * the thread's own flag without locking, then holds the mutex while the sink runs, which keeps
 * entries from overlapping and the sink from being replaced in the middle of one.
 */
#include "common/log.hpp"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace quenda::log {
namespace {

Sink standard_error_sink() {
  return line_sink([](std::string_view line) {
    // A string_view need not end in a null, so the length is passed as the precision.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  });
}

struct Logger {
  std::mutex mutex;
  Sink sink = standard_error_sink();
  std::atomic<Level> minimum{Level::info};
};

Logger& logger() {
  // Never destroyed, so that threads still running at exit can log.
  static Logger* instance = new Logger;
  return *instance;
}

// Set while this thread is inside the sink: an entry the sink itself logs is dropped, not
// deadlocked on.
thread_local bool in_sink = false;

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::debug:
      return "debug";
    case Level::info:
      return "info";
    case Level::warning:
      return "warning";
    case Level::error:
      return "error";
  }
  return "unknown";
}

void set_sink(Sink sink) {
  Logger& state = logger();
  std::lock_guard lock(state.mutex);
  state.sink = std::move(sink);
}

void set_minimum_level(Level level) {
  logger().minimum.store(level);
}

std::string format_line(const Entry& entry) {
  std::string_view file = entry.origin.file_name();
  // Without a '/', npos + 1 wraps to 0 and the whole name stays.
  file.remove_prefix(file.find_last_of('/') + 1);
  std::string line(level_name(entry.level));
  line += ": ";
  line += entry.message;
  line += " (";
  line += file;
  line += ":";
  line += std::to_string(entry.origin.line());
  line += ")";
  return line;
}

Sink line_sink(std::function<void(std::string_view line)> write_line) {
  return
      [write_line = std::move(write_line)](const Entry& entry) { write_line(format_line(entry)); };
}

void write(Level level, std::string_view message, std::source_location origin) {
  Logger& state = logger();
  // `in_sink` must be tested before locking, since this thread already holds the non-recursive
  // mutex then.
  if (level < state.minimum.load() || in_sink) return;
  std::lock_guard lock(state.mutex);
  if (!state.sink) return;
  in_sink = true;
  state.sink(Entry{level, message, origin});
  in_sink = false;
}

}  // namespace quenda::log
