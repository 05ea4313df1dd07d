/*
 * Grants the lock by ticket: lock() takes the next number and sleeps until unlock() has moved
 * serving_ up to it.
 */
#include "app/runtime/fifo_mutex.hpp"

namespace quenda::app {

void FifoMutex::lock() {
  std::unique_lock lock(mutex_);
  std::uint64_t ticket = next_ticket_++;
  turn_.wait(lock, [&] { return serving_ == ticket && !held_; });
  held_ = true;
}

bool FifoMutex::try_lock() {
  std::lock_guard lock(mutex_);
  if (held_ || serving_ != next_ticket_) return false;
  ++next_ticket_;
  held_ = true;
  return true;
}

void FifoMutex::unlock() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
    ++serving_;
  }
  // All waiters are woken, since notify_one could pick one whose ticket is not next.
  turn_.notify_all();
}

std::uint64_t FifoMutex::waiting() {
  std::lock_guard lock(mutex_);
  return next_ticket_ - serving_ - (held_ ? 1 : 0);
}

}  // namespace quenda::app
