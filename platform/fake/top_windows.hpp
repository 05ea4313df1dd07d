#pragma once

#include <mutex>

#include "platform/top_windows.hpp"

namespace quenda::platform::fake {

// Windows as a test lays them out, front to back.
class FakeTopWindows final : public TopWindows {
 public:
  void set(std::vector<TopWindow> windows) {
    std::lock_guard lock(mutex_);
    windows_ = std::move(windows);
  }
  std::vector<TopWindow> list() override {
    std::lock_guard lock(mutex_);
    return windows_;
  }

 private:
  std::mutex mutex_;
  std::vector<TopWindow> windows_;
};

}  // namespace quenda::platform::fake
