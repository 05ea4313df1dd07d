#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace quenda::app {

// The time that reply time-outs, exit checks and recovery delays are measured on; tests put a
// clock of their own in its place.
class Clock {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
  virtual void sleep_for(Duration duration) = 0;
  // Waits on `changed` (with `lock` held on entry and on return) until `done()` holds or the
  // deadline passes on this clock; returns `done()`.
  virtual bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                          TimePoint deadline, const std::function<bool()>& done) = 0;
};

// The process's steady clock.
Clock& real_clock();

}  // namespace quenda::app
