/*
 * Counts turn_off() calls in an atomic, which a test may read from another thread.
 */
#pragma once

#include <atomic>

#include "platform/display_power.hpp"

namespace quenda::platform::fake {

class FakeDisplayPower final : public DisplayPower {
 public:
  std::atomic<int> turned_off = 0;
  void turn_off() override { ++turned_off; }
};

}  // namespace quenda::platform::fake
