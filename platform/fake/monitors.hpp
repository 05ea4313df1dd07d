#pragma once

#include "platform/monitors.hpp"

namespace quenda::platform::fake {

// Displays as a test lays them out; `fail` answers as a desktop that cannot be read.
class FakeMonitors final : public Monitors {
 public:
  std::vector<DisplayMonitor> displays;
  bool fail = false;

  std::vector<DisplayMonitor> list() override {
    if (fail) return {};
    return displays;
  }
};

}  // namespace quenda::platform::fake
