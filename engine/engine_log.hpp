#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace quenda::engine {

// A log larger than this is moved to engine.old.log when the engine starts.
inline constexpr std::uintmax_t kLogRotationBytes = 4 * 1024 * 1024;

// Opens <folder>/engine.log for appending as the process's log, creating the folder, after
// moving a log larger than kLogRotationBytes to engine.old.log. When it cannot be opened, the
// engine runs without a log.
void open_log(const std::filesystem::path& folder);

// Appends one line to the process's log from any thread; nothing without a log.
void log_line(std::string_view text);

// Closes the process's log; later lines go nowhere.
void close_log();

}  // namespace quenda::engine
