#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "common/error.hpp"

namespace quenda::platform {

// The hook's messages and codes keep the numbers of the Windows low-level keyboard hook, so the
// remapper's decision reads the same on every desktop.
inline constexpr int kHookAction = 0;
inline constexpr std::uint32_t kKeyDownMessage = 0x0100;
inline constexpr std::uint32_t kKeyUpMessage = 0x0101;
inline constexpr std::uint32_t kSysKeyDownMessage = 0x0104;
inline constexpr std::uint32_t kSysKeyUpMessage = 0x0105;
inline constexpr std::uint32_t kCapsLockKey = 20;

// One key event as the hook sees it; key codes are Windows virtual-key codes.
struct KeyEventRecord {
  std::uint32_t vk_code = 0;
  std::uint32_t scan_code = 0;
  std::uint32_t flags = 0;
  std::uint32_t time = 0;
  // The value an injecting caller attached; 0 for keys typed by the user.
  std::uint64_t extra_info = 0;
};

// Returns 1 to swallow the event, 0 to pass it on. Runs on the hook thread for every key of the
// desktop: it must not block or allocate.
using KeyboardHookProc = int (*)(void* context, int code, std::uint32_t message,
                                 const KeyEventRecord& event);

// A system-wide keyboard hook with synthetic input.
class KeyboardHook {
 public:
  virtual ~KeyboardHook() = default;
  // Calls proc for every key event of the desktop on the calling thread until stop(); fails at
  // once when the hook cannot be set.
  virtual Result<void> run(KeyboardHookProc proc, void* context) = 0;
  virtual void stop() = 0;
  // The keys whose events must not reach applications while the hook swallows them. A desktop
  // that decides delivery before the hook runs (X11) withholds exactly these; any thread.
  virtual void intercept(std::span<const std::uint32_t> vk_codes) = 0;
  // Types one key; the hook later sees the event with extra_info attached. Any thread.
  virtual void inject(std::uint32_t vk_code, bool release, bool extended,
                      std::uint64_t extra_info) = 0;
  virtual bool caps_lock_on() = 0;
  virtual void turn_caps_lock_off() = 0;
};

// The desktop's hook: X11 (XRecord to see every key, key grabs to withhold remapped ones, XTest
// to type). Fails with the reason on a session that is not X11.
Result<std::unique_ptr<KeyboardHook>> open_keyboard_hook();

}  // namespace quenda::platform
