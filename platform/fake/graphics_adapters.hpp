/*
 * Answers with the index the test put in `preferred`, 0 until then.
 */
#pragma once

#include "platform/graphics_adapters.hpp"

namespace quenda::platform::fake {

class FakeGraphicsAdapters final : public GraphicsAdapters {
 public:
  uint32_t preferred = 0;

  uint32_t high_performance_adapter() override { return preferred; }
};

}  // namespace quenda::platform::fake
