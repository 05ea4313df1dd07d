/*
 * Lists the desktop's displays by asking the X server for its RandR monitors. Each call to `list`
 * queries the server afresh over the shared connection, copying every entry into a
 * `DisplayMonitor`; nothing is cached between calls.
 */
#include "platform/monitors.hpp"

#include <xcb/randr.h>

#include <cstdlib>
#include <memory>

#include "platform/linux/x_connection.hpp"
#include "platform/linux/x_window.hpp"

namespace quenda::platform {
namespace {

using linux_x::XReply;

// Empty when the server does not answer for this output.
std::string output_name(xcb_connection_t* connection, xcb_randr_output_t output) {
  XReply<xcb_randr_get_output_info_reply_t> info(
      xcb_randr_get_output_info_reply(
          connection, xcb_randr_get_output_info(connection, output, XCB_CURRENT_TIME), nullptr),
      &std::free);
  if (!info) return {};
  // The name in the reply has a length and no ending NUL.
  return std::string(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get())),
                     static_cast<size_t>(xcb_randr_get_output_info_name_length(info.get())));
}

DisplayMonitor read_monitor(xcb_connection_t* connection, xcb_randr_monitor_info_t* info) {
  DisplayMonitor monitor;
  monitor.device_id = linux_x::atom_name(connection, info->name);
  // A monitor made with `xrandr --setmonitor ... none` has no output: its own name stands in.
  monitor.device_name = info->nOutput > 0
                            ? output_name(connection, xcb_randr_monitor_info_outputs(info)[0])
                            : monitor.device_id;
  monitor.rect = {info->x, info->y, info->width, info->height};
  monitor.primary = info->primary != 0;
  return monitor;
}

// RandR 1.5 monitors: the logical displays the desktop lays out, one per screen area.
class RandrMonitors final : public Monitors {
 public:
  std::vector<DisplayMonitor> list() override {
    std::vector<DisplayMonitor> monitors;
    linux_x::x_connection().with([&](xcb_connection_t* connection, xcb_window_t root) {
      // The 1 asks for active monitors only.
      XReply<xcb_randr_get_monitors_reply_t> reply(
          xcb_randr_get_monitors_reply(connection, xcb_randr_get_monitors(connection, root, 1),
                                       nullptr),
          &std::free);
      // Without a reply the caller gets an empty list, not an error.
      if (!reply) return;
      // Entries vary in size with their number of outputs, so only the iterator can step to the
      // next. They lie inside the reply and must be copied before it is freed.
      for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
           xcb_randr_monitor_info_next(&it)) {
        monitors.push_back(read_monitor(connection, it.data));
      }
    });
    return monitors;
  }
};

}  // namespace

Monitors& monitors() {
  // Created on the first call and shared by all callers.
  static RandrMonitors real;
  return real;
}

}  // namespace quenda::platform
