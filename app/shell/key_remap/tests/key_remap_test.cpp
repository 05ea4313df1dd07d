/*
 * Exercises the remapper without a real keyboard by calling its hook procedure on the test thread
 * and comparing the return values with what a fake hook was told to intercept and inject. Taking
 * the injected keys empties the fake's record, so each comparison covers the events since the one
 * before. The last test goes through the application instead, and follows a flip of the switch
 * into the settings, the store, the tray text and the toasts.
 */
#include "app/shell/key_remap/key_remap.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/shell/hotkeys/actions.hpp"
#include "app/shell/tests/desktop_fixture.hpp"
#include "app/shell/tray/tray.hpp"
#include "platform/fake/keyboard_hook.hpp"

namespace quenda::app {
namespace {

using Injected = platform::fake::FakeKeyboardHook::Injected;
using platform::kKeyDownMessage;
using platform::kKeyUpMessage;
using platform::kSysKeyDownMessage;
using platform::kSysKeyUpMessage;

// Linux lists each thread of the process under /proc/self/task, with its name in comm. Names there
// hold at most 15 characters; "quenda-keymap" has 13, so it can be compared whole.
int threads_named(const std::string& name) {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string text;
    std::getline(comm, text);
    count += text == name;
  }
  return count;
}

class KeyRemapTest : public ::testing::Test {
 protected:
  // Returns the hook's verdict: 1 for swallowed, 0 for passed on. The default code 0 counts as an
  // action, and an extra value of 0 means the event does not carry the remapper's marker.
  int press(std::uint32_t vk, std::uint32_t message = kKeyDownMessage, int code = 0,
            std::uint64_t extra = 0) {
    return remapper.keyboard_hook_proc(code, message, {vk, 0, 0, 0, extra});
  }
  int release(std::uint32_t vk) { return press(vk, kKeyUpMessage); }

