#include "common/programs.hpp"

#include <gtest/gtest.h>

namespace quenda {
namespace {

// Both programs take their game decisions from this one list, Windows and Linux names alike.
TEST(NeverAGame, BrowsersDesktopProgramsAndOursAreNeverGames) {
  for (const char* never : {"applicationframehost",
                            "chrome",
                            "chromium",
                            "firefox",
                            "firefox-esr",
                            "google-chrome",
                            "brave",
                            "vivaldi",
                            "opera",
                            "microsoft-edge",
                            "epiphany",
                            "konqueror",
                            "nautilus",
                            "dolphin",
                            "thunar",
                            "gnome-terminal-server",
                            "konsole",
                            "xterm",
                            "gnome-shell",
                            "plasmashell",
                            "xdg-desktop-portal",
                            "xdg-desktop-portal-gtk",
                            "quenda",
                            "quenda-engine",
                            "webkitwebprocess",
                            "zoom"}) {
    EXPECT_TRUE(never_a_game(never)) << never;
  }
  for (const char* game : {"hades", "quake.exe", "game", "", "chromium2", "xtermx"}) {
    EXPECT_FALSE(never_a_game(game)) << game;
  }
}

}  // namespace
}  // namespace quenda
