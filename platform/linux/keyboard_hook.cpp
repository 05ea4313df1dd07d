/*
 * Reports X11 key presses and releases to a callback, lets chosen keys be withheld from other
 * programs, and types keys in their place. Opening the hook connects twice, checks the extensions
 * and builds two tables between Windows virtual-key codes and X keycodes. `run` then blocks one
 * thread, turning each recorded event into a callback call until `stop` disables the record
 * context. Meanwhile `intercept` sets which keys are grabbed and `inject` types through XTest;
 * both work on keycodes from those tables. Recording only observes, so it is the grab that keeps a
 * key from the focused window.
 */
#include "platform/keyboard_hook.hpp"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>
#include <pthread.h>
#include <xcb/record.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>
// xkb.h names a member `explicit`, a C++ keyword.
#define explicit xkb_explicit
#include <xcb/xkb.h>
#undef explicit

#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace quenda::platform {
namespace {

struct NamedKey {
  std::uint32_t vk_code;
  std::uint32_t keysym;
};

// The Key Remap page's catalogue beyond the runs of letters, digits, keypad digits and function
// keys: each Windows virtual-key code with the keysym of the same key.
constexpr NamedKey kNamedKeys[] = {
    {20, XK_Caps_Lock},
    {27, XK_Escape},
    {9, XK_Tab},
    {13, XK_Return},
    {8, XK_BackSpace},
    {32, XK_space},
    {46, XK_Delete},
    {45, XK_Insert},
    {162, XK_Control_L},
    {163, XK_Control_R},
    {160, XK_Shift_L},
    {161, XK_Shift_R},
    {164, XK_Alt_L},
    {165, XK_Alt_R},
    {91, XK_Super_L},
    {92, XK_Super_R},
    {93, XK_Menu},
    {38, XK_Up},
    {40, XK_Down},
    {37, XK_Left},
    {39, XK_Right},
    {36, XK_Home},
    {35, XK_End},
    {33, XK_Prior},
    {34, XK_Next},
    {44, XK_Print},
    {145, XK_Scroll_Lock},
    {19, XK_Pause},
    {144, XK_Num_Lock},
    {179, XF86XK_AudioPlay},
    {176, XF86XK_AudioNext},
    {177, XF86XK_AudioPrev},
    {178, XF86XK_AudioStop},
    {173, XF86XK_AudioMute},
    {174, XF86XK_AudioLowerVolume},
    {175, XF86XK_AudioRaiseVolume},
    {192, XK_grave},
    {189, XK_minus},
    {187, XK_equal},
    {219, XK_bracketleft},
    {221, XK_bracketright},
    {220, XK_backslash},
    {186, XK_semicolon},
    {222, XK_apostrophe},
    {188, XK_comma},
    {190, XK_period},
    {191, XK_slash},
    {226, XK_less},
    {106, XK_KP_Multiply},
    {107, XK_KP_Add},
    {109, XK_KP_Subtract},
    {110, XK_KP_Decimal},
    {111, XK_KP_Divide},
};

// The runs are consecutive in both numberings, so an offset is enough: 123 gives XK_F1 + 11, which
// is F12. Letters map to the lower-case keysym, the one a key carries unshifted.
std::uint32_t keysym_of(std::uint32_t vk) {
  if (vk >= 112 && vk <= 135) return XK_F1 + (vk - 112);
  if (vk >= 65 && vk <= 90) return XK_a + (vk - 65);
  if (vk >= 48 && vk <= 57) return XK_0 + (vk - 48);
  if (vk >= 96 && vk <= 105) return XK_KP_0 + (vk - 96);
  for (const NamedKey& key : kNamedKeys) {
    if (key.vk_code == vk) return key.keysym;
  }
  // Zero is X's "no symbol"; `read_keyboard_mapping` skips such codes.
  return 0;
}

// xcb allocates replies with malloc, so they must go back through free, not delete.
template <class Reply>
using Owned = std::unique_ptr<Reply, decltype(&std::free)>;

// Two connections: the record context's replies block the hook thread on `data_`; grabs, typing
// and the lock state go over `control_` from any thread. Our own injections are recognised by a
// record of those still pending (XTest carries no extra information), in the order typed.
class X11KeyboardHook final : public KeyboardHook {
 public:
  // Takes over both connections; the destructor closes them. Grabs are made on the root window of
  // the first screen, so they cover the windows below it.
  X11KeyboardHook(xcb_connection_t* control, xcb_connection_t* data)
      : control_(control), data_(data) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(control_)).data->root;
  }
  // `run` must have returned by now, since its thread reads from `data_`.
  ~X11KeyboardHook() override {
    xcb_disconnect(data_);
    xcb_disconnect(control_);
  }

  // Call once before the other methods: it fills the key tables and creates the record context
  // that they use.
  Result<void> prepare() {
    // A client has to announce its use of XKB before its other XKB requests, such as those for the
    // Caps Lock state, are accepted.
    Owned<xcb_xkb_use_extension_reply_t> xkb(
        xcb_xkb_use_extension_reply(control_, xcb_xkb_use_extension(control_, 1, 0), nullptr),
        &std::free);
    if (!xkb || !xkb->supported) return Error("The X server has no keyboard extension (XKB)");
    for (const char* name : {"RECORD", "XTEST"}) {
      Owned<xcb_query_extension_reply_t> present(
          xcb_query_extension_reply(
              control_, xcb_query_extension(control_, std::strlen(name), name), nullptr),
          &std::free);
      if (!present || !present->present)
        return Error(std::string("The X server has no ") + name + " extension");
    }
    read_keyboard_mapping();
    record_ = xcb_generate_id(control_);
    xcb_record_range_t range{};
    range.device_events.first = XCB_KEY_PRESS;
    range.device_events.last = XCB_KEY_RELEASE;
    xcb_record_client_spec_t clients = XCB_RECORD_CS_ALL_CLIENTS;
    // The checked request waits for the server's answer, so the context exists before `data_`, a
    // separate connection, asks to enable it.
    if (auto* failed = xcb_request_check(
            control_,
            xcb_record_create_context_checked(control_, record_, 0, 1, 1, &clients, &range))) {
      std::free(failed);
      return Error("The X server refused to report key events");
    }
    return {};
  }

  Result<void> run(KeyboardHookProc proc, void* context) override {
    proc_ = proc;
    proc_context_ = context;
    xcb_record_enable_context_cookie_t cookie;
    {
      // The lock settles a race with `stop`: either `stopped_` is seen here, or the enable request
      // has been flushed before `stop` sends its disable request.
      std::lock_guard lock(mutex_);
      if (stopped_) return {};
      cookie = xcb_record_enable_context(data_, record_);
      xcb_flush(data_);
    }
    // One enable request brings a stream of replies under the same cookie. Null means the
    // connection failed, which also ends the loop; categories other than 0 and 5 carry no key
    // events and are only freed.
    while (auto* reply = xcb_record_enable_context_reply(data_, cookie, nullptr)) {
      bool ended = reply->category == 5;  // end of data: the context was disabled
      if (reply->category == 0) deliver(reply);
      std::free(reply);
      if (ended) break;
    }
    return {};
  }

  // May be called from another thread, and before `run`. It uses `control_` because `data_` is
  // taken up by the enabled context.
  void stop() override {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    xcb_record_disable_context(control_, record_);
    xcb_flush(control_);
  }

  // Takes the whole wanted set, not a change to it: {65} after {20, 65} ungrabs Caps Lock and
  // leaves A alone. An empty span releases every grab; codes without a key on this keyboard are
  // ignored.
  void intercept(std::span<const std::uint32_t> vk_codes) override {
    std::array<bool, 256> wanted{};
    for (std::uint32_t vk : vk_codes) {
      if (vk < 256 && keycode_of_vk_[vk] != 0) wanted[keycode_of_vk_[vk]] = true;
    }
    std::lock_guard lock(mutex_);
    for (std::size_t keycode = 0; keycode < wanted.size(); ++keycode) {
      if (wanted[keycode] == grabbed_[keycode]) continue;
      auto code = static_cast<xcb_keycode_t>(keycode);
      // A key another client holds stays theirs; its remap then types both keys.
      if (wanted[keycode]) {
        xcb_grab_key(control_, 0, root_, XCB_MOD_MASK_ANY, code, XCB_GRAB_MODE_ASYNC,
                     XCB_GRAB_MODE_ASYNC);
      } else {
        xcb_ungrab_key(control_, code, root_, XCB_MOD_MASK_ANY);
      }
      grabbed_[keycode] = wanted[keycode];
      // Stays set after an ungrab, because `deliver_key` may yet handle a press that met the old
      // grab.
      ever_grabbed_[keycode] = ever_grabbed_[keycode] || wanted[keycode];
    }
    drain_control_events();
    // A round trip: keys typed after this call meet the new grabs.
    std::free(xcb_get_input_focus_reply(control_, xcb_get_input_focus(control_), nullptr));
  }

  void inject(std::uint32_t vk, bool release, bool /*extended: the keysym says it*/,
              std::uint64_t extra_info) override {
    if (vk >= 256 || keycode_of_vk_[vk] == 0) return;
    xcb_keycode_t keycode = keycode_of_vk_[vk];
    std::lock_guard lock(mutex_);
    if (pending_count_ == pending_.size()) {  // the oldest were never seen: forget them
      pending_count_ = 0;
    }
    // Recorded before the event is sent and under the same lock, so the hook thread finds the
    // entry when the event comes back.
    pending_[pending_count_++] = {keycode, !release, extra_info};
    xcb_test_fake_input(control_, release ? XCB_KEY_RELEASE : XCB_KEY_PRESS, keycode,
                        XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(control_);
  }

  bool caps_lock_on() override {
    std::lock_guard lock(mutex_);
    // Waits for the server's answer with `mutex_` held. No answer counts as off.
    Owned<xcb_xkb_get_state_reply_t> state(
        xcb_xkb_get_state_reply(control_, xcb_xkb_get_state(control_, XCB_XKB_ID_USE_CORE_KBD),
                                nullptr),
        &std::free);
    return state && (state->lockedMods & XCB_MOD_MASK_LOCK) != 0;
  }

  void turn_caps_lock_off() override {
    std::lock_guard lock(mutex_);
    set_caps_lock(false);
  }

 private:
  struct Pending {
    xcb_keycode_t keycode = 0;
    bool press = false;
    std::uint64_t extra_info = 0;
  };

  // Runs before the hook thread does, and the tables do not change afterwards, so they are read
  // without the lock.
  void read_keyboard_mapping() {
    const xcb_setup_t* setup = xcb_get_setup(control_);
    auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    Owned<xcb_get_keyboard_mapping_reply_t> mapping(
        xcb_get_keyboard_mapping_reply(
            control_, xcb_get_keyboard_mapping(control_, setup->min_keycode, count), nullptr),
        &std::free);
    if (!mapping || mapping->keysyms_per_keycode == 0) return;
    const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping.get());
    int length = xcb_get_keyboard_mapping_keysyms_length(mapping.get());
    for (std::uint32_t vk = 1; vk < 256; ++vk) {
      std::uint32_t keysym = keysym_of(vk);
      if (keysym == 0) continue;
      // The list holds `keysyms_per_keycode` entries for each keycode in turn. With 7 per key and
      // a lowest keycode of 8, index 210 belongs to keycode 8 + 210 / 7 = 38. The first match
      // wins, so a keysym found on several keys goes to the lowest keycode.
      for (int at = 0; at < length; ++at) {
        if (keysyms[at] != keysym) continue;
        auto keycode =
            static_cast<std::uint8_t>(setup->min_keycode + at / mapping->keysyms_per_keycode);
        keycode_of_vk_[vk] = keycode;
        // If several codes share one key, events report the lowest of them.
        if (vk_of_keycode_[keycode] == 0) vk_of_keycode_[keycode] = vk;
        break;
      }
    }
  }

  // Runs on the hook thread for each recorded batch of key events.
  void deliver(xcb_record_enable_context_reply_t* reply) {
    const std::uint8_t* bytes = xcb_record_enable_context_data(reply);
    int length = xcb_record_enable_context_data_length(reply);
    // Core events are 32 bytes each; an incomplete one at the end is ignored. Copying avoids
    // reading the struct from an unaligned address.
    for (int at = 0; at + 32 <= length; at += 32) {
      xcb_key_press_event_t event;
      std::memcpy(&event, bytes + at, sizeof event);
      // The top bit only marks events sent by another client.
      std::uint8_t type = event.response_type & 0x7f;
      if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE)
        deliver_key(type == XCB_KEY_PRESS, event.detail, event.time, event.state);
    }
  }

  void deliver_key(bool press, xcb_keycode_t keycode, std::uint32_t time, std::uint16_t state) {
    std::uint32_t vk = vk_of_keycode_[keycode];
    // X keycodes on Linux are the kernel's key codes plus 8, so keycode 38 is reported as 30. A
    // key missing from the table is still delivered, with code 0.
    KeyEventRecord record{vk, keycode >= 8 ? keycode - 8u : 0u, press ? 0u : 0x80u, time, 0};
    {
      std::lock_guard lock(mutex_);
      record.extra_info = take_pending(keycode, press);
      // A grab has withheld this press; release it at once so the rest of a chord and the
      // injected target reach the focused window. Also for a key whose grab was just dropped:
      // the press may have met it.
      if (press && ever_grabbed_[keycode]) xcb_ungrab_keyboard(control_, XCB_CURRENT_TIME);
    }
    bool alt = (state & XCB_MOD_MASK_1) != 0;
    std::uint32_t message = press ? (alt ? kSysKeyDownMessage : kKeyDownMessage)
                                  : (alt ? kSysKeyUpMessage : kKeyUpMessage);
    // The mutex is free here, so the callback can call `inject`, which locks it.
    int swallowed = proc_(proc_context_, kHookAction, message, record);
    if (swallowed && vk == kCapsLockKey) keep_caps_lock(press, state);
  }

  // XKB has toggled the lock even for a withheld Caps Lock: put back the state before the press.
  void keep_caps_lock(bool press, std::uint16_t state) {
    std::lock_guard lock(mutex_);
    // Only the press reads the lock state. By the release the toggle may show in `state`, so the
    // saved value is applied again.
    if (press) caps_locked_before_press_ = (state & XCB_MOD_MASK_LOCK) != 0;
    set_caps_lock(caps_locked_before_press_);
  }

  // The caller holds `mutex_`. The mask limits the change to Lock; other modifiers and the layout
  // group stay as they are.
  void set_caps_lock(bool locked) {
    xcb_xkb_latch_lock_state(control_, XCB_XKB_ID_USE_CORE_KBD, XCB_MOD_MASK_LOCK,
                             locked ? XCB_MOD_MASK_LOCK : 0, 0, 0, 0, 0, 0);
    xcb_flush(control_);
  }

  // The caller holds `mutex_`. Removes the oldest entry for this key and direction and closes the
  // gap, keeping the order of the rest. Zero means no injection matched, as for a key typed by
  // hand.
  std::uint64_t take_pending(xcb_keycode_t keycode, bool press) {
    for (std::size_t at = 0; at < pending_count_; ++at) {
      if (pending_[at].keycode != keycode || pending_[at].press != press) continue;
      std::uint64_t extra = pending_[at].extra_info;
      for (std::size_t next = at + 1; next < pending_count_; ++next)
        pending_[next - 1] = pending_[next];
      --pending_count_;
      return extra;
    }
    return 0;
  }

  // Key events of our grabs arrive here too; they carry nothing the record does not.
  void drain_control_events() {
    while (auto* event = xcb_poll_for_event(control_))
      std::free(event);
  }

  xcb_connection_t* control_;
  xcb_connection_t* data_;
  xcb_window_t root_ = XCB_WINDOW_NONE;
  xcb_record_context_t record_ = 0;
  KeyboardHookProc proc_ = nullptr;
  void* proc_context_ = nullptr;
  // Zero marks a code without a key; real X keycodes start at 8.
  std::array<std::uint8_t, 256> keycode_of_vk_{};
  std::array<std::uint32_t, 256> vk_of_keycode_{};
  std::mutex mutex_;  // guards the rest
  std::array<bool, 256> grabbed_{};
  std::array<bool, 256> ever_grabbed_{};
  std::array<Pending, 64> pending_{};
  std::size_t pending_count_ = 0;
  bool caps_locked_before_press_ = false;
  bool stopped_ = false;
};

xcb_connection_t* connect_or_null() {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  // xcb_connect returns an object even on failure, and that too must be disconnected.
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return nullptr;
  }
  return connection;
}

}  // namespace

Result<std::unique_ptr<KeyboardHook>> open_keyboard_hook() {
  // Tested before connecting because a Wayland desktop often runs an X server for older programs,
  // which would answer. An unset variable does not stop the attempt.
  const char* session = std::getenv("XDG_SESSION_TYPE");
  if (session && std::string(session) == "wayland")
    return Error("Key Remap needs an X11 session; this desktop runs Wayland");
  xcb_connection_t* control = connect_or_null();
  if (!control) return Error("Key Remap needs an X11 session; no X server answered");
  xcb_connection_t* data = connect_or_null();
  if (!data) {
    xcb_disconnect(control);
    return Error("Key Remap needs an X11 session; no X server answered");
  }
  auto hook = std::make_unique<X11KeyboardHook>(control, data);
  // The hook owns both connections by now, so a failed `prepare` closes them through its
  // destructor.
  if (auto ready = hook->prepare(); !ready) return ready.error();
  return std::unique_ptr<KeyboardHook>(std::move(hook));
}

}  // namespace quenda::platform
