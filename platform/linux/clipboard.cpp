#include "platform/clipboard.hpp"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace quenda::platform {
namespace {

xcb_atom_t intern(xcb_connection_t* connection, const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection,
      xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  if (!reply) return XCB_ATOM_NONE;
  const xcb_atom_t atom = reply->atom;
  std::free(reply);
  return atom;
}

// Owns the CLIPBOARD selection through a window of its own on a connection of its own, and
// answers the requests of pasting programs on a thread that lives as long as the connection.
class XClipboard final : public Clipboard {
 public:
  Result<void> copy_files(const std::vector<std::filesystem::path>& files) override {
    std::lock_guard lock(mutex_);
    if (auto opened = ensure_open(); !opened) return opened;
    uri_list_.clear();
    copied_files_ = "copy";
    text_.clear();
    for (const auto& file : files) {
      const std::string uri = file_uri(file);
      uri_list_ += uri + "\r\n";
      copied_files_ += "\n" + uri;
      if (!text_.empty()) text_ += "\n";
      text_ += file.native();
    }
    xcb_set_selection_owner(connection_, window_, atoms_.clipboard, XCB_CURRENT_TIME);
    xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(
        connection_, xcb_get_selection_owner(connection_, atoms_.clipboard), nullptr);
    const bool owned = owner && owner->owner == window_;
    std::free(owner);
    if (!owned) return Error("The clipboard is busy, try again");
    return {};
  }

 private:
  struct Atoms {
    xcb_atom_t clipboard, targets, uri_list, copied_files, utf8, atom;
  };

  Result<void> ensure_open() {
    if (connection_ && xcb_connection_has_error(connection_) == 0) return {};
    if (connection_) return Error("The clipboard is not reachable: the X connection broke");
    int screen_number = 0;
    xcb_connection_t* opened = xcb_connect(nullptr, &screen_number);
    if (xcb_connection_has_error(opened) != 0) {
      xcb_disconnect(opened);
      return Error("The clipboard is not reachable: no X display");
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(opened));
    for (int i = 0; i < screen_number && screens.rem > 0; ++i)
      xcb_screen_next(&screens);
    connection_ = opened;
    window_ = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screens.data->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    atoms_ = {
        intern(connection_, "CLIPBOARD"),     intern(connection_, "TARGETS"),
        intern(connection_, "text/uri-list"), intern(connection_, "x-special/gnome-copied-files"),
        intern(connection_, "UTF8_STRING"),   XCB_ATOM_ATOM};
    // The connection and this object live until the process ends.
    std::thread([this] { serve(); }).detach();
    return {};
  }

  void serve() {
    while (xcb_generic_event_t* event = xcb_wait_for_event(connection_)) {
      const auto type = event->response_type & 0x7f;
      if (type == XCB_SELECTION_REQUEST) {
        answer(*reinterpret_cast<xcb_selection_request_event_t*>(event));
      } else if (type == XCB_SELECTION_CLEAR) {
        std::lock_guard lock(mutex_);
        uri_list_.clear();
      }
      std::free(event);
    }
  }

  void answer(const xcb_selection_request_event_t& request) {
    std::lock_guard lock(mutex_);
    // Clients of the old convention name no property: the target is used.
    const xcb_atom_t property =
        request.property == XCB_ATOM_NONE ? request.target : request.property;
    bool served = !uri_list_.empty();
    if (served && request.target == atoms_.targets) {
      const xcb_atom_t offered[] = {atoms_.targets, atoms_.uri_list, atoms_.copied_files,
                                    atoms_.utf8};
      xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, request.requestor, property,
                          atoms_.atom, 32, std::size(offered), offered);
    } else if (const std::string* bytes = content_for(request.target); served && bytes) {
      xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, request.requestor, property,
                          request.target, 8, static_cast<std::uint32_t>(bytes->size()),
                          bytes->data());
    } else {
      served = false;
    }
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request.time;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.property = served ? property : xcb_atom_t{XCB_ATOM_NONE};
    xcb_send_event(connection_, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&notify));
    xcb_flush(connection_);
  }

  const std::string* content_for(xcb_atom_t target) const {
    if (target == atoms_.uri_list) return &uri_list_;
    if (target == atoms_.copied_files) return &copied_files_;
    if (target == atoms_.utf8) return &text_;
    return nullptr;
  }

  std::mutex mutex_;
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t window_ = XCB_WINDOW_NONE;
  Atoms atoms_{};
  std::string uri_list_;
  std::string copied_files_;
  std::string text_;
};

}  // namespace

std::string file_uri(const std::filesystem::path& path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (unsigned char c : path.native()) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      uri.push_back(static_cast<char>(c));
    } else {
      uri += {'%', hex[c >> 4], hex[c & 0xf]};
    }
  }
  return uri;
}

Clipboard& real_clipboard() {
  static XClipboard& clipboard = *new XClipboard();
  return clipboard;
}

}  // namespace quenda::platform
