/*
 * Keeps a tray icon as data: creating one fills a state record from its spec, and the returned
 * icon object writes later changes into that same record. The icon refers back to the tray, so the
 * tray must outlive it. No lock guards the record, so calls from several threads need ordering by
 * the test.
 */
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/tray.hpp"

namespace quenda::platform::fake {

struct FakeTrayItem {
  std::string text;
  bool enabled = true;
  std::optional<std::string> accelerator;  // the hotkey's text
};

// A tray whose icon keeps what it was told; tests click items and the icon through `spec`.
class FakeTray final : public Tray {
 public:
  struct State {
    TrayIconSpec spec;
    std::string tooltip;
    std::map<std::string, FakeTrayItem> items;
    // Every change of an item in order: "<what> <id>", e.g. "text toggle".
    std::vector<std::string> changes;
  };

  bool fail = false;
  std::optional<State> icon;

  Result<std::unique_ptr<TrayIcon>> create(TrayIconSpec spec) override {
    if (fail) return Error("no notification area");
    // Starts from an empty record, so a second create drops the items and changes of the first.
    icon = State{};
    icon->tooltip = spec.tooltip;
    for (const auto& entry : spec.menu) {
      // An entry without an id gets no item, so the setters cannot reach it; it is still found in
      // the spec's menu.
      if (!entry.id.empty()) icon->items[entry.id] = FakeTrayItem{.text = entry.text};
    }
    // The spec is moved last because the tooltip and menu are read from it above.
    icon->spec = std::move(spec);
    return std::unique_ptr<TrayIcon>(new Icon(*this));
  }

 private:
  class Icon final : public TrayIcon {
   public:
    explicit Icon(FakeTray& tray) : tray_(tray) {}
    bool embedded() override { return true; }
    void set_tooltip(const std::string& text) override { tray_.icon->tooltip = text; }
    Result<void> set_item_text(const std::string& id, const std::string& text) override {
      return edit("text", id, [&](FakeTrayItem& item) { item.text = text; });
    }
    Result<void> set_item_enabled(const std::string& id, bool enabled) override {
      return edit("enabled", id, [&](FakeTrayItem& item) { item.enabled = enabled; });
    }
    Result<void> set_item_accelerator(const std::string& id,
                                      const std::optional<Hotkey>& hotkey) override {
      return edit("accelerator", id, [&](FakeTrayItem& item) {
        // No hotkey clears the text shown before.
        item.accelerator = hotkey ? std::optional<std::string>(hotkey->text) : std::nullopt;
      });
    }

   private:
    template <class Edit>
    Result<void> edit(const char* what, const std::string& id, Edit&& change) {
      auto found = tray_.icon->items.find(id);
      // An unknown id is an error and leaves no trace in `changes`, which therefore lists only
      // edits that took effect.
      if (found == tray_.icon->items.end()) return Error("no tray item " + id);
      change(found->second);
      tray_.icon->changes.push_back(std::string(what) + " " + id);
      return {};
    }
    FakeTray& tray_;
  };
};

}  // namespace quenda::platform::fake
