/*
 * Repeats read and write calls that a signal interrupted, so callers deal with real errors alone.
 */
#include "platform/linux/fd.hpp"

#include <cerrno>

namespace quenda::platform::linux_impl {

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // After a short write, say 3 of 8 bytes, the next round sends the remaining 5.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

ssize_t read_retrying(int fd, void* buffer, std::size_t size) {
  ssize_t got;
  do
    got = ::read(fd, buffer, size);
  while (got < 0 && errno == EINTR);
  return got;
}

}  // namespace quenda::platform::linux_impl
