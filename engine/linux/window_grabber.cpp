/*
 * Copies the picture of one X window at a time into memory of this process. attach redirects the
 * window and calls refresh, which measures it, names its backing pixmap and sizes the buffer. grab
 * then has the server fill that buffer and returns a frame pointing into it. Call refresh between
 * grabs to follow a move or a new size, because grab itself uses the stored size and place. detach
 * undoes it all and is also the way out of a failed attach.
 */
#include "engine/linux/window_grabber.hpp"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/composite.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace quenda::engine {
namespace {

// Owns a reply of xcb, which allocates replies with malloc and leaves freeing them to the caller.
template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// A null answer may be wrapped too: the pointer then tests false and the deleter does not run.
template <class T>
Reply<T> reply(T* answer) {
  return Reply<T>(answer, &std::free);
}

// The extension data belongs to the connection's cache, so unlike a reply it must not be freed.
bool present(xcb_connection_t* connection, xcb_extension_t* extension) {
  const xcb_query_extension_reply_t* data = xcb_get_extension_data(connection, extension);
  return data != nullptr && data->present;
}

// Asks only for an atom that exists already (the 1), so a name no client has used gives
// XCB_ATOM_NONE and is not created on the server.
xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
  auto answer = reply(xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 1, std::strlen(name), name), nullptr));
  return answer ? answer->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The window named by a window-typed property; 0 when there is none.
uint32_t window_property(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property) {
  if (property == XCB_ATOM_NONE) return 0;
  auto answer = reply(xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, window, property, XCB_ATOM_WINDOW, 0, 1),
      nullptr));
  // The request asks for one 32-bit unit, and the value length counts bytes: fewer than 4 means
  // that there is no whole window id to read.
  if (!answer || answer->format != 32 || xcb_get_property_value_length(answer.get()) < 4) return 0;
  return *static_cast<const uint32_t*>(xcb_get_property_value(answer.get()));
}

// Source-over of a premultiplied ARGB pixel onto an opaque BGRX one (the same bytes in
// memory on a little-endian machine).
void blend(uint8_t* target, uint32_t argb) {
  // For a source byte of 100 at alpha 128 over a target of 200, the result is 100 + 200 * 127 /
  // 255 = 199. The source is not multiplied by alpha again, and the target's fourth byte stays as
  // it was.
  uint32_t alpha = argb >> 24;
  if (alpha == 0) return;
  for (int channel = 0; channel < 3; ++channel) {
    uint32_t source = (argb >> (8 * channel)) & 0xFF;
    target[channel] = static_cast<uint8_t>(
        std::min<uint32_t>(255, source + target[channel] * (255 - alpha) / 255));
  }
}

}  // namespace

// xcb_connect returns an object even when it fails, so each early return has to disconnect it. The
// loop steps to the screen that the display name selects, whose root window the grabber keeps.
std::unique_ptr<WindowGrabber> WindowGrabber::open() {
  int screen_number = 0;
  xcb_connection_t* connection = xcb_connect(nullptr, &screen_number);
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return nullptr;
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int index = 0; index < screen_number && screens.rem > 0; ++index)
    xcb_screen_next(&screens);
  if (screens.rem == 0 || !present(connection, &xcb_composite_id)) {
    xcb_disconnect(connection);
    return nullptr;
  }
  // Naming a window's pixmap needs Composite 0.2.
  auto version = reply(xcb_composite_query_version_reply(
      connection, xcb_composite_query_version(connection, 0, 2), nullptr));
  if (!version || (version->major_version == 0 && version->minor_version < 2)) {
    xcb_disconnect(connection);
    return nullptr;
  }
  // From here the grabber owns the connection and its destructor closes it.
  std::unique_ptr<WindowGrabber> grabber(new WindowGrabber(connection, screens.data->root));
  grabber->has_shm_ = present(connection, &xcb_shm_id);
  // XFixes expects a client to state its version before it uses other requests, so the cursor is
  // drawn only if this query was answered.
  if (present(connection, &xcb_xfixes_id)) {
    auto xfixes = reply(xcb_xfixes_query_version_reply(
        connection, xcb_xfixes_query_version(connection, 4, 0), nullptr));
    grabber->has_xfixes_ = xfixes != nullptr;
  }
  return grabber;
}

