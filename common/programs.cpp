/*
 * Works out what a running program is called and whether that name or its path says anything about
 * it being a game. A path is cut to a lower-case file name; if that names a Wine loader, the
 * command line is searched for the Windows program and both name and path are taken from there.
 * The two game tests are independent of each other: one looks up a bare name in a fixed sorted
 * list, the other searches a path for known store folders. Both work on constant tables, so no
 * state is shared between calls.
 */
#include "common/programs.hpp"

#include <algorithm>
#include <array>

#include "common/text_case.hpp"

namespace quenda {
namespace {

// Game-store install folders, written with "/" (paths are matched after "\" becomes "/").
constexpr std::array<std::string_view, 5> kStoreFolders = {
    "/steamapps/common/", "/xboxgames/", "/epic games/", "/gog galaxy/games/", "/riot games/"};

// Looked up by binary search, so the entries must stay in byte order, or some names will silently
// not be found. In that order '-' comes before digits, digits before '_', and '_' before
// lower-case letters: "wallpaper64" precedes "wallpaper_engine", and "ms-teams" precedes "msedge".
// Entries are lower-case and carry no ".exe". The size must change with the list: too small does
// not compile, and too large leaves empty entries at the end, which breaks the order.
constexpr std::array<std::string_view, 108> kNeverGames = {"alacritty",
                                                           "applicationframehost",
                                                           "brave",
                                                           "brave-browser",
                                                           "caja",
                                                           "celluloid",
                                                           "chrome",
                                                           "chromium",
                                                           "chromium-browser",
                                                           "cinnamon",
                                                           "code",
                                                           "discord",
                                                           "discordcanary",
                                                           "discordptb",
                                                           "dolphin",
                                                           "dwm",
                                                           "eadesktop",
                                                           "epicgameslauncher",
                                                           "epiphany",
                                                           "evolution",
                                                           "explorer",
                                                           "falkon",
                                                           "firefox",
                                                           "firefox-esr",
                                                           "galaxyclient",
                                                           "gnome-control-center",
                                                           "gnome-shell",
                                                           "gnome-terminal",
                                                           "gnome-terminal-server",
                                                           "google-chrome",
                                                           "google-chrome-stable",
                                                           "kitty",
                                                           "konqueror",
                                                           "konsole",
                                                           "kwin_wayland",
                                                           "kwin_x11",
                                                           "livelywpf",
                                                           "lockapp",
                                                           "lxterminal",
                                                           "marco",
                                                           "mate-terminal",
                                                           "mediaplayer",
                                                           "microsoft-edge",
                                                           "microsoft-edge-stable",
                                                           "midori",
                                                           "mpv",
                                                           "ms-teams",
                                                           "msedge",
                                                           "msedgewebview2",
                                                           "mutter",
                                                           "nautilus",
                                                           "nemo",
                                                           "nvcontainer",
                                                           "obs32",
                                                           "obs64",
                                                           "openbox",
                                                           "opera",
                                                           "opera_gx",
                                                           "pcmanfm",
                                                           "pcmanfm-qt",
                                                           "plasmashell",
                                                           "quenda",
                                                           "quenda-engine",
                                                           "ririduv",
                                                           "screenclippinghost",
                                                           "searchapp",
                                                           "searchhost",
                                                           "shellexperiencehost",
                                                           "signal",
                                                           "slack",
                                                           "smplayer",
                                                           "snippingtool",
                                                           "spotify",
                                                           "startmenuexperiencehost",
                                                           "steam",
                                                           "steamwebhelper",
                                                           "systemsettings",
                                                           "systemsettings5",
                                                           "telegram",
                                                           "terminator",
                                                           "textinputhost",
                                                           "thunar",
                                                           "thunderbird",
                                                           "tilix",
                                                           "totem",
                                                           "ubisoftconnect",
                                                           "vivaldi",
                                                           "vivaldi-bin",
                                                           "vlc",
                                                           "wallpaper32",
                                                           "wallpaper64",
                                                           "wallpaper_engine",
                                                           "webkitgpuprocess",
                                                           "webkitnetworkprocess",
                                                           "webkitwebprocess",
                                                           "webviewhost",
                                                           "whatsapp",
                                                           "windowsterminal",
                                                           "wmplayer",
                                                           "xdg-desktop-portal",
                                                           "xdg-desktop-portal-gnome",
                                                           "xdg-desktop-portal-gtk",
                                                           "xdg-desktop-portal-kde",
                                                           "xfce4-terminal",
                                                           "xfdesktop",
                                                           "xfwm4",
                                                           "xterm",
                                                           "zoom"};

}  // namespace

// "C:\Games\Foo.EXE" gives "foo.exe": the extension stays, so a caller that wants the stem for
// never_a_game has to remove it first. A path that ends in a separator gives an empty name.
std::string exe_name(std::string_view path) {
  // find_last_of takes a set of characters, so whichever separator comes last wins, even in a path
  // that mixes both.
  size_t slash = path.find_last_of("/\\");
  return lower_case(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Compares the whole name exactly, so `exe` must already be lower-case and without a folder, as
// exe_name returns it.
bool is_wine_loader(std::string_view exe) {
  constexpr std::array<std::string_view, 5> loaders = {"wine", "wine64", "wine-preloader",
                                                       "wine64-preloader", "wineserver"};
  // A linear search, because this list is not in byte order: "wine64" stands before
  // "wine-preloader".
  return std::find(loaders.begin(), loaders.end(), exe) != loaders.end();
}

// With path "/usr/bin/wine64" and arguments "wine64" and "Z:\games\Foo.exe", the result is exe
// "foo.exe" and path "/games/Foo.exe". The exe is lower-cased, but the path keeps its letter case.
// The result owns its strings, so it does not depend on the lifetime of `path` or `arguments`.
ProgramName program_name(std::string_view path, const std::vector<std::string>& arguments) {
  ProgramName name{exe_name(path), std::string(path)};
  // An ordinary program is done here; its arguments are not looked at, so an ".exe" among them
  // cannot rename it.
  if (!is_wine_loader(name.exe)) return name;
  // Only a lower-cased copy is tested, so "FOO.EXE" matches too while the argument itself stays as
  // written. The piece has to end in ".exe": one with more text after the extension is passed
  // over.
  auto windows_program = std::find_if(arguments.begin(), arguments.end(), [](const auto& piece) {
    return lower_case(piece).ends_with(".exe");
  });
  // A loader or server without a Windows program in its arguments keeps its own name and path.
  if (windows_program == arguments.end()) return name;
  name.exe = exe_name(*windows_program);
  name.path = *windows_program;
  // The length test comes first so that the three characters can be read. Paths on other drives,
  // such as "C:\Games\Foo.exe", are left with their drive letter and backslashes, which is why
  // on_store_path accepts both separators.
  if (name.path.size() >= 3 && (name.path[0] == 'Z' || name.path[0] == 'z') &&
      name.path[1] == ':' && name.path[2] == '\\') {
    // Removes just "Z:" and leaves the backslash after it, which the replacement then turns into
    // the leading "/".
    name.path.erase(0, 2);
    std::replace(name.path.begin(), name.path.end(), '\\', '/');
  }
  return name;
}

// An exact match on the whole stem: "steam" is found, while "Steam" and "steam.exe" are not and
// give false.
bool never_a_game(std::string_view stem) {
  return std::binary_search(kNeverGames.begin(), kNeverGames.end(), stem);
}

// Lower-casing and replacing the separators bring the path into the form the folder table is
// written in; a table entry with a capital or a backslash could not match.
bool on_store_path(std::string_view path) {
  std::string lower = lower_case(path);
  std::replace(lower.begin(), lower.end(), '\\', '/');
  // The folder may stand anywhere in the path, so the drive or library it is on does not matter.
  // The slashes around each entry make it match whole folder names: "D:\XboxGames\Foo\foo.exe"
  // becomes "d:/xboxgames/foo/foo.exe" and matches, while "/xboxgames-old/foo" does not.
  return std::any_of(kStoreFolders.begin(), kStoreFolders.end(), [&](std::string_view folder) {
    return lower.find(folder) != std::string::npos;
  });
}

}  // namespace quenda
