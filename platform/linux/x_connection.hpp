#pragma once

#include <xcb/xcb.h>

#include <mutex>
#include <string>

namespace quenda::platform::linux_x {

// The process's one connection to the X server of $DISPLAY, opened on first use and opened
// again after the server went away. xcb reports errors per request, so no process-wide X error
// handler is installed (libobs keeps its own Xlib connection).
class XConnection {
 public:
  ~XConnection();

  // Runs `query` with the live connection and its default root window under the connection's
  // lock; returns false without calling it when no server can be reached.
  template <class Query>
  bool with(Query&& query) {
    std::lock_guard lock(mutex_);
    if (!ensure_open()) return false;
    query(connection_, root_);
    return true;
  }

  xcb_atom_t atom(const char* name);  // call inside with(); XCB_ATOM_NONE on failure

 private:
  bool ensure_open();

  std::mutex mutex_;
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = XCB_WINDOW_NONE;
};

XConnection& x_connection();

// The text of an atom, empty when it has none; call inside with().
std::string atom_name(xcb_connection_t* connection, xcb_atom_t atom);

}  // namespace quenda::platform::linux_x