WindowGrabber::WindowGrabber(xcb_connection_t* connection, xcb_window_t root)
    : connection_(connection), root_(root) {}

// detach sends requests, so it has to run while the connection is still open.
WindowGrabber::~WindowGrabber() {
  detach();
  xcb_disconnect(connection_);
}

bool WindowGrabber::ewmh_window_manager() {
  // The manager names a child window of its own on the root, which names itself again.
  xcb_atom_t check = atom(connection_, "_NET_SUPPORTING_WM_CHECK");
  // Both reads must agree: a property left on the root by a manager that has ended names a window
  // that is gone or does not name itself.
  uint32_t manager = window_property(connection_, root_, check);
  return manager != 0 && window_property(connection_, manager, check) == manager;
}

// Attaching the same window again skips the redirect and only refreshes it. On failure everything
// is released, so window_ is 0 afterwards.
bool WindowGrabber::attach(uint32_t window) {
  if (window != window_) {
    detach();
    window_ = window;
    xcb_composite_redirect_window(connection_, window_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
  }
  if (refresh()) return true;
  detach();
  return false;
}

bool WindowGrabber::refresh() {
  // Errors of requests that are not checked (a window gone meanwhile) arrive as events.
  while (xcb_generic_event_t* event = xcb_poll_for_event(connection_))
    std::free(event);
  if (window_ == 0) return false;
  // A window that is gone gives a null reply here, which is how its end is noticed.
  auto geometry =
      reply(xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window_), nullptr));
  auto place = reply(xcb_translate_coordinates_reply(
      connection_, xcb_translate_coordinates(connection_, window_, root_, 0, 0), nullptr));
  if (!geometry || !place || (geometry->depth != 24 && geometry->depth != 32)) return false;
  x_ = place->dst_x;
  y_ = place->dst_y;
  // The place is stored before this return, so a window that only moved keeps its pixmap and
  // buffer while draw_cursor works with the new origin.
  if (pixmap_ != 0 && geometry->width == width_ && geometry->height == height_) return true;
  width_ = geometry->width;
  height_ = geometry->height;
  depth_ = geometry->depth;
  // A pixmap keeps the size it was named with: a new size needs a new name.
  release_pixmap();
  // Four bytes a pixel: 1920 by 1080 needs 8294400 bytes. The cast widens the product before it is
  // multiplied.
  return name_pixmap() && make_buffer(size_t{width_} * height_ * 4);
}

// The checked request waits for the server's verdict. After a refusal pixmap_ returns to 0, the
// value that grab and release_pixmap take as no pixmap.
bool WindowGrabber::name_pixmap() {
  pixmap_ = xcb_generate_id(connection_);
  xcb_generic_error_t* error = xcb_request_check(
      connection_, xcb_composite_name_window_pixmap_checked(connection_, window_, pixmap_));
  if (error == nullptr) return true;
  std::free(error);
  pixmap_ = 0;
  return false;
}

void WindowGrabber::release_pixmap() {
  if (pixmap_ == 0) return;
  xcb_free_pixmap(connection_, pixmap_);
  pixmap_ = 0;
}

