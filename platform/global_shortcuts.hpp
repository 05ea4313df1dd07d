#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace quenda::platform {

// Modifier bits of a hotkey.
enum HotkeyModifier : std::uint32_t {
  kHotkeyCtrl = 1u << 0,
  kHotkeyShift = 1u << 1,
  kHotkeyAlt = 1u << 2,
  kHotkeySuper = 1u << 3,
};

// A parsed hotkey text such as "Ctrl+Shift+F10": modifiers and one key, the key as an X keysym
// (the keysym values are also GDK's key values).
struct Hotkey {
  std::uint32_t modifiers = 0;
  std::uint32_t keysym = 0;
  std::string text;  // as given

  friend bool operator==(const Hotkey& a, const Hotkey& b) {
    return a.modifiers == b.modifiers && a.keysym == b.keysym;
  }
};

// Reads every text the hotkey field of the UI makes: "Ctrl", "Shift", "Alt", "Super" joined to
// one key by "+"; letters, digits, "F1" to "F24", the named codes ("Space", "PageUp", ...) and
// the "Numpad" codes. Names are matched ignoring letter case.
Result<Hotkey> parse_hotkey(std::string_view text);

enum class ShortcutState { pressed, released };
// A combination going down or up; a release says how long the key was held, by the input's own
// clock, so that a busy program still tells a tap from a hold.
struct ShortcutEvent {
  ShortcutState state = ShortcutState::pressed;
  std::chrono::milliseconds held{0};
};
using ShortcutHandler = std::function<void(const ShortcutEvent&)>;

// System-wide shortcuts. A handler is called on the main thread, once when its combination goes
// down (key repeats are dropped) and once when it comes up.
class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  // Fails with the facility's own sentence when another program holds the combination or this
  // process registered it already.
  virtual Result<void> register_shortcut(const Hotkey& hotkey, ShortcutHandler handler) = 0;
  virtual void unregister_all() = 0;
};

// Shortcuts grabbed on the X server of $DISPLAY; handlers run through `run_on_main`.
Result<std::unique_ptr<GlobalShortcuts>> make_global_shortcuts(
    std::function<void(std::function<void()>)> run_on_main);

}  // namespace quenda::platform
