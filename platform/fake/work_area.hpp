#pragma once

#include <optional>

#include "platform/work_area.hpp"

namespace quenda::platform::fake {

// One work area for every display a test names; the whole display otherwise.
class FakeWorkAreas final : public WorkAreas {
 public:
  std::optional<ScreenRect> area;

  ScreenRect work_area(const ScreenRect& display) override { return area.value_or(display); }
};

}  // namespace quenda::platform::fake
