// The remapper over the real X11 hook, against an X server of its own and a focused window of
// another client.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/shell/key_remap/key_remap.hpp"
#include "app/shell/key_remap/tests/key_probe.hpp"
#include "platform/testing/test_services.hpp"

namespace quenda::app {
namespace {

using testing::KeyProbe;
using testing::ProbeKey;

// Writes + for a press and - for a release, then the keysym, with ^ when Control was already down.
// Escape pressed and released reads "+65307 -65307 ". The Control press has no ^ of its own, while
// its release does.
std::string keys_text(const std::vector<ProbeKey>& keys) {
  std::string text;
  for (const ProbeKey& key : keys) {
    text += (key.press ? "+" : "-") + std::to_string(key.keysym) +
            ((key.state & XCB_MOD_MASK_CONTROL) ? "^ " : " ");
  }
  return text;
}

std::string press_and_release(std::uint32_t keysym) {
  return "+" + std::to_string(keysym) + " -" + std::to_string(keysym) + " ";
}

// X11 delivers a key's release outside any grab, so the window sees the remapped key's release
// alone (never its press) just before the target's release.
std::string remapped(std::uint32_t target) {
  return "+" + std::to_string(target) + " -" + std::to_string(XK_Caps_Lock) + " -" +
         std::to_string(target) + " ";
}

class KeyRemapX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = platform::open_keyboard_hook();
    ASSERT_TRUE(opened.ok()) << opened.error().text();
    hook = std::move(opened).value();
    remapper = std::make_unique<KeyRemapper>(hook.get());
  }
  // Stops and joins the hook thread while the hook, the probe and the server still exist.
  void TearDown() override { remapper.reset(); }

  // The hook thread reads the record context once it runs: B → C proves it does.
  void install_and_wait(std::vector<records::KeyRule> rules) {
    rules.push_back({66, 67, true});
    remapper->install_key_remap(true, rules);
    // Until the hook is active the window receives plain b and the wait for c runs out, so the
    // pair is typed again, up to 100 times.
    for (int attempt = 0; attempt < 100; ++attempt) {
      probe.type(XK_b, true);
      probe.type(XK_b, false);
      auto seen = probe.wait_for(XK_c, false, std::chrono::milliseconds(100));
      if (!seen.empty() && seen.back().keysym == XK_c) break;
    }
    // Gives leftover keys of earlier attempts time to arrive, so that the take below removes them
    // and the test starts with an empty list.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    probe.take();
  }

  bool caps_lock_shown_on() {
    // Asks the X server itself through xset, so the answer does not depend on the hook's own view
    // of the lock.
    std::unique_ptr<FILE, decltype(&pclose)> xset(popen("xset q", "r"), &pclose);
    std::string output;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, xset.get()))
      output += buffer;
    auto at = output.find("Caps Lock:");
    EXPECT_NE(at, std::string::npos) << output;
    // "Caps Lock:" is 10 characters long, so the search for the value starts right after the
    // colon. Two characters are enough, as "off" begins with "of".
    return output.compare(output.find_first_not_of(' ', at + 10), 2, "on") == 0;
  }

  quenda::testing::TestXServer server;
  // Members are initialised in declaration order: the server starts, DISPLAY is set to it, and
  // only then does the probe connect. Moving this line below the probe would connect it to
  // whatever display was set before.
  bool uses_server = setenv("DISPLAY", server.display().c_str(), 1) == 0;
  KeyProbe probe;
  std::unique_ptr<platform::KeyboardHook> hook;
  std::unique_ptr<KeyRemapper> remapper;
};

TEST_F(KeyRemapX11Test, CapsLockTypesEscapeAndTheLockStaysOff) {
  install_and_wait({{20, 27, true}});
  probe.type(XK_Caps_Lock, true);
  auto seen = probe.wait_for(XK_Escape, true);
  probe.type(XK_Caps_Lock, false);
  for (const ProbeKey& key : probe.wait_for(XK_Escape, false))
    seen.push_back(key);
  EXPECT_EQ(keys_text(seen), remapped(XK_Escape));
  EXPECT_FALSE(caps_lock_shown_on());
}

TEST_F(KeyRemapX11Test, PausedCapsLockArrivesUnchangedAndInstallingTurnsTheLockOff) {
  install_and_wait({{20, 27, true}});
  remapper->set_paused(true);
  probe.type(XK_Caps_Lock, true);
  // The key really reaches the server while paused, so this one press and release switches the
  // lock on.
  probe.type(XK_Caps_Lock, false);
  EXPECT_EQ(keys_text(probe.wait_for(XK_Caps_Lock, false)), press_and_release(XK_Caps_Lock));
  EXPECT_TRUE(caps_lock_shown_on());
  remapper->set_paused(false);
  // Installing the same rule again is what turns the lock off; ending the pause only withholds the
  // key again.
  remapper->install_key_remap(true, {{20, 27, true}});
  EXPECT_FALSE(caps_lock_shown_on());
}

TEST_F(KeyRemapX11Test, CapsLockHeldAsCtrlMakesAChord) {
  install_and_wait({{20, 162, true}});
  probe.type(XK_Caps_Lock, true);
  auto seen = probe.wait_for(XK_Control_L, true);
  probe.type(XK_a, true);
  probe.type(XK_a, false);
  probe.type(XK_Caps_Lock, false);
  for (const ProbeKey& key : probe.wait_for(XK_Control_L, false))
    seen.push_back(key);
  // Key 162 is left Control. It goes down without ^, and everything until its own release carries
  // ^, including the release of Caps Lock that the window sees just before it.
  EXPECT_EQ(keys_text(seen), "+" + std::to_string(XK_Control_L) + " +" + std::to_string(XK_a) +
                                 "^ -" + std::to_string(XK_a) + "^ -" +
                                 std::to_string(XK_Caps_Lock) + "^ -" +
                                 std::to_string(XK_Control_L) + "^ ");
  EXPECT_FALSE(caps_lock_shown_on());
}

}  // namespace
}  // namespace quenda::app
