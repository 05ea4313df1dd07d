/*
 * Keeps one shared xcb connection and looks up atoms over it. The connection is checked before
 * each use under with(), and a broken one is replaced there, so callers must not keep the
 * connection or root window beyond that call. Atom lookups wait for the server's reply and turn a
 * failed one into an empty result.
 */
#include "platform/linux/x_connection.hpp"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace quenda::platform::linux_x {

XConnection::~XConnection() {
  if (connection_ != nullptr) xcb_disconnect(connection_);
}

bool XConnection::ensure_open() {
  if (connection_ != nullptr && xcb_connection_has_error(connection_) == 0) return true;
  if (connection_ != nullptr) {
    xcb_disconnect(connection_);
    connection_ = nullptr;
  }
  int screen_number = 0;
  xcb_connection_t* opened = xcb_connect(nullptr, &screen_number);
  // xcb_connect returns an object even when it fails, and that object still has to be released
  // with xcb_disconnect.
  if (xcb_connection_has_error(opened) != 0) {
    xcb_disconnect(opened);
    return false;
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(opened));
  // The display string may name a screen: ":0.1" gives number 1, so the iterator moves on once
  // from the first.
  for (int i = 0; i < screen_number && screens.rem > 0; ++i)
    xcb_screen_next(&screens);
  if (screens.rem == 0) {
    xcb_disconnect(opened);
    return false;
  }
  // Stored only once a screen is found, so a failed attempt leaves the connection null and the
  // next call tries again.
  connection_ = opened;
  root_ = screens.data->root;
  return true;
}

xcb_atom_t XConnection::atom(const char* name) {
  // The 1 asks for existing atoms only: a name nobody has interned gives XCB_ATOM_NONE instead of
  // being created.
  xcb_intern_atom_cookie_t cookie =
      xcb_intern_atom(connection_, 1, static_cast<uint16_t>(std::strlen(name)), name);
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
      xcb_intern_atom_reply(connection_, cookie, nullptr), &std::free);
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

XConnection& x_connection() {
  static XConnection connection;
  return connection;
}

std::string atom_name(xcb_connection_t* connection, xcb_atom_t atom) {
  if (atom == XCB_ATOM_NONE) return {};
  std::unique_ptr<xcb_get_atom_name_reply_t, decltype(&std::free)> reply(
      xcb_get_atom_name_reply(connection, xcb_get_atom_name(connection, atom), nullptr),
      &std::free);
  if (!reply) return {};
  // The name in the reply has no terminating null, so its length must be passed.
  return std::string(xcb_get_atom_name_name(reply.get()),
                     static_cast<size_t>(xcb_get_atom_name_name_length(reply.get())));
}

}  // namespace quenda::platform::linux_x
