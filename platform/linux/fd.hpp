#pragma once

#include <unistd.h>

#include <cstddef>
#include <string_view>
#include <utility>

namespace quenda::platform::linux_impl {

// Owns one file descriptor and closes it once.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Writes every byte, resuming after interruptions and short writes; 0 or an errno value.
int write_all(int fd, std::string_view bytes);

// read(2) resumed after interruptions; the byte count, or -1 with errno set.
ssize_t read_retrying(int fd, void* buffer, std::size_t size);

}  // namespace quenda::platform::linux_impl
