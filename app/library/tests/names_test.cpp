/*
 * Checks the pure functions that turn file and program names into names to show or to store. Most
 * tests run a table of inputs against expected results and print the input when one differs.
 * Lookups in the known names come first, and a program not found there gets a name made from its
 * file name.
 */
#include "app/library/names.hpp"

#include <gtest/gtest.h>

namespace quenda::library {
namespace {

// A dot at the start opens no extension, and ".." stays whole. In "x." the final dot belongs to
// neither part.
TEST(NamesTest, SplitsNamesAtTheLastDotThatDoesNotStartThem) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"Replay_1.mp4", "Replay_1", "mp4"},
      {"a.b.MKV", "a.b", "MKV"},
      {".hidden", ".hidden", ""},
      {"..", "..", ""},
      {"noext", "noext", ""},
      {"x.", "x", ""},
  };
  for (const auto& [name, stem, extension] : cases) {
    EXPECT_EQ(split_file_name(name).stem, stem) << name;
    EXPECT_EQ(split_file_name(name).extension, extension) << name;
  }
}

TEST(NamesTest, SanitizesTheCharactersNamesMayNotHold) {
  EXPECT_EQ(sanitize_file_name("a<b>c:d\"e/f\\g|h?i*j"), "a_b_c_d_e_f_g_h_i_j");
  // Control characters are replaced one by one: three single bytes and U+0085, which takes two
  // bytes, give four underscores, while é stays.
  EXPECT_EQ(sanitize_file_name(std::string("t\x01\x1f\x7f", 4) + "\xc2\x85" + "é"), "t____é");
  EXPECT_EQ(sanitize_file_name("Counter-Strike 2"), "Counter-Strike 2");
}

// Folders of either slash style and the extension are dropped. Unknown names get a capital first
// letter and lower case after it, so "MyGame" becomes "Mygame"; ß has the two-letter capital SS.
// Nothing left gives "Game".
TEST(NamesTest, GameDisplayNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"VALORANT-Win64-Shipping.exe", "VALORANT"},
      {"cs2.exe", "Counter-Strike 2"},
      {"r5apex.exe", "Apex Legends"},
      {"LoL.exe", "League of Legends"},
      {"league of legends.exe", "League of Legends"},
      {"minecraft.exe", "Minecraft"},
      {"javaw.exe", "Javaw"},  // claimed by two games
      {"game.exe", "Game"},
      {"hl2.exe", "Hl2"},
      {"C:\\Games\\Foo\\foo.EXE", "Foo"},
      {"/games/MyGame.exe", "Mygame"},
      {".exe", "Game"},
      {"", "Game"},
      {"ßig.exe", "SSig"},
      {"discord.exe", "Discord"},
      {"tool", "Tool"},
  };
  for (const auto& [exe, name] : cases)
    EXPECT_EQ(game_display_name(exe), name) << exe;
}

// "MSEDGE.EXE" misses the exact lookup and falls back to the general rule, which gives "Msedge".
TEST(NamesTest, AppDisplayNamesAreCaseSensitive) {
  const std::pair<const char*, const char*> cases[] = {
      {"msedge.exe", "Edge"},        {"chrome.exe", "Chrome"},
      {"discordptb.exe", "Discord"}, {"discordcanary.exe", "Discord"},
      {"MSEDGE.EXE", "Msedge"},      {"chrome", "Chrome"},
      {"chromex.exe", "Chromex"},    {"cs2.exe", "Counter-Strike 2"},
  };
  for (const auto& [exe, name] : cases)
    EXPECT_EQ(app_display_name(exe), name) << exe;
}

TEST(NamesTest, KnownGamesLeaveOutNamesTwoGamesClaim) {
  EXPECT_EQ(known_game("valorant-win64-shipping.exe"), "VALORANT");
  EXPECT_EQ(known_game("javaw.exe"), std::nullopt);
  EXPECT_EQ(known_game("game.exe"), std::nullopt);
  EXPECT_EQ(known_game("CS2.exe"), std::nullopt);  // the lookup is exact; callers lower-case
  EXPECT_EQ(known_game(">unused.exe"), ">Unused entry");
  // Unlike known_game, this takes a full path and capitals as they come.
  EXPECT_TRUE(is_valorant("C:\\Riot\\VALORANT-Win64-Shipping.exe"));
  EXPECT_FALSE(is_valorant("cs2.exe"));
}

}  // namespace
}  // namespace quenda::library
