/*
 * Lets other threads end the main thread's wait through an eventfd.
 */
#include "voice/worker/waker.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

namespace voice {

Waker::Waker() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (fd_ < 0) throw std::runtime_error("Could not create the main thread's waker");
}

Waker::~Waker() {
  close(fd_);
}

void Waker::wake() {
  const uint64_t one = 1;
  [[maybe_unused]] auto ignored = write(fd_, &one, sizeof one);
}

void Waker::park(std::chrono::milliseconds at_most) {
  pollfd wait{fd_, POLLIN, 0};
  if (poll(&wait, 1, static_cast<int>(at_most.count())) <= 0) return;
  uint64_t count = 0;
  // The read resets the counter, so many wakes collapse into one, and a wake sent before parking
  // ends the next park at once.
  [[maybe_unused]] auto ignored = read(fd_, &count, sizeof count);
}

}  // namespace voice