bool WindowGrabber::make_buffer(size_t bytes) {
  if (!has_shm_) {
    copy_.resize(bytes);
    return true;
  }
  // A segment that is large enough is kept, so shrinking a window allocates nothing; growth
  // replaces it.
  if (shm_pixels_ != nullptr && shm_bytes_ >= bytes) return true;
  release_buffer();
  shm_id_ = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (shm_id_ < 0) return false;
  void* address = shmat(shm_id_, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    // release_buffer only forgets the id, so the segment has to be removed here.
    shmctl(shm_id_, IPC_RMID, nullptr);
    shm_id_ = -1;
    return false;
  }
  shm_pixels_ = static_cast<uint8_t*>(address);
  shm_bytes_ = bytes;
  shm_segment_ = xcb_generate_id(connection_);
  // Waiting for the answer matters: the server has attached the segment or refused it before it is
  // marked for removal below.
  xcb_generic_error_t* error =
      xcb_request_check(connection_, xcb_shm_attach_checked(connection_, shm_segment_, shm_id_, 0));
  // Marked for removal at once: it goes when both sides have let go, even after a crash.
  shmctl(shm_id_, IPC_RMID, nullptr);
  if (error == nullptr) return true;
  std::free(error);
  // The server holds no such segment, so the id is cleared to keep release_buffer from sending a
  // detach for it.
  shm_segment_ = 0;
  release_buffer();
  return false;
}

void WindowGrabber::release_buffer() {
  if (shm_segment_ != 0) xcb_shm_detach(connection_, shm_segment_);
  if (shm_pixels_ != nullptr) shmdt(shm_pixels_);
  shm_segment_ = 0;
  shm_pixels_ = nullptr;
  shm_bytes_ = 0;
  shm_id_ = -1;
}

void WindowGrabber::detach() {
  if (window_ != 0) {
    release_pixmap();
    xcb_composite_unredirect_window(connection_, window_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    // No reply is awaited here, so without the flush the requests could stay in xcb's output
    // buffer.
    xcb_flush(connection_);
  }
  release_buffer();
  copy_.clear();
  window_ = 0;
  width_ = height_ = 0;
}

std::optional<WindowFrame> WindowGrabber::grab(bool cursor) {
  if (pixmap_ == 0) return std::nullopt;
  uint8_t* pixels = nullptr;
  if (has_shm_) {
    // The server writes the pixels into the segment before it replies, so they may be read only
    // once the reply is here.
    auto image = reply(
        xcb_shm_get_image_reply(connection_,
                                xcb_shm_get_image(connection_, pixmap_, 0, 0, width_, height_, ~0u,
                                                  XCB_IMAGE_FORMAT_Z_PIXMAP, shm_segment_, 0),
                                nullptr));
    if (!image) return std::nullopt;
    pixels = shm_pixels_;
  } else {
    auto image = reply(xcb_get_image_reply(
        connection_,
        xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap_, 0, 0, width_, height_, ~0u),
        nullptr));
    if (!image) return std::nullopt;
    // The shorter of the two lengths bounds the copy, so neither the reply nor copy_ is overrun.
    size_t length = std::min<size_t>(copy_.size(), xcb_get_image_data_length(image.get()));
    std::memcpy(copy_.data(), xcb_get_image_data(image.get()), length);
    pixels = copy_.data();
  }
  if (cursor && has_xfixes_) draw_cursor(pixels);
  return WindowFrame{pixels, width_, height_, width_ * 4, depth_ == 32};
}

void WindowGrabber::draw_cursor(uint8_t* pixels) {
  auto image = reply(xcb_xfixes_get_cursor_image_reply(
      connection_, xcb_xfixes_get_cursor_image(connection_), nullptr));
  if (!image) return;
  const uint32_t* argb = xcb_xfixes_get_cursor_image_cursor_image(image.get());
  // The image's x and y are the hotspot's place on the root. With x 500, hotspot 4 and the window
  // at 100, the cursor's left edge is at 396 in the picture. Signed arithmetic lets a cursor that
  // hangs over the left or top edge go negative and be clipped below.
  int64_t left = int64_t{image->x} - image->xhot - x_;
  int64_t top = int64_t{image->y} - image->yhot - y_;
  for (int64_t row = 0; row < image->height; ++row) {
    int64_t y = top + row;
    if (y < 0 || y >= height_) continue;
    for (int64_t column = 0; column < image->width; ++column) {
      int64_t x = left + column;
      if (x < 0 || x >= width_) continue;
      blend(pixels + (y * width_ + x) * 4, argb[row * image->width + column]);
    }
  }
}

}  // namespace quenda::engine
