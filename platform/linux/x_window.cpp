/*
 * Reads window properties and geometry with blocking xcb requests. Each reply is owned by an
 * XReply, which frees it on every return path, and values are copied out before that. A window
 * that vanishes midway shows up as a missing reply, which becomes an empty result.
 */
#include "platform/linux/x_window.hpp"

namespace quenda::platform::linux_x {

std::vector<uint32_t> property_longs(xcb_connection_t* connection, xcb_window_t window,
                                     xcb_atom_t name, xcb_atom_t type, uint32_t most) {
  // Lets callers pass on the result of a failed atom lookup unchecked.
  if (name == XCB_ATOM_NONE) return {};
  XReply<xcb_get_property_reply_t> reply(
      xcb_get_property_reply(connection,
                             xcb_get_property(connection, 0, window, name, type, 0, most), nullptr),
      &std::free);
  // An absent property replies with format 0, and one of another type carries no values, so both
  // end up empty.
  if (!reply || reply->format != 32) return {};
  const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
  // The length is in bytes: 12 bytes make 3 values.
  const auto count = static_cast<std::size_t>(xcb_get_property_value_length(reply.get())) / 4;
  return {values, values + count};
}

std::optional<uint32_t> property_long(xcb_connection_t* connection, xcb_window_t window,
                                      xcb_atom_t name, xcb_atom_t type) {
  auto values = property_longs(connection, window, name, type, 1);
  if (values.empty()) return std::nullopt;
  return values.front();
}

std::optional<ScreenRect> window_area(xcb_connection_t* connection, xcb_window_t window,
                                      xcb_window_t root) {
  XReply<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr),
      &std::free);
  // The geometry's own x and y are relative to the parent, which may be a window manager's frame,
  // so the window's 0,0 is translated to the root instead.
  XReply<xcb_translate_coordinates_reply_t> origin(
      xcb_translate_coordinates_reply(
          connection, xcb_translate_coordinates(connection, window, root, 0, 0), nullptr),
      &std::free);
  if (!geometry || !origin) return std::nullopt;
  return ScreenRect{origin->dst_x, origin->dst_y, geometry->width, geometry->height};
}

}  // namespace quenda::platform::linux_x
