#include "app/smoke/paint_watch.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>

namespace quenda::smoke {
namespace {

// A window may go away or be off the screen between two looks.
int ignore_errors(Display*, XErrorEvent*) {
  return 0;
}

struct ImageFree {
  void operator()(XImage* image) const { XDestroyImage(image); }
};
using Image = std::unique_ptr<XImage, ImageFree>;

// Enough changed pixels to be a drawn page rather than a stray pixel.
constexpr int kDrawnPixels = 16;

enum class Seen { off_screen, undrawn, drawn };

// A window waiting under a window manager lies partly on the screen with an empty shape: it shows
// nothing there.
bool shows_nothing(Display* display, Window window) {
  int count = 0, ordering = 0;
  XRectangle* rectangles = XShapeGetRectangles(display, window, ShapeBounding, &count, &ordering);
  if (rectangles) XFree(rectangles);
  return count == 0;
}

// The colour bits of one pixel. Pixels held as 32-bit words in this machine's byte order are
// read straight from the rows: XGetPixel spent tens of milliseconds on a full screen still
// undrawn, by which the next look came that much later.
unsigned long colour_at(XImage* image, int x, int y) {
  if (image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
      std::endian::native == std::endian::little) {
    std::uint32_t pixel;
    std::memcpy(&pixel, image->data + std::ptrdiff_t{y} * image->bytes_per_line + x * 4, 4);
    return pixel & 0xFFFFFF;
  }
  return XGetPixel(image, x, y) & 0xFFFFFF;
}

// Drawn against the screen as it was before (or, with no picture of that, against black).
Seen look_at(Display* display, Window window, XImage* before, int screen_width, int screen_height) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable ||
      shows_nothing(display, window))
    return Seen::off_screen;
  int x = 0, y = 0;
  Window child;
  XTranslateCoordinates(display, window, attributes.root, 0, 0, &x, &y, &child);
  const int left = std::max(0, x), top = std::max(0, y);
  const int right = std::min(screen_width, x + attributes.width);
  const int bottom = std::min(screen_height, y + attributes.height);
  if (right <= left || bottom <= top) return Seen::off_screen;
  Image now(XGetImage(display, attributes.root, left, top, right - left, bottom - top, AllPlanes,
                      ZPixmap));
  if (!now) return Seen::off_screen;
  int drawn = 0;
  for (int row = 0; row < now->height; ++row) {
    for (int column = 0; column < now->width; ++column) {
      const unsigned long pixel = colour_at(now.get(), column, row);
      const unsigned long was = before ? colour_at(before, left + column, top + row) : 0;
      if (pixel != 0 && pixel != was && ++drawn >= kDrawnPixels) return Seen::drawn;
    }
  }
  return Seen::undrawn;
}

// The X server's view of the window from `show` on, for at most `bound_ms`: drawn against the
// screen as it was before `show`, or against black when `against_before` is false.
PaintTimes watch_window(unsigned long window, bool against_before,
                        const std::function<void()>& show, int bound_ms) {
  PaintTimes times;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return times;
  auto old_handler = XSetErrorHandler(ignore_errors);
  Window root = DefaultRootWindow(display);
  XWindowAttributes screen;
  XGetWindowAttributes(display, root, &screen);
  Image before(against_before
                   ? XGetImage(display, root, 0, 0, screen.width, screen.height, AllPlanes, ZPixmap)
                   : nullptr);
  if (before || !against_before) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto since = [&] {
      return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };
    show();
    const auto end = start + std::chrono::milliseconds(bound_ms);
    while (times.drawn_ms < 0 && Clock::now() < end) {
      const Seen seen = look_at(display, window, before.get(), screen.width, screen.height);
      if (seen != Seen::off_screen && times.on_screen_ms < 0) times.on_screen_ms = since();
      if (seen == Seen::drawn) times.drawn_ms = since();
      if (times.drawn_ms < 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  XSetErrorHandler(old_handler);
  XCloseDisplay(display);
  return times;
}

}  // namespace

PaintTimes time_to_painted(unsigned long window, const std::function<void()>& show, int bound_ms) {
  return watch_window(window, true, show, bound_ms);
}

double time_until_drawn(unsigned long window, int bound_ms) {
  return watch_window(
             window, false, [] {}, bound_ms)
      .drawn_ms;
}

}  // namespace quenda::smoke
