#include "platform/graphics_adapters.hpp"

namespace quenda::platform {
namespace {

// Mesa and the proprietary drivers pick their device themselves; libobs's OpenGL renderer
// takes no adapter index, so the first one is always the answer.
class FirstGraphicsAdapter final : public GraphicsAdapters {
 public:
  uint32_t high_performance_adapter() override { return 0; }
};

}  // namespace

GraphicsAdapters& graphics_adapters() {
  static FirstGraphicsAdapter real;
  return real;
}

}  // namespace quenda::platform
