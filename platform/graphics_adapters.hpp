#pragma once

#include <cstdint>

namespace quenda::platform {

// The machine's graphics adapters.
class GraphicsAdapters {
 public:
  virtual ~GraphicsAdapters() = default;
  // The index of the adapter preferred for demanding work, in the system's adapter order.
  virtual uint32_t high_performance_adapter() = 0;
};

// The machine's real adapters.
GraphicsAdapters& graphics_adapters();

}  // namespace quenda::platform
