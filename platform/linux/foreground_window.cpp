/*
 * Looks up the active window, its process id and its area afresh on each call. The lambda run by
 * with() passes its result out through `found`, which stays empty if there is no active window.
 */
#include "platform/foreground_window.hpp"

#include "platform/linux/x_connection.hpp"
#include "platform/linux/x_window.hpp"

namespace quenda::platform {
namespace {

// The window that an EWMH window manager names active on the root window.
class EwmhForegroundWindows final : public ForegroundWindows {
 public:
  std::optional<ForegroundWindow> current() override {
    std::optional<ForegroundWindow> found;
    linux_x::x_connection().with([&](xcb_connection_t* connection, xcb_window_t root) {
      auto& x = linux_x::x_connection();
      std::optional<uint32_t> active =
          linux_x::property_long(connection, root, x.atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
      // The property can exist and still name no window.
      if (!active || *active == XCB_WINDOW_NONE) return;
      ForegroundWindow window;
      // A window without a readable pid or area still counts: it gets pid 0 or a default
      // ScreenRect.
      window.pid =
          linux_x::property_long(connection, *active, x.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL)
              .value_or(0);
      window.rect = linux_x::window_area(connection, *active, root).value_or(ScreenRect{});
      window.window = *active;
      found = window;
    });
    return found;
  }
};

}  // namespace

ForegroundWindows& foreground_windows() {
  static EwmhForegroundWindows real;
  return real;
}

}  // namespace quenda::platform
