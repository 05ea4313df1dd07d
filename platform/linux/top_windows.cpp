/*
 * Lists the top-level windows of the X screen from top to bottom, each with its state, process,
 * title and outer rectangle. The list call looks up the atoms, then takes the window manager's
 * stacking list or, when that is empty, the root window's children. read_window then asks the X
 * server about one window at a time. A window can vanish between these requests, so a missing
 * reply counts as a false, zero or empty value instead of ending the listing.
 */
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>

#include "platform/linux/x_connection.hpp"
#include "platform/linux/x_window.hpp"
#include "platform/top_windows.hpp"

namespace quenda::platform {
namespace {

using linux_x::property_long;
using linux_x::property_longs;
using linux_x::XReply;

// XCB_ATOM_NONE matches nothing, even when the list itself contains a zero.
bool holds(const std::vector<uint32_t>& values, xcb_atom_t atom) {
  return atom != XCB_ATOM_NONE && std::find(values.begin(), values.end(), atom) != values.end();
}

// Each Latin-1 byte is its own code point, so a byte from 0x80 up becomes exactly two UTF-8 bytes:
// 0xE9 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
std::string latin1_to_utf8(std::string_view text) {
  std::string utf8;
  for (unsigned char c : text) {
    if (c < 0x80) {
      utf8.push_back(static_cast<char>(c));
    } else {
      utf8.push_back(static_cast<char>(0xC0 | (c >> 6)));
      utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return utf8;
}

std::string title_of(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t net_name,
                     xcb_atom_t utf8) {
  auto text = [&](xcb_atom_t name, xcb_atom_t type) -> std::optional<std::string> {
    if (name == XCB_ATOM_NONE) return std::nullopt;
    // The length is counted in 32-bit units, so at most 16384 bytes of the property are read.
    XReply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, window, name, type, 0, 4096), nullptr),
        &std::free);
    // A property that is absent or stored under another type fails here, which lets the caller try
    // the next name and type.
    if (!reply || reply->format != 8 || reply->type != type) return std::nullopt;
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
  };
  // The order is a preference: the UTF-8 _NET_WM_NAME, then WM_NAME as Latin-1, then WM_NAME
  // stored as UTF-8. A property that exists but is empty still ends the search, since the test is
  // whether a value was read.
  if (auto name = text(net_name, utf8)) return cut_window_title(*name);
  if (auto name = text(XCB_ATOM_WM_NAME, XCB_ATOM_STRING))
    return cut_window_title(latin1_to_utf8(*name));
  if (auto name = text(XCB_ATOM_WM_NAME, utf8)) return cut_window_title(*name);
  return {};
}

// list() fills this by position, so the fields and its initialiser must keep the same order.
struct Atoms {
  xcb_atom_t stacking, state, hidden, wm_desktop, current_desktop, type, type_desktop, extents, pid,
      net_name, utf8;
};

TopWindow read_window(xcb_connection_t* connection, xcb_window_t root, xcb_window_t window,
                      const Atoms& atoms, std::optional<uint32_t> current_desktop, bool managed) {
  TopWindow top;
  XReply<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window),
                                      nullptr),
      &std::free);
  // An input-only window can be mapped but never draws anything, so it does not count as viewable.
  const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
                        attributes->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT;
  top.minimised =
      holds(property_longs(connection, window, atoms.state, XCB_ATOM_ATOM), atoms.hidden);
  auto desktop = property_long(connection, window, atoms.wm_desktop, XCB_ATOM_CARDINAL);
  // 0xFFFFFFFF marks a window that is on all desktops. Desktop 2 while 0 is current gives true; if
  // either number is unknown, the window counts as being here.
  top.cloaked =
      desktop && current_desktop && *desktop != 0xFFFFFFFFu && *desktop != *current_desktop;
  // A managed window that is minimised or on another desktop is unmapped but still the user's.
  top.visible = viewable || (managed && (top.minimised || top.cloaked));
  top.desktop =
      holds(property_longs(connection, window, atoms.type, XCB_ATOM_ATOM), atoms.type_desktop);
  top.pid = property_long(connection, window, atoms.pid, XCB_ATOM_CARDINAL).value_or(0);
  top.title = title_of(connection, window, atoms.net_name, atoms.utf8);
  // The frame is added around the client area. An area at 100,80 of 800 by 600 with extents 1, 1,
  // 24, 1 gives left 99, top 56, right 901 and bottom 681. Without an area the edges stay as
  // TopWindow was created.
  if (auto area = linux_x::window_area(connection, window, root)) {
    auto extents = property_longs(connection, window, atoms.extents, XCB_ATOM_CARDINAL, 4);
    if (extents.size() < 4) extents.assign(4, 0);  // left, right, top, bottom
    top.left = area->x - static_cast<int32_t>(extents[0]);
    top.top = area->y - static_cast<int32_t>(extents[2]);
    top.right = area->x + static_cast<int32_t>(area->width + extents[1]);
    top.bottom = area->y + static_cast<int32_t>(area->height + extents[3]);
  }
  return top;
}

class XTopWindows final : public TopWindows {
 public:
  std::vector<TopWindow> list() override {
    std::vector<TopWindow> windows;
    linux_x::x_connection().with([&](xcb_connection_t* connection, xcb_window_t root) {
      auto& x = linux_x::x_connection();
      const Atoms atoms{x.atom("_NET_CLIENT_LIST_STACKING"),
                        x.atom("_NET_WM_STATE"),
                        x.atom("_NET_WM_STATE_HIDDEN"),
                        x.atom("_NET_WM_DESKTOP"),
                        x.atom("_NET_CURRENT_DESKTOP"),
                        x.atom("_NET_WM_WINDOW_TYPE"),
                        x.atom("_NET_WM_WINDOW_TYPE_DESKTOP"),
                        x.atom("_NET_FRAME_EXTENTS"),
                        x.atom("_NET_WM_PID"),
                        x.atom("_NET_WM_NAME"),
                        x.atom("UTF8_STRING")};
      // Bottom to top in both lists.
      std::vector<uint32_t> stack =
          property_longs(connection, root, atoms.stacking, XCB_ATOM_WINDOW);
      // Without a stacking list there is no sign that an unmapped window belongs to the user, so
      // read_window then counts only viewable windows as visible.
      const bool managed = !stack.empty();
      if (!managed) {
        XReply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr),
            &std::free);
        if (!tree) return;
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        stack.assign(children, children + xcb_query_tree_children_length(tree.get()));
      }
      const auto current =
          property_long(connection, root, atoms.current_desktop, XCB_ATOM_CARDINAL);
      // Walked backwards, so the topmost window comes first in the result.
      for (auto it = stack.rbegin(); it != stack.rend(); ++it)
        windows.push_back(read_window(connection, root, *it, atoms, current, managed));
    });
    return windows;
  }
};

}  // namespace

TopWindows& top_windows() {
  static XTopWindows real;
  return real;
}

}  // namespace quenda::platform
