#pragma once

// How both programs name a running program, and the programs that are never taken for a game.

#include <string>
#include <string_view>
#include <vector>

namespace quenda {

// The last piece of a path after its last "/" or "\", lower-cased by Unicode rules.
std::string exe_name(std::string_view path);

// How the engine names a process: its executable's file name, lower-cased, and its path. A
// process of Wine's loader or server is named by the Windows executable in its command line
// (the first piece ending in ".exe"), with a "Z:\" path (Wine's drive of the whole file
// system) mapped back to "/".
struct ProgramName {
  std::string exe;
  std::string path;

  friend bool operator==(const ProgramName&, const ProgramName&) = default;
};
ProgramName program_name(std::string_view path, const std::vector<std::string>& arguments);

// Whether an executable name is one of Wine's loaders or its server, whose processes run a
// Windows program.
bool is_wine_loader(std::string_view exe);

// Whether a program, named by its lower-case executable name without ".exe", is never a game:
// launchers, browsers, chat, players, file managers, terminals, desktop shells and their
// portals, this system's own programs and its web view's processes.
bool never_a_game(std::string_view stem);

// Whether `path` lies under one of the known game-store install folders, in any letter case and
// with "/" or "\" separators (Wine's paths of Windows games keep theirs).
bool on_store_path(std::string_view path);

}  // namespace quenda
