/*
 * Imitates a hook's blocking loop without touching the keyboard. run() holds its thread until
 * stop() is called from another one, while wait_running() lets a test wait for that loop to begin.
 * Injected keys, the intercepted set and the Caps Lock state are plain fields behind the same
 * mutex, which run() releases while it waits.
 */
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "platform/keyboard_hook.hpp"

namespace quenda::platform::fake {

// Records what the remapper types and withholds; the test delivers key events through press().
class FakeKeyboardHook final : public KeyboardHook {
 public:
  struct Injected {
    std::uint32_t vk_code = 0;
    bool release = false;
    bool extended = false;
    std::uint64_t extra_info = 0;
    friend bool operator==(const Injected&, const Injected&) = default;
  };

  Result<void> run(KeyboardHookProc proc, void* context) override {
    std::unique_lock lock(mutex_);
    proc_ = proc;
    context_ = context;
    running_ = true;
    // Wakes wait_running(), which shares this condition variable with the wait below; each side
    // checks its own flag.
    changed_.notify_all();
    // The flag is tested before sleeping, so a stop() that came first makes run() return at once.
    // It is not cleared again, so one object serves one run.
    changed_.wait(lock, [&] { return stopped_; });
    running_ = false;
    return {};
  }
  void stop() override {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }
  void intercept(std::span<const std::uint32_t> vk_codes) override {
    std::lock_guard lock(mutex_);
    // Replaces the whole set; an empty span intercepts nothing.
    intercepted_.assign(vk_codes.begin(), vk_codes.end());
  }
  void inject(std::uint32_t vk_code, bool release, bool extended,
              std::uint64_t extra_info) override {
    std::lock_guard lock(mutex_);
    injected_.push_back({vk_code, release, extended, extra_info});
    // Toggles on the press alone, as the real key does: a press and release from off leaves it on,
    // where counting both would put it back.
    if (vk_code == kCapsLockKey && !release) caps_lock_ = !caps_lock_;
  }
  bool caps_lock_on() override {
    std::lock_guard lock(mutex_);
    return caps_lock_;
  }
  void turn_caps_lock_off() override {
    std::lock_guard lock(mutex_);
    // Sets the state directly, so no key shows up in take_injected().
    caps_lock_ = false;
  }

  void set_caps_lock(bool on) {
    std::lock_guard lock(mutex_);
    caps_lock_ = on;
  }
  // Blocks until the hook thread runs; whether it did within the time-out.
  bool wait_running() {
    std::unique_lock lock(mutex_);
    // Gives false after ten seconds, so a hook that never starts fails the test instead of hanging
    // it.
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return running_; });
  }
  std::vector<Injected> take_injected() {
    std::lock_guard lock(mutex_);
    // Empties the list as it hands it over, so the next call returns only keys injected since.
    return std::exchange(injected_, {});
  }
  std::vector<std::uint32_t> intercepted() {
    std::lock_guard lock(mutex_);
    return intercepted_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  KeyboardHookProc proc_ = nullptr;
  void* context_ = nullptr;
  bool running_ = false;
  bool stopped_ = false;
  bool caps_lock_ = false;
  std::vector<Injected> injected_;
  std::vector<std::uint32_t> intercepted_;
};

}  // namespace quenda::platform::fake
