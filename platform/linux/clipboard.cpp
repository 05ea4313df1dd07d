/*
 * Offers files, pictures or text to other X11 programs. Each copy call builds a list of targets
 * with encoders and hands it to own, which opens the connection on first use, stores the offers
 * and claims the selection. From then on the serving thread reacts to events: it answers requests
 * from the offers, drops them when another program takes the selection, and feeds large contents
 * onward whenever the receiver deletes a piece. One mutex covers the offers and the running
 * transfers on both sides.
 */
#include "platform/clipboard.hpp"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace quenda::platform {
namespace {

// Waits for a round trip to the server. The 0 asks for the atom to be created if it doesn't exist
// yet, so XCB_ATOM_NONE comes back only when the request fails. The reply is allocated by xcb and
// has to be freed.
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
// Contents larger than one request go in pieces (the INCR protocol).
class XClipboard final : public Clipboard {
 public:
  Result<void> copy_files(const std::vector<std::filesystem::path>& files) override {
    std::string uri_list;
    std::string copied_files = "copy";
    std::string text;
    for (const auto& file : files) {
      const std::string uri = file_uri(file);
      uri_list += uri + "\r\n";
      copied_files += "\n" + uri;
      if (!text.empty()) text += "\n";
      text += file.native();
    }
    auto owned = own({{"text/uri-list", ready(std::move(uri_list))},
                      {"x-special/gnome-copied-files", ready(std::move(copied_files))},
                      {"UTF8_STRING", ready(std::move(text))}});
    if (!owned) return Error("The clipboard is busy, try again");
    return {};
  }

  // The picture is kept as it is and encoded for the first program that pastes it.
  Result<void> copy_image(uint32_t width, uint32_t height, SharedPixels rgba) override {
    // Widening to size_t before multiplying matters: 65536 by 65536 would wrap to 0 in 32 bits and
    // let a buffer of any size through. The encoders run later and rely on four bytes per pixel
    // being there.
    if (width == 0 || height == 0 || rgba.bytes().size() < std::size_t{width} * height * 4)
      return Error(clipboard_failure_text(ClipboardFailure::conversion));
    // The encoders capture by value because they run on the serving thread after this call has
    // returned. They run with the mutex held, so another copy call waits while a picture is being
    // encoded.
    return own({{"image/png", [=] { return encode_png(width, height, rgba.bytes()).value(); }},
                {"image/bmp", [=] { return encode_bmp_with_alpha(width, height, rgba.bytes()); }}});
  }

  Result<void> copy_text(const std::string& text) override {
    return own({{"UTF8_STRING", ready(text)},
                {"text/plain;charset=utf-8", ready(text)},
                {"STRING", ready(text)}});
  }

 private:
  using Encoder = std::function<std::string()>;
  // Wraps bytes that exist already, so plain text and file lists take the same path as pictures
  // encoded on demand.
  static Encoder ready(std::string bytes) {
    return [bytes = std::move(bytes)] { return bytes; };
  }
  // A target and its bytes, made on the first request.
  struct Offer {
    xcb_atom_t target;
    Encoder encode;
    std::shared_ptr<const std::string> bytes;
    // Call with the mutex held. The result is kept, so a second paste of the same target doesn't
    // encode again.
    const std::shared_ptr<const std::string>& content() {
      if (!bytes) bytes = std::make_shared<const std::string>(encode());
      return bytes;
    }
  };
  // A content going out in pieces to one pasting window.
  struct Transfer {
    xcb_window_t requestor;
    xcb_atom_t property;
    xcb_atom_t target;
    // Shared with the offer, so a paste under way finishes with the old content even if a new copy
    // clears the offers.
    std::shared_ptr<const std::string> bytes;
    std::size_t sent = 0;
  };

  // Holds the mutex throughout, so a request arriving right after the claim waits until the offers
  // are complete.
  Result<void> own(std::vector<std::pair<std::string, Encoder>> contents) {
    std::lock_guard lock(mutex_);
    if (auto opened = ensure_open(); !opened) return opened;
    offers_.clear();
    for (auto& [name, encode] : contents)
      offers_.push_back({intern(connection_, name.c_str()), std::move(encode), nullptr});
    xcb_set_selection_owner(connection_, window_, atoms_.clipboard, XCB_CURRENT_TIME);
    // Setting the owner brings no answer of its own, so the server is asked who owns the selection
    // now. Any other window, or no reply, counts as failure and the offers are dropped.
    xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(
        connection_, xcb_get_selection_owner(connection_, atoms_.clipboard), nullptr);
    const bool owned = owner && owner->owner == window_;
    std::free(owner);
    if (!owned) {
      offers_.clear();
      return Error(clipboard_failure_text(ClipboardFailure::held));
    }
    return {};
  }

  struct Atoms {
    xcb_atom_t clipboard, targets, incr, atom;
  };

