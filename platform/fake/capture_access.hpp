#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/capture_access.hpp"

namespace quenda::platform::fake {

// Answers as a test sets it, after an optional delay; counts the requests.
class FakeCaptureAccess final : public CaptureAccess {
 public:
  bool answer = true;
  std::chrono::milliseconds delay{0};
  std::atomic<int> requests = 0;

  bool request_borderless() override {
    ++requests;
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    return answer;
  }
};

}  // namespace quenda::platform::fake
