#pragma once

#include "platform/monitors.hpp"

namespace quenda::platform {

// The part of a display that panels and docks leave free.
class WorkAreas {
 public:
  virtual ~WorkAreas() = default;
  // Physical pixels; the whole display when the desktop reserves nothing or cannot say.
  virtual ScreenRect work_area(const ScreenRect& display) = 0;
};

// GDK's work areas of the X desktop (the window manager's _NET_WORKAREA and struts); on the
// main thread, once the web-view shell has started GTK.
WorkAreas& real_work_areas();

}  // namespace quenda::platform