  // Call with the mutex held. The connection is opened once; after it breaks, later calls return
  // the error instead of connecting again.
  Result<void> ensure_open() {
    if (connection_ && xcb_connection_has_error(connection_) == 0) return {};
    if (connection_)
      return Error(clipboard_failure_text(ClipboardFailure::other, "the X connection broke"));
    int screen_number = 0;
    xcb_connection_t* opened = xcb_connect(nullptr, &screen_number);
    // xcb_connect returns an object even on failure, and that object still has to be released with
    // xcb_disconnect.
    if (xcb_connection_has_error(opened) != 0) {
      xcb_disconnect(opened);
      return Error(clipboard_failure_text(ClipboardFailure::unsupported));
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(opened));
    // Steps to the screen named by the display setting; its root becomes the parent of the window.
    for (int i = 0; i < screen_number && screens.rem > 0; ++i)
      xcb_screen_next(&screens);
    connection_ = opened;
    window_ = xcb_generate_id(connection_);
    // The window is never mapped. It exists to be the selection owner and to receive the events,
    // so a 1 by 1 input-only window is enough.
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screens.data->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    atoms_ = {intern(connection_, "CLIPBOARD"), intern(connection_, "TARGETS"),
              intern(connection_, "INCR"), XCB_ATOM_ATOM};
    // A quarter of the largest request, so a piece always fits beside its request header.
    piece_ = std::max<std::size_t>(4096, std::size_t{xcb_get_maximum_request_length(connection_)});
    // The connection and this object live until the process ends.
    std::thread([this] { serve(); }).detach();
    return {};
  }

  // Waits without the mutex and takes it for the handling of one event, so copy calls get in
  // between events. The loop ends when xcb returns null because the connection failed.
  void serve() {
    while (xcb_generic_event_t* event = xcb_wait_for_event(connection_)) {
      // The top bit marks events sent by another client; masking it off treats both kinds alike.
      const auto type = event->response_type & 0x7f;
      std::lock_guard lock(mutex_);
      if (type == XCB_SELECTION_REQUEST) {
        answer(*reinterpret_cast<xcb_selection_request_event_t*>(event));
      } else if (type == XCB_SELECTION_CLEAR) {
        offers_.clear();
      } else if (type == XCB_PROPERTY_NOTIFY) {
        continue_transfer(*reinterpret_cast<xcb_property_notify_event_t*>(event));
      }
      std::free(event);
    }
  }

  // Every request gets a notify event, even a refused one, because the pasting program waits for
  // it. A refusal is told by a property of XCB_ATOM_NONE.
  void answer(const xcb_selection_request_event_t& request) {
    // Clients of the old convention name no property: the target is used.
    const xcb_atom_t property =
        request.property == XCB_ATOM_NONE ? request.target : request.property;
    bool served = !offers_.empty();
    Offer* offer = nullptr;
    for (Offer& candidate : offers_) {
      if (candidate.target == request.target) offer = &candidate;
    }
    // TARGETS asks which formats there are. The answer lists TARGETS itself first and then the
    // offers, without encoding anything.
    if (served && request.target == atoms_.targets) {
      std::vector<xcb_atom_t> offered{atoms_.targets};
      for (const Offer& each : offers_)
        offered.push_back(each.target);
      xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, request.requestor, property,
                          atoms_.atom, 32, static_cast<std::uint32_t>(offered.size()),
                          offered.data());
    } else if (served && offer && offer->content()->size() > piece_) {
      // Property changes on the foreign window must be selected before the INCR property is
      // written, or its deletion, which asks for the first piece, could be missed. Event masks are
      // kept per client, so the window's own selection is untouched.
      const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
      xcb_change_window_attributes(connection_, request.requestor, XCB_CW_EVENT_MASK, &events);
      // The INCR property carries the total size as a hint; the data follows through
      // continue_transfer.
      const auto size = static_cast<uint32_t>(offer->bytes->size());
      xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, request.requestor, property,
                          atoms_.incr, 32, 1, &size);
      transfers_.push_back({request.requestor, property, offer->target, offer->bytes});
    } else if (served && offer) {
      xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, request.requestor, property,
                          request.target, 8, static_cast<std::uint32_t>(offer->bytes->size()),
                          offer->bytes->data());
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

  // The pasting window deleted the last piece: the next one, or an empty one at the end.
  void continue_transfer(const xcb_property_notify_event_t& event) {
    // The writes below cause property events too, with the state for a new value; reacting to
    // those would overwrite pieces not yet read.
    if (event.state != XCB_PROPERTY_DELETE) return;
    for (auto it = transfers_.begin(); it != transfers_.end(); ++it) {
      if (it->requestor != event.window || it->property != event.atom) continue;
      // With pieces of 65535 bytes, 150000 bytes go out as 65535, 65535, 18930 and finally 0. The
      // empty piece tells the receiver that the content is complete, so the transfer is erased
      // only after sending it.
      const std::size_t length = std::min(piece_, it->bytes->size() - it->sent);
      xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, it->requestor, it->property,
                          it->target, 8, static_cast<std::uint32_t>(length),
                          it->bytes->data() + it->sent);
      it->sent += length;
      if (length == 0) {
        const uint32_t none = XCB_EVENT_MASK_NO_EVENT;
        xcb_change_window_attributes(connection_, it->requestor, XCB_CW_EVENT_MASK, &none);
        transfers_.erase(it);
      }
      xcb_flush(connection_);
      return;
    }
  }

  std::mutex mutex_;
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t window_ = XCB_WINDOW_NONE;
  Atoms atoms_{};
  // In bytes. The server's limit comes in units of four bytes, so a limit of 65535 units gives
  // pieces of 65535 bytes out of a possible 262140. Contents up to this size go in a single
  // property.
  std::size_t piece_ = 4096;
  std::vector<Offer> offers_;
  std::vector<Transfer> transfers_;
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

// Never destroyed, because the detached thread may still be using the object while statics are
// torn down at exit.
Clipboard& real_clipboard() {
  static XClipboard& clipboard = *new XClipboard();
  return clipboard;
}

}  // namespace quenda::platform
