/*
 * Checks two lookups against tables of examples: never_a_game takes a bare program name,
 * on_store_path a full path. The expectations are non-fatal and print the input, so one failing
 * entry neither hides the rest nor leaves you guessing which it was.
 */
#include "common/programs.hpp"

#include <gtest/gtest.h>

namespace quenda {
namespace {

// Both programs take their game decisions from this one list, Windows and Linux names alike.
TEST(NeverAGame, BrowsersDesktopProgramsAndOursAreNeverGames) {
  // These names are in lower case and carry no ".exe", which is the form the lookup is tested
  // with.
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
  // "chromium2" and "xtermx" begin with listed names, so a lookup by prefix would fail here: the
  // whole name has to match. The empty name is not on the list either.
  for (const char* game : {"hades", "quake.exe", "game", "", "chromium2", "xtermx"}) {
    EXPECT_FALSE(never_a_game(game)) << game;
  }
}

// Both programs take a program for a game by these folders, Windows and Linux paths alike.
TEST(StoreFolders, InEitherSeparatorAndAnyCase) {
  struct Case {
    const char* path;
    bool on_store;
  };
  // The false rows mark the limits. A folder merely called "Games" is no store folder, and
  // "steamapps" directly above the program is not enough, while the Steam rows that match have
  // "steamapps" followed by "common". An empty path gives false.
  for (const Case& c : {Case{"D:\\SteamLibrary\\steamapps\\common\\Title\\game.exe", true},
                        Case{"C:\\XboxGames\\Title\\Content\\game.exe", true},
                        Case{"C:\\Program Files\\Epic Games\\Title\\game.exe", true},
                        Case{"C:\\GOG Galaxy\\Games\\Title\\game.exe", true},
                        Case{"C:\\Riot Games\\VALORANT\\live\\VALORANT.exe", true},
                        Case{"/home/u/.local/share/Steam/steamapps/common/Title/game", true},
                        Case{"C:\\Games\\Title\\game.exe", false},
                        Case{"C:\\steamapps\\game.exe", false}, Case{"", false}}) {
    EXPECT_EQ(on_store_path(c.path), c.on_store) << c.path;
  }
}

}  // namespace
}  // namespace quenda
