#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "platform/global_shortcuts.hpp"

namespace quenda::platform {

// One entry of the tray menu; an entry without an id is a separator.
struct TrayMenuEntry {
  std::string id;
  std::string text;
};

enum class TrayIconEvent {
  left_press,
  left_release,
  left_double_click,
  right_click,
  middle_click,
  other,
};

struct TrayIconSpec {
  std::string id;
  std::string tooltip;
  std::vector<TrayMenuEntry> menu;
  // Both on the main thread. The menu opens on a right click only.
  std::function<void(const std::string& item_id)> on_menu;
  std::function<void(TrayIconEvent)> on_icon;
};

// A tray icon with its menu; every call on the main thread. An unknown item id is an error.
class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  // Whether a notification area shows the icon.
  virtual bool embedded() = 0;
  virtual void set_tooltip(const std::string& text) = 0;
  virtual Result<void> set_item_text(const std::string& id, const std::string& text) = 0;
  virtual Result<void> set_item_enabled(const std::string& id, bool enabled) = 0;
  // The hotkey drawn beside the text; nothing clears it.
  virtual Result<void> set_item_accelerator(const std::string& id,
                                            const std::optional<Hotkey>& hotkey) = 0;
};

// Builds tray icons on the main thread.
class Tray {
 public:
  virtual ~Tray() = default;
  virtual Result<std::unique_ptr<TrayIcon>> create(TrayIconSpec spec) = 0;
};

// The notification area of the X desktop (GTK's status icon with a GTK menu), once the web-view
// shell has started GTK.
Tray& real_tray();

}  // namespace quenda::platform
