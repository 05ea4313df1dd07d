/*
 * Tells how much of a display is left for windows once panels and docks are taken off. The
 * caller's rectangle is matched to a GDK monitor by its top-left corner, and that monitor's work
 * area is scaled back to the caller's pixels. Without a GDK display, a match or a non-empty area,
 * the caller gets its own rectangle back.
 */
#include "platform/work_area.hpp"

#include <gtk/gtk.h>

namespace quenda::platform {
namespace {

class GdkWorkAreas final : public WorkAreas {
 public:
  ScreenRect work_area(const ScreenRect& display_rect) override {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return display_rect;
    int scale = 1;
    GdkMonitor* monitor = nullptr;
    // GDK counts in logical pixels: find the monitor by the display's centre at each scale.
    for (int n = 0; n < gdk_display_get_n_monitors(display); ++n) {
      GdkMonitor* candidate = gdk_display_get_monitor(display, n);
      GdkRectangle geometry;
      gdk_monitor_get_geometry(candidate, &geometry);
      int factor = gdk_monitor_get_scale_factor(candidate);
      // Only the corner is compared, not the size: a monitor at logical x 1920 with factor 2
      // matches a display at x 3840.
      if (geometry.x * factor == display_rect.x && geometry.y * factor == display_rect.y) {
        monitor = candidate;
        scale = factor;
        break;
      }
    }
    if (!monitor) return display_rect;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    if (area.width <= 0 || area.height <= 0) return display_rect;
    return {area.x * scale, area.y * scale, static_cast<uint32_t>(area.width * scale),
            static_cast<uint32_t>(area.height * scale)};
  }
};

}  // namespace

WorkAreas& real_work_areas() {
  static GdkWorkAreas areas;
  return areas;
}

}  // namespace quenda::platform
