/*
 * Switches the displays off through the X server's DPMS extension, over a connection opened and
 * closed within the call. Failure is logged and not reported to the caller.
 */
#include "platform/display_power.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>

#include "common/log.hpp"

namespace quenda::platform {
namespace {

class DpmsDisplayPower final : public DisplayPower {
 public:
  void turn_off() override {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
      log::warning("Displays off: no X display");
      return;
    }
    int event_base = 0;
    int error_base = 0;
    if (DPMSQueryExtension(display, &event_base, &error_base) && DPMSCapable(display)) {
      // DPMS has to be enabled first, since the server refuses to force a level while it is
      // disabled.
      DPMSEnable(display);
      DPMSForceLevel(display, DPMSModeOff);
      XFlush(display);
    } else {
      log::info("Displays off: the X server has no display power control");
    }
    XCloseDisplay(display);
  }
};

}  // namespace

DisplayPower& real_display_power() {
  static DpmsDisplayPower power;
  return power;
}

}  // namespace quenda::platform
