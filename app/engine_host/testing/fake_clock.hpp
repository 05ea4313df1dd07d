#pragma once

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "app/engine_host/clock.hpp"

namespace quenda::app::testing {

// A clock whose time moves only when the test says so, or, when told to, jumps to the end of
// every sleep and wait at once. Waits check the clock every couple of real milliseconds, so a
// wake-up is never lost to a time change.
class FakeClock final : public Clock {
 public:
  TimePoint now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }

  void sleep_for(Duration duration) override {
    {
      std::lock_guard lock(mutex_);
      sleeps_.push_back(duration);
    }
    std::mutex mutex;
    std::condition_variable never;
    std::unique_lock lock(mutex);
    TimePoint deadline = now() + duration;
    if (jumps_sleeps()) {
      std::lock_guard own(mutex_);
      now_ = std::max(now_, deadline);
    }
    wait_until(lock, never, deadline, [] { return false; });
  }

  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                  TimePoint deadline, const std::function<bool()>& done) override {
    enter(deadline);
    bool finished = false;
    for (;;) {
      if (done()) {
        finished = true;
        break;
      }
      if (reached(deadline)) break;
      changed.wait_for(lock, std::chrono::milliseconds(2));
    }
    leave();
    return finished;
  }

  void advance(Duration duration) {
    std::lock_guard lock(mutex_);
    now_ += duration;
  }

  // With true, every sleep and wait that is not done at once ends at its deadline, time jumping
  // there.
  void set_jump(bool jump) {
    std::lock_guard lock(mutex_);
    jump_ = jump;
  }
  // The same for sleeps alone: waits for replies still end only when time is advanced.
  void set_jump_sleeps(bool jump) {
    std::lock_guard lock(mutex_);
    jump_sleeps_ = jump;
  }

  // Threads now sleeping or waiting on this clock.
  int waiters() const {
    std::lock_guard lock(mutex_);
    return waiters_;
  }

  // Waits, in real time, until that many threads sleep or wait on this clock.
  bool wait_for_waiters(int count, std::chrono::seconds limit = std::chrono::seconds(20)) const {
    auto give_up = std::chrono::steady_clock::now() + limit;
    while (waiters() < count) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // Every sleep asked for, in order.
  std::vector<Duration> sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

 private:
  bool jumps_sleeps() const {
    std::lock_guard lock(mutex_);
    return jump_sleeps_;
  }
  void enter(TimePoint deadline) {
    std::lock_guard lock(mutex_);
    ++waiters_;
    if (jump_) now_ = std::max(now_, deadline);
  }
  void leave() {
    std::lock_guard lock(mutex_);
    --waiters_;
  }
  bool reached(TimePoint deadline) const {
    std::lock_guard lock(mutex_);
    return now_ >= deadline;
  }

  mutable std::mutex mutex_;
  TimePoint now_{};
  bool jump_ = false;
  bool jump_sleeps_ = false;
  int waiters_ = 0;
  std::vector<Duration> sleeps_;
};

}  // namespace quenda::app::testing
