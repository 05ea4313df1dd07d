/*
 * Opens the X display that the environment names and wraps it in an owning pointer whose deleter
 * closes it, so the display lives as long as its XDisplay.
 */
#include "engine/linux/x_display.hpp"

#include <X11/Xlib.h>

#include <cstdlib>
#include <string>

namespace quenda::engine {

void XDisplayCloser::operator()(void* display) const {
  XCloseDisplay(static_cast<::Display*>(display));
}

Result<XDisplay> open_x_display() {
  ::Display* x_display = XOpenDisplay(nullptr);
  if (x_display == nullptr) {
    const char* name = std::getenv("DISPLAY");
    return Error("Cannot open the X display")
        .because(name != nullptr ? std::string("DISPLAY=") + name : "DISPLAY is not set");
  }
  return XDisplay(x_display);
}

}  // namespace quenda::engine
