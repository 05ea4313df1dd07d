/*
 * Logs each requested start and each awaited process id in order; no process is started, and a
 * wait returns at once whatever its time limit.
 */
#pragma once

#include <mutex>
#include <optional>

#include "platform/handoff.hpp"

namespace quenda::platform::fake {

// Records starts and waits; a start fails while a failure is scripted.
class FakeProcessHandoff final : public ProcessHandoff {
 public:
  void fail_starts(std::optional<Error> error) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(error);
  }
  std::vector<DetachedStart> starts() const {
    std::lock_guard lock(mutex_);
    return starts_;
  }
  std::vector<std::uint32_t> waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
  }

  Result<void> start_detached(const DetachedStart& start) override {
    std::lock_guard lock(mutex_);
    // Logged before the failure is checked, so starts() includes failed attempts.
    starts_.push_back(start);
    // The failure is copied and stays until fail_starts is given std::nullopt.
    if (failure_) return *failure_;
    return {};
  }
  void wait_for_process(std::uint32_t id, std::chrono::milliseconds) override {
    std::lock_guard lock(mutex_);
    waits_.push_back(id);
  }

 private:
  mutable std::mutex mutex_;
  std::optional<Error> failure_;
  std::vector<DetachedStart> starts_;
  std::vector<std::uint32_t> waits_;
};

}  // namespace quenda::platform::fake
