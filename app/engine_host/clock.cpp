/*
 * Backs the Clock interface with std::chrono::steady_clock and the standard waits, through one
 * stateless object that real_clock() shares with its callers.
 */
#include "app/engine_host/clock.hpp"

#include <thread>

namespace quenda::app {
namespace {

class SteadyClock final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  void sleep_for(Duration duration) override { std::this_thread::sleep_for(duration); }
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                  TimePoint deadline, const std::function<bool()>& done) override {
    // The predicate form rechecks done() after spurious wake-ups and returns its last value.
    return changed.wait_until(lock, deadline, done);
  }
};

}  // namespace

Clock& real_clock() {
  static SteadyClock clock;
  return clock;
}

}  // namespace quenda::app
