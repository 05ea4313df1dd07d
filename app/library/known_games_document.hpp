#pragma once

#include <string_view>

namespace quenda::library {

// The known-games document compiled into the program (known_games.json).
std::string_view known_games_document();

}  // namespace quenda::library
