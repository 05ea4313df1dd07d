#pragma once

#include <optional>

#include "platform/desktop_duplication.hpp"

namespace quenda::platform::fake {

// Answers every monitor with the scripted index.
class FakeDesktopDuplication final : public DesktopDuplication {
 public:
  std::optional<std::uint32_t> index;

  std::optional<std::uint32_t> output_index(const MonitorEdges&) override { return index; }
};

}  // namespace quenda::platform::fake
