/*
 * Runs one X connection from two sides: the test thread sends XTest input on it, while a reader
 * thread polls it and appends key events to a list under a mutex. Keysyms and keycodes are
 * translated through a mapping read once at construction, before the reader starts. Taking keys
 * empties the list, and waiting for a key is repeated taking, so an event is handed out at most
 * once.
 */
#pragma once

// A client of its own under a test X server: a focused window that notes every key it receives,
// and XTest presses as a keyboard would send them.

#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/testing/test_services.hpp"

namespace quenda::app::testing {

struct ProbeKey {
  bool press = false;
  std::uint32_t keysym = 0;
  std::uint16_t state = 0;
  std::chrono::steady_clock::time_point at;
};

class KeyProbe {
 public:
  // Connects to the server named by DISPLAY, which must therefore be set before a probe is
  // constructed.
  KeyProbe() : connection_(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(connection_)) throw std::runtime_error("no X server");
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    xcb_window_t root = xcb_setup_roots_iterator(setup).data->root;
    window_ = xcb_generate_id(connection_);
    // The values follow the bit order of the mask, lowest first: override-redirect, then the event
    // mask. Override-redirect keeps a window manager from intercepting the mapping, so the window
    // can take the focus in the next requests.
    std::uint32_t values[] = {1u, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, root, 0, 0, 200, 200, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    xcb_map_window(connection_, window_);
    xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
    // The reader uses the mapping without a lock, so it has to be complete before the thread
    // starts.
    read_mapping(setup);
    sync();
    reader_ = std::jthread([this](std::stop_token stop) { read_keys(stop); });
  }
  ~KeyProbe() {
    reader_.request_stop();
    // The reader still polls the connection until it is joined, so disconnecting has to come
    // after.
    reader_.join();
    xcb_disconnect(connection_);
  }

  // Presses or releases the key of a keysym through XTest.
  void type(std::uint32_t keysym, bool press) {
    xcb_test_fake_input(connection_, press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode_of(keysym),
                        XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    sync();
  }

  std::vector<ProbeKey> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(keys_, {});
  }
  // Waits until a key event of this keysym arrives; the keys seen so far, that one last.
  std::vector<ProbeKey> wait_for(std::uint32_t keysym, bool press,
                                 std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::vector<ProbeKey> seen;
    auto deadline = std::chrono::steady_clock::now() + quenda::testing::scaled(limit);
    while (std::chrono::steady_clock::now() < deadline) {
      for (ProbeKey& key : take()) {
        seen.push_back(key);
        if (key.keysym == keysym && key.press == press) return seen;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    // On timeout the result lacks the wanted key at its end, so callers must check the last entry
    // or compare the whole list.
    return seen;
  }

 private:
  // Asking for a reply flushes the queued requests and waits until the server has handled them.
  void sync() {
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }

  void read_mapping(const xcb_setup_t* setup) {
    first_ = setup->min_keycode;
    // X keycodes run from 8 to 255, so the count is at most 248 and fits eight bits.
    auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    auto* mapping = xcb_get_keyboard_mapping_reply(
        connection_, xcb_get_keyboard_mapping(connection_, first_, count), nullptr);
    per_keycode_ = mapping->keysyms_per_keycode;
    const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping);
    keysyms_.assign(keysyms, keysyms + xcb_get_keyboard_mapping_keysyms_length(mapping));
    std::free(mapping);
  }
  xcb_keycode_t keycode_of(std::uint32_t keysym) const {
    // The table is flat, with per_keycode_ entries for each keycode. With a first keycode of 8 and
    // 7 entries each, index 15 belongs to keycode 8 + 15 / 7 = 10.
    for (std::size_t at = 0; at < keysyms_.size(); ++at) {
      if (keysyms_[at] == keysym) return static_cast<xcb_keycode_t>(first_ + at / per_keycode_);
    }
    throw std::runtime_error("no key for the keysym");
  }
  std::uint32_t keysym_of(xcb_keycode_t keycode) const {
    // Reads the first column only, so a key is reported by its unshifted keysym whatever modifiers
    // are down.
    std::size_t at = static_cast<std::size_t>(keycode - first_) * per_keycode_;
    return at < keysyms_.size() ? keysyms_[at] : 0;
  }

  void read_keys(std::stop_token stop) {
    while (!stop.stop_requested()) {
      // Polling rather than blocking lets the loop notice a stop request when no event arrives.
      xcb_generic_event_t* event = xcb_poll_for_event(connection_);
      if (!event) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        continue;
      }
      // The top bit only marks events sent by another client and is not part of the type.
      std::uint8_t type = event->response_type & 0x7f;
      if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
        auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
        std::lock_guard lock(mutex_);
        // The X state field holds the modifiers as they were just before this event, so the press
        // of a modifier does not show itself.
        keys_.push_back({type == XCB_KEY_PRESS, keysym_of(key->detail), key->state,
                         std::chrono::steady_clock::now()});
      }
      std::free(event);
    }
  }

  xcb_connection_t* connection_;
  xcb_window_t window_ = 0;
  xcb_keycode_t first_ = 0;
  std::uint8_t per_keycode_ = 1;
  std::vector<xcb_keysym_t> keysyms_;
  std::mutex mutex_;
  std::vector<ProbeKey> keys_;
  std::jthread reader_;
};

}  // namespace quenda::app::testing
