#pragma once

#include <functional>

namespace quenda::smoke {

// Milliseconds from the show until the window first lay on the screen, and until the screen
// showed it drawn; negative when that did not happen within the bound.
struct PaintTimes {
  double on_screen_ms = -1;
  double drawn_ms = -1;
};

// Shows a window and times it from the X server's side. Drawn: some of the pixels where it lies
// on the screen are neither black (a window its page has not painted) nor what was there before.
PaintTimes time_to_painted(unsigned long window, const std::function<void()>& show, int bound_ms);

// Milliseconds until the window lies on the screen showing something drawn (not black); negative
// when that did not happen within the bound.
double time_until_drawn(unsigned long window, int bound_ms);

}  // namespace quenda::smoke
