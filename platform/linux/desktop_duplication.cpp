#include "platform/desktop_duplication.hpp"

namespace quenda::platform {
namespace {

// X11 has no desktop duplication: the screen is grabbed through the X server instead.
class NoDesktopDuplication final : public DesktopDuplication {
 public:
  std::optional<std::uint32_t> output_index(const MonitorEdges&) override { return std::nullopt; }
};

}  // namespace

DesktopDuplication& desktop_duplication() {
  static NoDesktopDuplication real;
  return real;
}

}  // namespace quenda::platform
