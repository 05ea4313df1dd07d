#pragma once

namespace quenda::platform {

// The displays' power.
class DisplayPower {
 public:
  virtual ~DisplayPower() = default;
  // Puts every display to sleep until the next input; a server that cannot is left alone.
  virtual void turn_off() = 0;
};

// DPMS of the X server of $DISPLAY (Xvfb has none: the call is logged and does nothing).
DisplayPower& real_display_power();

}  // namespace quenda::platform
