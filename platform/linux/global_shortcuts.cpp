/*
 * Grabs key combinations in the X server and passes their presses and releases to handlers.
 * register_shortcut turns a keysym into a keycode, grabs it and files the handler in handlers_;
 * the reader thread looks up each press there, notes it in down_ and matches the release by
 * keycode alone. Handlers are given to run_on_main instead of being called directly. mutex_ guards
 * both maps, as callers and the reader use them; the keyboard table is filled before the thread
 * starts and stays unchanged, so it needs no lock.
 */
#include "platform/global_shortcuts.hpp"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>
#include <xcb/xcb.h>
// xkb.h names a member `explicit`, a C++ keyword.
#define explicit xkb_explicit
#include <xcb/xkb.h>
#undef explicit

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "common/log.hpp"
#include "platform/linux/x_window.hpp"

namespace quenda::platform {
namespace {

using linux_x::XReply;

// Other state bits, such as locks and mouse buttons, are masked off before a lookup: Ctrl with Num
// Lock on arrives as CONTROL and MOD_2 and is looked up as CONTROL.
constexpr std::uint16_t kRelevantModifiers =
    XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
// Caps Lock and Num Lock must not stop a hotkey: each combination is grabbed with all four.
constexpr std::uint16_t kLockCombinations[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                               XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
// The core X error for a grab that another client already holds.
constexpr std::uint8_t kBadAccess = 10;

// Takes Alt to be Mod1 and Super to be Mod4, the usual X layout. Bits other than these four are
// dropped.
std::uint16_t x_modifiers(std::uint32_t modifiers) {
  std::uint16_t mask = 0;
  if (modifiers & kHotkeyCtrl) mask |= XCB_MOD_MASK_CONTROL;
  if (modifiers & kHotkeyShift) mask |= XCB_MOD_MASK_SHIFT;
  if (modifiers & kHotkeyAlt) mask |= XCB_MOD_MASK_1;
  if (modifiers & kHotkeySuper) mask |= XCB_MOD_MASK_4;
  return mask;
}

struct Combination {
  xcb_keycode_t keycode = 0;
  std::uint16_t modifiers = 0;
  // Gives std::map its key order: keycode first, then modifiers.
  friend auto operator<=>(const Combination&, const Combination&) = default;
};

// Passive key grabs on the root window of a connection of their own, read by the thread
// "quenda-hotkeys". xcb reports each grab's error on its own, so no process-wide X error
// handler is touched (GTK keeps its own).
class XGlobalShortcuts final : public GlobalShortcuts {
 public:
  XGlobalShortcuts(xcb_connection_t* connection, xcb_window_t root,
                   std::function<void(std::function<void()>)> run_on_main)
      : connection_(connection), root_(root), run_on_main_(std::move(run_on_main)) {
    ask_for_detectable_repeat();
    read_keyboard_mapping();
    // Without a pipe the reader polls the X connection alone, and notices stop_ when its
    // one-second timeout runs out.
    if (::pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
    reader_ = std::thread([this] { read_events(); });
  }

  ~XGlobalShortcuts() override {
    // Set before the byte is written, so that the woken thread finds it true. The pipe and the
    // connection are released only after the join, as the reader uses both.
    stop_ = true;
    if (wake_[1] >= 0) (void)::write(wake_[1], "x", 1);
    reader_.join();
    for (int fd : wake_)
      if (fd >= 0) ::close(fd);
    xcb_disconnect(connection_);
  }

  Result<void> register_shortcut(const Hotkey& hotkey, ShortcutHandler handler) override {
    xcb_keycode_t keycode = keycode_of(hotkey.keysym);
    if (keycode == 0) return Error("no key of this keyboard makes it");
    Combination combination{keycode, x_modifiers(hotkey.modifiers)};
    // Held across the grabs until the handler is filed: a press that arrives in between waits in
    // handle and then finds its handler.
    std::lock_guard lock(mutex_);
    if (handlers_.count(combination)) return Error("Quenda uses it already");
    std::vector<xcb_void_cookie_t> cookies;
    for (std::uint16_t locks : kLockCombinations) {
      // The four requests go out together and their errors are collected afterwards, which saves
      // waiting for the server after each one.
      cookies.push_back(xcb_grab_key_checked(connection_, 0, root_, combination.modifiers | locks,
                                             keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    }
    bool taken = false;
    bool failed = false;
    for (auto cookie : cookies) {
      XReply<xcb_generic_error_t> error(xcb_request_check(connection_, cookie), &std::free);
      if (!error) continue;
      (error->error_code == kBadAccess ? taken : failed) = true;
    }
    if (taken || failed) {
      // Some of the four grabs may have succeeded, so all are released; ungrabbing one that is not
      // held does nothing.
      ungrab(combination);
      return Error(taken ? "another program holds this key combination"
                         : "the X server refused the key grab");
    }
    handlers_[combination] = std::make_shared<ShortcutHandler>(std::move(handler));
    return {};
  }

  void unregister_all() override {
    std::lock_guard lock(mutex_);
    for (auto& [combination, handler] : handlers_)
      ungrab(combination);
    handlers_.clear();
    // A key still held now gives no released event later, since its release finds no entry.
    down_.clear();
  }

 private:
  void ungrab(const Combination& combination) {
    for (std::uint16_t locks : kLockCombinations) {
      xcb_ungrab_key(connection_, combination.keycode, root_, combination.modifiers | locks);
    }
    // A round trip, so that another program can take the keys once this returns.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }

  // With detectable auto-repeat a held key sends repeated presses and no releases between them.
  void ask_for_detectable_repeat() {
    // The server expects this negotiation before any other XKB request on the connection.
    XReply<xcb_xkb_use_extension_reply_t> use(
        xcb_xkb_use_extension_reply(connection_, xcb_xkb_use_extension(connection_, 1, 0), nullptr),
        &std::free);
    if (!use || !use->supported) {
      log::warning("The X server has no XKB: a held hotkey may repeat");
      return;
    }
    std::free(xcb_xkb_per_client_flags_reply(
        connection_,
        xcb_xkb_per_client_flags(connection_, XCB_XKB_ID_USE_CORE_KBD,
                                 XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT,
                                 XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, 0, 0, 0),
        nullptr));
  }

  void read_keyboard_mapping() {
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    first_keycode_ = setup->min_keycode;
    // Keycodes lie between 8 and 255, so the count is at most 248 and fits in eight bits.
    std::uint8_t count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    XReply<xcb_get_keyboard_mapping_reply_t> mapping(
        xcb_get_keyboard_mapping_reply(
            connection_, xcb_get_keyboard_mapping(connection_, first_keycode_, count), nullptr),
        &std::free);
    // per_keycode_ then stays 0, keycode_of finds nothing, and each registration returns an error.
    if (!mapping) return;
    per_keycode_ = mapping->keysyms_per_keycode;
    const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping.get());
    keysyms_.assign(keysyms, keysyms + xcb_get_keyboard_mapping_keysyms_length(mapping.get()));
  }

  // The first keycode whose keysyms include this one (upper-case letters map to their key too).
  xcb_keycode_t keycode_of(std::uint32_t keysym) const {
    if (per_keycode_ == 0) return 0;
    // The table is flat, with per_keycode_ entries for each key. With first keycode 8 and 7
    // entries per key, index 213 gives 8 + 213 / 7 = 38.
    for (std::size_t i = 0; i < keysyms_.size(); ++i) {
      if (keysyms_[i] == keysym)
        return static_cast<xcb_keycode_t>(first_keycode_ + i / per_keycode_);
    }
    return 0;
  }

  void read_events() {
    ::pthread_setname_np(::pthread_self(), "quenda-hotkeys");
    pollfd fds[2] = {{xcb_get_file_descriptor(connection_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
    while (!stop_) {
      // Empties xcb's own queue before polling: a thread waiting for a reply in register_shortcut
      // may have read events off the socket already, and poll would not show those. The poll
      // timeout limits how long they can lie there.
      while (auto* event = xcb_poll_for_event(connection_)) {
        handle(event);
        std::free(event);
      }
      if (xcb_connection_has_error(connection_)) return;
      (void)::poll(fds, wake_[0] >= 0 ? 2 : 1, 1000);
    }
  }

  void handle(xcb_generic_event_t* event) {
    // The top bit only marks events made by another client's SendEvent.
    std::uint8_t type = event->response_type & 0x7f;
    if (type == XCB_KEY_PRESS) {
      auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
      Combination combination{press->detail,
                              static_cast<std::uint16_t>(press->state & kRelevantModifiers)};
      std::lock_guard lock(mutex_);
      auto found = handlers_.find(combination);
      // down_ goes by keycode alone, so the same key pressed with other modifiers while it is held
      // is ignored too.
      if (found == handlers_.end() || down_.count(press->detail)) return;  // a repeat
      down_[press->detail] = {found->second, press->time};
      deliver(found->second, {ShortcutState::pressed});
    } else if (type == XCB_KEY_RELEASE) {
      // The modifiers may be up already: the release belongs to whatever that key pressed.
      auto* release = reinterpret_cast<xcb_key_release_event_t*>(event);
      std::lock_guard lock(mutex_);
      auto found = down_.find(release->detail);
      // The press matched no shortcut, or unregister_all ran while the key was down.
      if (found == down_.end()) return;
      // The server's millisecond clock wraps; the difference of the two stamps does not.
      const std::uint32_t held = release->time - found->second.pressed_at;
      // A press stamped 4294967290 and a release stamped 10 give 16 ms.
      deliver(found->second.handler, {ShortcutState::released, std::chrono::milliseconds(held)});
      down_.erase(found);
    }
  }

  // The copied shared_ptr keeps the handler alive if unregister_all runs before the call does.
  // mutex_ is held here, so run_on_main_ has to queue the function: run on the spot, a handler
  // that registers a shortcut would lock the mutex twice.
  void deliver(const std::shared_ptr<ShortcutHandler>& handler, ShortcutEvent event) {
    run_on_main_([handler, event] { (*handler)(event); });
  }

  struct Down {
    std::shared_ptr<ShortcutHandler> handler;
    xcb_timestamp_t pressed_at = 0;
  };

  xcb_connection_t* connection_;
  xcb_window_t root_;
  std::function<void(std::function<void()>)> run_on_main_;
  xcb_keycode_t first_keycode_ = 0;
  std::uint8_t per_keycode_ = 0;
  std::vector<xcb_keysym_t> keysyms_;
  std::mutex mutex_;
  std::map<Combination, std::shared_ptr<ShortcutHandler>> handlers_;
  std::map<xcb_keycode_t, Down> down_;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stop_ = false;
  std::thread reader_;
};

}  // namespace

Result<std::unique_ptr<GlobalShortcuts>> make_global_shortcuts(
    std::function<void(std::function<void()>)> run_on_main) {
  int screen_number = 0;
  xcb_connection_t* connection = xcb_connect(nullptr, &screen_number);
  // xcb_connect returns an object even on failure, and that must be disconnected too.
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return Error("no X display for global hotkeys");
  }
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  // Steps to the screen that the display name selected; running out of screens leaves rem at 0.
  for (int i = 0; i < screen_number && screens.rem > 0; ++i)
    xcb_screen_next(&screens);
  if (screens.rem == 0) {
    xcb_disconnect(connection);
    return Error("no X screen for global hotkeys");
  }
  return std::unique_ptr<GlobalShortcuts>(
      new XGlobalShortcuts(connection, screens.data->root, std::move(run_on_main)));
}

}  // namespace quenda::platform
