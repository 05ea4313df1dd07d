/*
 * Keeps the process's log behind one file descriptor, shared by opening, writing and closing under
 * a mutex. Opening moves an oversized log aside before it swaps the new descriptor in; a
 * descriptor of -1 means there is no log, and lines are then dropped.
 */
#include "engine/engine_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <system_error>

namespace quenda::engine {
namespace {

std::mutex log_mutex;
int log_fd = -1;

void rotate(const std::filesystem::path& log, const std::filesystem::path& old_log) {
  std::error_code error;
  std::uintmax_t size = std::filesystem::file_size(log, error);
  // A failed move leaves the old log growing on.
  if (!error && size > kLogRotationBytes) std::filesystem::rename(log, old_log, error);
}

}  // namespace

void open_log(const std::filesystem::path& folder) {
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  // Must come before the open: a descriptor follows its file through a rename, so new lines would
  // land in engine.old.log.
  rotate(folder / "engine.log", folder / "engine.old.log");
  int fd = ::open((folder / "engine.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  std::lock_guard lock(log_mutex);
  if (log_fd >= 0) ::close(log_fd);
  // A failed open stores -1 here, even when an earlier log was open.
  log_fd = fd;
}

void log_line(std::string_view text) {
  std::string line(text);
  line += '\n';
  std::lock_guard lock(log_mutex);
  if (log_fd < 0) return;
  // Unbuffered: the line is in the file when this returns. Write errors are ignored.
  for (size_t written = 0; written < line.size();) {
    ssize_t count = ::write(log_fd, line.data() + written, line.size() - written);
    if (count <= 0) break;
    written += static_cast<size_t>(count);
  }
}

void close_log() {
  std::lock_guard lock(log_mutex);
  if (log_fd >= 0) ::close(log_fd);
  log_fd = -1;
}

}  // namespace quenda::engine
