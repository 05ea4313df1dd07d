/*
 * Holds hotkeys with their handlers in a list and lets a test fire them by text. Registration
 * turns down a combination that is in `taken` or already held, so a hotkey occurs at most once in
 * the list. press() and release() both go through send(), which finds the handler under the lock
 * and calls it after letting go.
 */
#pragma once

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/global_shortcuts.hpp"

namespace quenda::platform::fake {

// Shortcuts a test presses by their text; combinations listed in `taken` belong to another
// program. Handlers run on the thread that presses.
class FakeGlobalShortcuts final : public GlobalShortcuts {
 public:
  std::vector<std::string> taken;

  Result<void> register_shortcut(const Hotkey& hotkey, ShortcutHandler handler) override {
    std::lock_guard lock(mutex_);
    for (const auto& text : taken) {
      // Compared as parsed hotkeys, not as text; an entry that does not parse blocks nothing.
      auto parsed = parse_hotkey(text);
      if (parsed && *parsed == hotkey) return Error("another program holds this key combination");
    }
    for (const auto& [held, ignored] : registered_) {
      if (held == hotkey) return Error("Quenda uses it already");
    }
    registered_.emplace_back(hotkey, std::move(handler));
    return {};
  }

  void unregister_all() override {
    std::lock_guard lock(mutex_);
    registered_.clear();
  }

  // False when no registration matches the text.
  bool send(const std::string& text, ShortcutEvent event) {
    auto hotkey = parse_hotkey(text);
    if (!hotkey) return false;
    // Copied out so that it runs without the mutex: a handler may then call register_shortcut or
    // unregister_all, which would otherwise deadlock on it. A handler already copied still runs if
    // another thread unregisters it meanwhile.
    ShortcutHandler handler;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [held, registered] : registered_) {
        if (held == *hotkey) handler = registered;
      }
    }
    if (!handler) return false;
    handler(event);
    return true;
  }
  bool press(const std::string& text) { return send(text, {ShortcutState::pressed}); }
  bool release(const std::string& text, std::chrono::milliseconds held = {}) {
    return send(text, {ShortcutState::released, held});
  }

  std::vector<std::string> registered_texts() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> texts;
    for (const auto& [held, ignored] : registered_)
      texts.push_back(held.text);
    return texts;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<Hotkey, ShortcutHandler>> registered_;
};

}  // namespace quenda::platform::fake
