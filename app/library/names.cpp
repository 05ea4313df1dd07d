/*
 * Turns executable names into the names shown for games and applications, and splits and cleans
 * file names. A lookup for an application tries its own short list, then the known games, then
 * falls back to the executable's stem. The known-games table is built from the compiled-in
 * document at the first lookup and kept from then on.
 */
#include "app/library/names.hpp"

#include <map>
#include <unordered_map>

#include "app/library/known_games_document.hpp"
#include "app/settings/text.hpp"
#include "common/json/parse.hpp"
#include "common/text_case.hpp"

namespace quenda::library {

NameParts split_file_name(std::string_view name) {
  const auto dot = name.rfind('.');
  // The name ".." needs its own test because its last dot is at 1, not 0. "a.tar.gz" splits into
  // "a.tar" and "gz".
  if (dot == std::string_view::npos || dot == 0 || name == "..") return {name, {}};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

namespace {

bool is_forbidden_in_names(char32_t c) {
  if (c <= 0x1f || (c >= 0x7f && c <= 0x9f)) return true;
  return std::u32string_view(U"<>:\"/\\|?*").find(c) != std::u32string_view::npos;
}

// Names that two or more games claim say nothing, so they map to no game.
std::unordered_map<std::string, std::string> build_known_games() {
  std::map<std::string, std::pair<int, std::string>> counted;
  auto document = json::parse(known_games_document());
  const json::Value* games = document ? document->find("games") : nullptr;
  if (!games || !games->is_array()) return {};
  for (const json::Value& game : games->as_array()) {
    const json::Value* name = game.find("n");
    const std::string display = name && name->is_string() ? name->as_string() : "";
    const json::Value* executables = game.find("e");
    if (!executables || !executables->is_array()) continue;
    for (const json::Value& exe : executables->as_array()) {
      auto& [count, game_name] =
          counted[exe.is_string() ? lower_case(exe.as_string()) : std::string()];
      // Counts listings, not distinct games: an executable listed twice reaches 2 and is left out
      // below.
      ++count;
      game_name = display;
    }
  }
  std::unordered_map<std::string, std::string> known;
  for (auto& [exe, entry] : counted) {
    if (entry.first == 1) known.emplace(exe, std::move(entry.second));
  }
  return known;
}

}  // namespace

std::string sanitize_file_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t at = 0; at < name.size();) {
    const std::size_t start = at;
    const char32_t c = records::next_code_point(name, at);
    if (is_forbidden_in_names(c)) {
      out += '_';
    } else {
      out.append(name.substr(start, at - start));
    }
  }
  return out;
}

std::optional<std::string_view> known_game(std::string_view lower_case_exe) {
  // Built once, even with several threads calling, and not changed afterwards, so the views
  // returned from it stay valid.
  static const auto known = build_known_games();
  if (auto found = known.find(std::string(lower_case_exe)); found != known.end()) {
    return found->second;
  }
  return std::nullopt;
}

std::string game_display_name(std::string_view exe) {
  const auto separator = exe.find_last_of("\\/");
  const std::string file =
      lower_case(separator == std::string_view::npos ? exe : exe.substr(separator + 1));
  if (auto game = known_game(file)) return std::string(*game);
  std::string_view stem = file;
  // A bare ".exe" leaves an empty stem and so becomes "Game".
  if (stem.size() > 3 && stem.ends_with(".exe")) stem.remove_suffix(4);
  if (stem.empty()) return "Game";
  // Takes the whole first character, which may be several bytes, so that upper_case is not given
  // half of one.
  std::size_t first_end = 0;
  records::next_code_point(stem, first_end);
  return upper_case(stem.substr(0, first_end)) + std::string(stem.substr(first_end));
}

std::string app_display_name(std::string_view exe) {
  struct Known {
    std::string_view stem;
    std::string_view name;
  };
  static constexpr Known known[] = {
      {"msedge", "Edge"},
      {"chrome", "Chrome"},
      {"discordptb", "Discord"},
      {"discordcanary", "Discord"},
  };
  const auto dot_exe = exe.find(".exe");
  if (dot_exe != std::string_view::npos) {
    for (const Known& app : known) {
      // The stem must end exactly at ".exe": "chrome.exe" matches at 6, while "chromedriver.exe"
      // has its dot at 12 and falls through.
      if (dot_exe == app.stem.size() && exe.starts_with(app.stem)) return std::string(app.name);
    }
  }
  return game_display_name(exe);
}

bool is_valorant(std::string_view text) {
  return lower_case(text).find("valorant") != std::string::npos;
}

}  // namespace quenda::library
