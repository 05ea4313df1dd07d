#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quenda::platform {

// One top-level window as the desktop reports it.
struct TopWindow {
  std::string title;  // cut to what a 256-unit UTF-16 buffer holds; invalid bytes replaced
  int32_t left = 0;   // the outer frame, virtual-screen pixels; all 0 when unreadable
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  uint32_t pid = 0;        // 0 when the window does not say
  bool visible = false;    // mapped, or kept by the window manager (minimised, other desktop)
  bool minimised = false;  // hidden by the window manager
  bool cloaked = false;    // on another desktop
  bool desktop = false;    // the desktop's own background window

  friend bool operator==(const TopWindow&, const TopWindow&) = default;
};

class TopWindows {
 public:
  virtual ~TopWindows() = default;
  // Every top-level window, front to back; empty when the desktop cannot be read.
  virtual std::vector<TopWindow> list() = 0;
};

// The windows of the X server of $DISPLAY: the window manager's stacking list, else the root
// window's children.
TopWindows& top_windows();

// The title as a 256-unit UTF-16 buffer keeps it: at most 255 units, a surrogate pair cut in
// half becoming U+FFFD, as does every invalid UTF-8 sequence.
std::string cut_window_title(std::string_view utf8);

}  // namespace quenda::platform
