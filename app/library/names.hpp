#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quenda::library {

// A file name split at its last "." unless that dot starts the name (".hidden" has no
// extension, nor has "..").
struct NameParts {
  std::string_view stem;
  std::string_view extension;  // without the dot
};
NameParts split_file_name(std::string_view name);

// The name with the characters a file name may not hold on the systems clips are shared with
// (controls and < > : " / \ | ? *) turned into "_".
std::string sanitize_file_name(std::string_view name);

// The name shown for a game executable (possibly with a folder part): the known game's name, or
// the executable's stem with a capital first letter; "Game" for an empty one.
std::string game_display_name(std::string_view exe);

// The same for an application heard on a track of its own; browsers and Discord by their names.
std::string app_display_name(std::string_view exe);

// The known games, from the document compiled into the program: a lower-case executable name
// to the game's name. Names that two games claim are left out.
std::optional<std::string_view> known_game(std::string_view lower_case_exe);

// Whether a game or clip text names VALORANT, whose clips get the highlight scan.
bool is_valorant(std::string_view text);

}  // namespace quenda::library
