#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "platform/monitors.hpp"

// Reading a window's properties and place; every call goes inside XConnection::with().
namespace quenda::platform::linux_x {

template <class T>
using XReply = std::unique_ptr<T, decltype(&std::free)>;

// The 32-bit values of a property, at most `most`; empty when it is absent or of another form.
std::vector<uint32_t> property_longs(xcb_connection_t* connection, xcb_window_t window,
                                     xcb_atom_t name, xcb_atom_t type, uint32_t most = 1 << 16);

// The first 32-bit value of a property; nothing when it is absent or of another form.
std::optional<uint32_t> property_long(xcb_connection_t* connection, xcb_window_t window,
                                      xcb_atom_t name, xcb_atom_t type);

// The window's client area in root-window coordinates; nothing when the window is gone.
std::optional<ScreenRect> window_area(xcb_connection_t* connection, xcb_window_t window,
                                      xcb_window_t root);

}  // namespace quenda::platform::linux_x
