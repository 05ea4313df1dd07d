#pragma once

#include <cstdint>
#include <optional>

namespace quenda::platform {

// A monitor's edges in desktop pixels.
struct MonitorEdges {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
};

// The desktop-duplication outputs of the first graphics adapter, which FFmpeg's ddagrab reads.
class DesktopDuplication {
 public:
  virtual ~DesktopDuplication() = default;
  // The index of the output whose edges are exactly the monitor's; nothing when none is.
  virtual std::optional<std::uint32_t> output_index(const MonitorEdges& monitor) = 0;
};

// The machine's outputs.
DesktopDuplication& desktop_duplication();

}  // namespace quenda::platform