  platform::fake::FakeKeyboardHook hook;
  // Declared after the hook so that it is destroyed first, as its destructor stops the hook.
  KeyRemapper remapper{&hook};
};

TEST_F(KeyRemapTest, NoHookThreadWhileNeverOnAndOneAfterManyInstalls) {
  remapper.install_key_remap(false, {{20, 27, true}});
  remapper.install_key_remap(false, {});
  EXPECT_EQ(threads_named("quenda-keymap"), 0);
  // Five rounds of on and off still give one thread, because the start is guarded by a once flag
  // and turning off leaves the thread running.
  for (int i = 0; i < 5; ++i) {
    remapper.install_key_remap(true, {{20, 27, true}});
    remapper.install_key_remap(false, {{20, 27, true}});
  }
  // The thread names itself before it enters the hook's run, so once the hook is running the name
  // can be counted.
  ASSERT_TRUE(hook.wait_running());
  EXPECT_EQ(threads_named("quenda-keymap"), 1);
}

TEST_F(KeyRemapTest, DisabledAndFromZeroRulesAreSkippedAndALaterSameFromWins) {
  // Key 65 has only a disabled rule and passes. Key 20 has two enabled rules, to 27 and then to 9;
  // the second assignment replaces the first, so 9 is typed.
  remapper.install_key_remap(true, {{65, 66, false}, {0, 27, true}, {20, 27, true}, {20, 9, true}});
  EXPECT_EQ(hook.intercepted(), (std::vector<std::uint32_t>{20}));
  EXPECT_EQ(press(65), 0);
  EXPECT_EQ(press(20), 1);
  EXPECT_EQ(release(20), 1);
  // The members are the key, whether it is a release, the extended flag and the marker.
  EXPECT_EQ(hook.take_injected(), (std::vector<Injected>{{9, false, false, kRemapMarker},
                                                         {9, true, false, kRemapMarker}}));
}

TEST_F(KeyRemapTest, TargetsAreTypedWithTheExtendedFlagOfTheirKey) {
  struct Case {
    std::uint32_t to;
    bool extended;
  };
  // The source, 37, is itself an extended key, so the two false cases show that the flag follows
  // the target and not the source. 38 lies in the range 33 to 40, and 163 is listed while 162 is
  // not.
  for (Case c : {Case{38, true}, Case{65, false}, Case{163, true}, Case{162, false}}) {
    remapper.install_key_remap(true, {{37, c.to, true}});
    EXPECT_EQ(press(37), 1);
    EXPECT_EQ(release(37), 1);
    EXPECT_EQ(hook.take_injected(), (std::vector<Injected>{{c.to, false, c.extended, kRemapMarker},
                                                           {c.to, true, c.extended, kRemapMarker}}))
        << c.to;
  }
}

TEST_F(KeyRemapTest, ARuleToNothingSwallowsPressAndRelease) {
  // With target 0 the press stores kSwallowedOnly, which tells the release to be swallowed without
  // typing anything.
  remapper.install_key_remap(true, {{91, 0, true}});
  EXPECT_EQ(press(91), 1);
  EXPECT_EQ(press(91), 1);  // auto-repeat
  EXPECT_EQ(release(91), 1);
  EXPECT_TRUE(hook.take_injected().empty());
}

TEST_F(KeyRemapTest, PausedOffMarkedAndForeignCodesPass) {
  remapper.install_key_remap(true, {{20, 27, true}});
  EXPECT_EQ(press(20, kKeyDownMessage, 3), 0);  // not an action
  EXPECT_EQ(press(20, kKeyDownMessage, 0, kRemapMarker), 0);
  EXPECT_EQ(press(20, kKeyDownMessage, 0, 0x1234), 1);  // another program's key is remapped
  // Ends the hold before the pause; otherwise the release made while paused would still be
  // swallowed and return 1.
  EXPECT_EQ(release(20), 1);
  remapper.set_paused(true);
  EXPECT_TRUE(hook.intercepted().empty());
  EXPECT_EQ(press(20), 0);
  EXPECT_EQ(release(20), 0);
  remapper.set_paused(false);
  EXPECT_EQ(hook.intercepted(), (std::vector<std::uint32_t>{20}));
  remapper.install_key_remap(false, {{20, 27, true}});
  EXPECT_TRUE(hook.intercepted().empty());
  EXPECT_EQ(press(20), 0);
  EXPECT_EQ(release(20), 0);
  EXPECT_EQ(hook.take_injected().size(), 2u);  // the one press and release while on
}

TEST_F(KeyRemapTest, SystemKeyMessagesAreReleasesAndPressesToo) {
  // Alt, key 164, arrives as system key messages, which have to be treated like the plain ones.
  remapper.install_key_remap(true, {{164, 162, true}});
  EXPECT_EQ(press(164, kSysKeyDownMessage), 1);
  EXPECT_EQ(press(164, kSysKeyUpMessage), 1);
  EXPECT_EQ(hook.take_injected(), (std::vector<Injected>{{162, false, false, kRemapMarker},
                                                         {162, true, false, kRemapMarker}}));
}

TEST_F(KeyRemapTest, AKeyHeldAcrossAChangeReleasesTheTargetItPressed) {
  remapper.install_key_remap(true, {{20, 162, true}});
  press(20);
  remapper.install_key_remap(true, {{20, 65, true}});
  // The table now says 65, but the press recorded 162 for key 20, and that record decides which
  // key is released. Releasing 65 here would leave 162 stuck down.
  EXPECT_EQ(release(20), 1);
  EXPECT_EQ(hook.take_injected(), (std::vector<Injected>{{162, false, false, kRemapMarker},
                                                         {162, true, false, kRemapMarker}}));

  press(20);
  remapper.set_paused(true);
  // Swallowed although paused, since a held source is settled before the pause is looked at.
  EXPECT_EQ(release(20), 1);
  remapper.set_paused(false);
  EXPECT_EQ(hook.take_injected().back(), (Injected{65, true, false, kRemapMarker}));

  press(20);
  // Turning off types the release of 65 at once, without waiting for the physical key to come up.
  remapper.install_key_remap(false, {{20, 65, true}});
  EXPECT_EQ(hook.take_injected(), (std::vector<Injected>{{65, false, false, kRemapMarker},
                                                         {65, true, false, kRemapMarker}}));
  EXPECT_EQ(release(20), 0);  // already let go when the remapper went off
  EXPECT_TRUE(hook.take_injected().empty());
}

TEST_F(KeyRemapTest, InstallingACapsLockRuleTurnsTheLockOff) {
  hook.set_caps_lock(true);
  // The lock is turned off only when the switch is on and an enabled rule has Caps Lock, key 20,
  // as its source. The first two installs each lack one of these conditions, and the third meets
  // both.
  remapper.install_key_remap(true, {{65, 66, true}});
  EXPECT_TRUE(hook.caps_lock_on());
  remapper.install_key_remap(false, {{20, 27, true}});
  EXPECT_TRUE(hook.caps_lock_on());
  remapper.install_key_remap(true, {{20, 27, true}});
  EXPECT_FALSE(hook.caps_lock_on());
}

class ToggleKeyRemapTest : public ::testing::Test, public testing::DesktopFixture {};

TEST_F(ToggleKeyRemapTest, FlipsSavesToastsAndTheTrayFollows) {
  platform::fake::FakeKeyboardHook hook;
  KeyRemapper remapper(&hook);
  app.attach_key_remapper(&remapper);
  records::Settings settings;
  settings.key_remap_enabled = true;
  // The second rule is disabled, so only key 20 is intercepted and the toast counts one remap.
  settings.key_remaps = {{20, 27, true}, {91, 0, false}};
  prepare(settings);

  // The first flip goes through the tray menu and turns the remapper off; the second, below, calls
  // the toggle directly and turns it on.
  on_tray_menu(app, "keys");
  EXPECT_FALSE(remapper.enabled());
  EXPECT_FALSE(app.state().settings().key_remap_enabled);
  EXPECT_FALSE(store.load_settings().key_remap_enabled);
  update_tray(app, testing::json_of(R"({"state":"disabled"})"));
  EXPECT_EQ(tray.icon->items["keys"].text, "Turn Key Remap on");

  toggle_key_remap(app);
  EXPECT_TRUE(remapper.enabled());
  EXPECT_EQ(hook.intercepted(), (std::vector<std::uint32_t>{20}));
  update_tray(app, testing::json_of(R"({"state":"disabled"})"));
  EXPECT_EQ(tray.icon->items["keys"].text, "Turn Key Remap off");
  EXPECT_EQ(toasts(),
            (std::vector<std::string>{"neutral | Key Remap off | Your keyboard works normally",
                                      "success | Key Remap on | 1 remap active"}));
  // One settings event for each of the two flips.
  EXPECT_EQ(events_named("app://settings").size(), 2u);
}

}  // namespace
}  // namespace quenda::app
