#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace quenda::app {

// A lock granted strictly in the order in which it was asked for (a ticket lock), for the
// parts of the state whose changes must run one after the other as they arrived.
// Meets the standard Lockable requirements, so std::unique_lock and std::lock_guard work.
class FifoMutex {
 public:
  void lock();
  bool try_lock();
  void unlock();
  // Callers waiting now, the holder not counted; for tests and diagnostics.
  std::uint64_t waiting();

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
  bool held_ = false;
};

}  // namespace quenda::app
