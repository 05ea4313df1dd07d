#pragma once

// Reads one X window's own picture, whatever covers it: the window is redirected (XComposite,
// automatically, so the server still shows it), its backing pixmap is named, and each frame is
// copied out through shared memory (MIT-SHM), or by a plain image request where that is
// missing. This needs no GPU: libobs's own window capture turns the pixmap into a texture,
// which EGL cannot do without DRI3 (software rendering, virtual X servers).

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace quenda::engine {

// One copied picture, BGRX (or BGRA for a window with an alpha channel), valid until the next
// grab or detach.
struct WindowFrame {
  const uint8_t* data = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t stride = 0;
  bool alpha = false;
};

class WindowGrabber {
 public:
  // A connection of its own to $DISPLAY; nothing when no X server with XComposite answers.
  static std::unique_ptr<WindowGrabber> open();
  ~WindowGrabber();
  WindowGrabber(const WindowGrabber&) = delete;
  WindowGrabber& operator=(const WindowGrabber&) = delete;

  // The session has an EWMH window manager (the one that names the active window).
  bool ewmh_window_manager();

  // Starts reading `window`, or reads it again after a change of size; false when it cannot be
  // read (gone, unmapped, or of a depth other than 24 or 32 bits).
  bool attach(uint32_t window);
  // Follows a change of the attached window's size or place; false when it is gone.
  bool refresh();
  void detach();

  // The attached window's current picture, with the pointer drawn in when `cursor` is set;
  // nothing when it cannot be read.
  std::optional<WindowFrame> grab(bool cursor);

 private:
  explicit WindowGrabber(xcb_connection_t* connection, xcb_window_t root);
  bool name_pixmap();
  void release_pixmap();
  bool make_buffer(size_t bytes);
  void release_buffer();
  void draw_cursor(uint8_t* pixels);

  xcb_connection_t* connection_;
  xcb_window_t root_;
  bool has_shm_ = false;
  bool has_xfixes_ = false;

  uint32_t window_ = 0;
  uint32_t pixmap_ = 0;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  int32_t x_ = 0;  // the window's place on the root window
  int32_t y_ = 0;
  uint8_t depth_ = 0;

  // The shared segment, or the copy of a plain image request.
  int shm_id_ = -1;
  uint32_t shm_segment_ = 0;
  uint8_t* shm_pixels_ = nullptr;
  size_t shm_bytes_ = 0;
  std::vector<uint8_t> copy_;
};

}  // namespace quenda::engine
