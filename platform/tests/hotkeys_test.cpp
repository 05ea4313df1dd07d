/*
 * Checks how texts become hotkeys and how the fake registers them. parse_hotkey turns a text into
 * modifier bits, a keysym and the text as given, or into an error that quotes the text. The fake
 * then matches combinations from parsed hotkeys and calls the registered callback on a press.
 */
#include <gtest/gtest.h>

#include "platform/fake/global_shortcuts.hpp"
#include "platform/global_shortcuts.hpp"

namespace quenda::platform {
namespace {

TEST(HotkeyTexts, EveryTextTheHotkeyFieldMakesIsRead) {
  struct Case {
    const char* text;
    std::uint32_t modifiers;
    std::uint32_t keysym;
  };
  // Letters give the lower-case character even when written as capitals, and punctuation keys give
  // their own character. Function keys run in sequence: F9 is 0xffc6, so F24, fifteen further, is
  // 0xffd5. The last row differs from the first only in case and must give the same combination.
  const Case cases[] = {
      {"Ctrl+Shift+F10", kHotkeyCtrl | kHotkeyShift, 0xffc7},
      {"Alt+Q", kHotkeyAlt, 'q'},
      {"Alt+Shift+3", kHotkeyAlt | kHotkeyShift, '3'},
      {"Ctrl+Shift+Alt+Super+F24", kHotkeyCtrl | kHotkeyShift | kHotkeyAlt | kHotkeySuper, 0xffd5},
      {"F9", 0, 0xffc6},
      {"Ctrl+Numpad1", kHotkeyCtrl, 0xffb1},
      {"Ctrl+NumpadAdd", kHotkeyCtrl, 0xffab},
      {"Ctrl+NumpadEnter", kHotkeyCtrl, 0xff8d},
      {"Alt+Space", kHotkeyAlt, ' '},
      {"Alt+PageDown", kHotkeyAlt, 0xff56},
      {"Ctrl+PrintScreen", kHotkeyCtrl, 0xff61},
      {"Ctrl+BracketLeft", kHotkeyCtrl, '['},
      {"Ctrl+Backquote", kHotkeyCtrl, '`'},
      {"ctrl+shift+f10", kHotkeyCtrl | kHotkeyShift, 0xffc7},
  };
  for (const Case& c : cases) {
    auto hotkey = parse_hotkey(c.text);
    ASSERT_TRUE(hotkey) << c.text;
    EXPECT_EQ(hotkey->modifiers, c.modifiers) << c.text;
    EXPECT_EQ(hotkey->keysym, c.keysym) << c.text;
    // The text is kept as written, so "ctrl+shift+f10" is not turned into capitals.
    EXPECT_EQ(hotkey->text, c.text);
  }
}

TEST(HotkeyTexts, OtherTextsAreRefused) {
  // These cover an unknown key, an empty text, a missing key or modifier, a repeated or unknown
  // modifier, numbers just outside F1 to F24, modifiers alone, and a bare "Numpad".
  for (const char* text : {"Ctrl+Shift+Nope", "", "Ctrl+", "+Q", "Ctrl+Ctrl+Q", "Hyper+Q", "F25",
                           "F0", "Ctrl+Shift", "Ctrl+Numpad"}) {
    auto hotkey = parse_hotkey(text);
    ASSERT_FALSE(hotkey) << text;
    EXPECT_EQ(hotkey.error().text(), "\"" + std::string(text) + "\" is not a key combination");
  }
}

TEST(FakeShortcuts, RefuseACombinationTakenOrRegisteredTwice) {
  fake::FakeGlobalShortcuts shortcuts;
  // Stands for a combination that another program holds. The registration below spells it "alt+q",
  // so the match must ignore case.
  shortcuts.taken = {"Alt+Q"};
  int presses = 0;
  auto count = [&](const ShortcutEvent& event) {
    // Adds 1 for a press and 0 for another state, so a release would not be counted.
    presses += event.state == ShortcutState::pressed;
  };
  EXPECT_FALSE(shortcuts.register_shortcut(*parse_hotkey("alt+q"), count));
  EXPECT_TRUE(shortcuts.register_shortcut(*parse_hotkey("Alt+E"), count));
  EXPECT_EQ(shortcuts.register_shortcut(*parse_hotkey("Alt+E"), count).error().text(),
            "Quenda uses it already");
  EXPECT_TRUE(shortcuts.press("Alt+E"));
  // One press and not two: the refused second registration did not add its callback.
  EXPECT_EQ(presses, 1);
}

}  // namespace
}  // namespace quenda::platform
