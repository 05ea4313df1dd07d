#pragma once

#include <functional>
#include <source_location>
#include <string>
#include <string_view>

// Logging: each program sets one sink at start-up; every entry reaches it whole, one at a time.
namespace quenda::log {

enum class Level { debug, info, warning, error };

// "debug", "info", "warning", "error".
std::string_view level_name(Level level);

struct Entry {
  Level level;
  std::string_view message;
  std::source_location origin;
};

// Receives each entry, never two at once.
using Sink = std::function<void(const Entry& entry)>;

// Replaces the sink; the first one writes formatted lines to standard error.
void set_sink(Sink sink);
// Entries below the level are dropped before they reach the sink; info at first.
void set_minimum_level(Level level);

// A sink that hands each entry as one formatted line (without a line feed) to the writer.
Sink line_sink(std::function<void(std::string_view line)> write_line);
// "warning: message (file.cpp:42)".
std::string format_line(const Entry& entry);

void write(Level level, std::string_view message,
           std::source_location origin = std::source_location::current());

inline void debug(std::string_view message,
                  std::source_location origin = std::source_location::current()) {
  write(Level::debug, message, origin);
}
inline void info(std::string_view message,
                 std::source_location origin = std::source_location::current()) {
  write(Level::info, message, origin);
}
inline void warning(std::string_view message,
                    std::source_location origin = std::source_location::current()) {
  write(Level::warning, message, origin);
}
inline void error(std::string_view message,
                  std::source_location origin = std::source_location::current()) {
  write(Level::error, message, origin);
}

}  // namespace quenda::log
