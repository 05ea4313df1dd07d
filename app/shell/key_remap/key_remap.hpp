#pragma once

// The system-wide key remapper: a keyboard hook on the thread "quenda-keymap" swallows the keys
// of the rules and types their targets, marking what it types so it never remaps it again.

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "app/settings/key_rules.hpp"
#include "platform/keyboard_hook.hpp"

namespace quenda::app {

// Attached to every key event the remapper types ("VRNK" in its high half).
inline constexpr std::uint64_t kRemapMarker = 0x56524E4B'51554E44ULL;

// The keys typed with the extended-key flag (arrows, navigation, right-hand modifiers, ...).
bool is_extended_key(std::uint32_t vk_code);

class KeyRemapper {
 public:
  // A null hook: the desktop has none, and the remapper does nothing.
  explicit KeyRemapper(platform::KeyboardHook* hook) : hook_(hook) {}
  // Stops the hook thread; the process's own remapper lives until the process ends.
  ~KeyRemapper();
  KeyRemapper(const KeyRemapper&) = delete;
  KeyRemapper& operator=(const KeyRemapper&) = delete;

  // Swaps in the table of the enabled rules and sets the switch; starts the hook thread at the
  // first install that is on. Turning off releases every target still held down.
  void install_key_remap(bool enabled, const std::vector<records::KeyRule>& rules);
  // While paused every key passes unchanged (the Key Remap page is picking a key).
  void set_paused(bool paused);
  bool enabled() const { return enabled_.load(); }

  // The hook's decision for one event: 1 swallows it, 0 passes it on. Allocates nothing.
  int keyboard_hook_proc(int code, std::uint32_t message, const platform::KeyEventRecord& event);
  void inject_key(std::uint32_t vk_code, bool release);

 private:
  // Held marks a source whose target is 0: its release is swallowed too.
  static constexpr std::uint32_t kSwallowedOnly = 0x10000;

  void keymap_hook_thread();
  void release_held_targets();
  void update_intercepted();

  platform::KeyboardHook* hook_;
  std::shared_mutex table_mutex_;
  std::unordered_map<std::uint32_t, std::uint32_t> table_;
  std::atomic<bool> enabled_{false};
  std::atomic<bool> paused_{false};
  // The target pressed for each source key still down, so its release lets go of the same key
  // whatever the table or the switch says by then.
  std::array<std::atomic<std::uint32_t>, 256> held_{};
  std::mutex intercept_mutex_;
  std::once_flag started_;
  std::thread thread_;
};

}  // namespace quenda::app
