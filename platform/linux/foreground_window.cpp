#include "platform/foreground_window.hpp"

#include <cstdlib>
#include <memory>

#include "platform/linux/x_connection.hpp"

namespace quenda::platform {
namespace {

template <class T>
using XReply = std::unique_ptr<T, decltype(&std::free)>;

// The first 32-bit value of a window property; nothing when it is absent or of another form.
std::optional<uint32_t> read_cardinal(xcb_connection_t* connection, xcb_window_t window,
                                      xcb_atom_t property, xcb_atom_t type) {
  if (property == XCB_ATOM_NONE) return std::nullopt;
  XReply<xcb_get_property_reply_t> reply(
      xcb_get_property_reply(
          connection, xcb_get_property(connection, 0, window, property, type, 0, 1), nullptr),
      &std::free);
  if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) {
    return std::nullopt;
  }
  return *static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
}

ScreenRect read_rect(xcb_connection_t* connection, xcb_window_t window, xcb_window_t root) {
  XReply<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr),
      &std::free);
  XReply<xcb_translate_coordinates_reply_t> origin(
      xcb_translate_coordinates_reply(
          connection, xcb_translate_coordinates(connection, window, root, 0, 0), nullptr),
      &std::free);
  if (!geometry || !origin) return {};
  return {origin->dst_x, origin->dst_y, geometry->width, geometry->height};
}

// The window that an EWMH window manager names active on the root window.
class EwmhForegroundWindows final : public ForegroundWindows {
 public:
  std::optional<ForegroundWindow> current() override {
    std::optional<ForegroundWindow> found;
    linux_x::x_connection().with([&](xcb_connection_t* connection, xcb_window_t root) {
      auto& x = linux_x::x_connection();
      std::optional<uint32_t> active =
          read_cardinal(connection, root, x.atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
      if (!active || *active == XCB_WINDOW_NONE) return;
      ForegroundWindow window;
      window.pid =
          read_cardinal(connection, *active, x.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL).value_or(0);
      window.rect = read_rect(connection, *active, root);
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
