/*
 * Gives a newly saved clip its final place and writes its first index record. The move into the
 * game's folder is best effort: when it fails, the clip stays where it was saved and is recorded
 * there. The record is stored under the final path, so it has to follow the move, and the
 * highlight scan is queued last with that same path.
 */
#include "app/library/filing.hpp"

#include <optional>

#include "app/library/names.hpp"
#include "app/settings/engine_config.hpp"
#include "app/settings/text.hpp"
#include "common/text_case.hpp"

namespace quenda::library {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t max_folder_name_characters = 80;

// Windows keeps these names for devices in any letter case. Only the whole name counts: "con"
// matches, "Console" does not.
bool is_reserved_name(std::string_view name) {
  const std::string upper = upper_case(name);
  for (std::string_view reserved :
       {"CON", "PRN", "AUX", "NUL", "COM1", "COM2", "COM3", "LPT1", "LPT2", "LPT3"}) {
    if (upper == reserved) return true;
  }
  return false;
}

// Stops between code points, so no UTF-8 character is split. The count is not in bytes: 80
// two-byte letters take 160.
std::string_view first_characters(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t taken = 0; taken < count && at < text.size(); ++taken) {
    records::next_code_point(text, at);
  }
  return text.substr(0, at);
}

// The name of the clip's n-th candidate in its game folder: the name itself, then
// "{stem}_{n}.{ext}".
std::string numbered_name(std::string_view name, std::string_view suffix) {
  const NameParts parts = split_file_name(name);
  std::string numbered = std::string(parts.stem) + "_" + std::string(suffix);
  if (!parts.extension.empty()) numbered += "." + std::string(parts.extension);
  return numbered;
}

// "taken" means another file holds the name and the next number is worth trying; "failed" ends the
// search.
enum class MoveOutcome { moved, taken, failed };

// Moves the file to a name that must be free; a file that appears there first is never
// replaced. Across volumes (or when the rename fails) the file is copied, and the original
// removed once the copy is whole and its name on the disk.
MoveOutcome move_to_free_name(platform::Files& files, const fs::path& from, const fs::path& to) {
  auto renamed = files.rename(from, to, platform::AtTarget::keep_and_fail);
  if (renamed && *renamed == platform::RenameOutcome::renamed) return MoveOutcome::moved;
  // An error while the target exists means that another file got the name first. Other errors, and
  // outcomes other than renamed, go on to the copy.
  if (!renamed && files.exists(to)) return MoveOutcome::taken;
  if (auto copied = files.copy(from, to, platform::AtTarget::keep_and_fail); !copied) {
    return files.exists(to) ? MoveOutcome::taken : MoveOutcome::failed;
  }
  (void)files.sync_folder(to.parent_path());
  (void)files.remove(from);
  return MoveOutcome::moved;
}

// Moves the clip into the folder under its own name or the first free numbered one; nothing
// when it stays where it is.
std::optional<fs::path> move_into_folder(FilingServices& services, const fs::path& clip,
                                         const fs::path& folder) {
  const std::string name = clip.filename().string();
  // For "a.mp4" the tries are "a.mp4", then "a_2.mp4" up to "a_9999.mp4", and last the process id
  // as the suffix.
  for (int n = 1; n <= 10000; ++n) {
    std::string candidate_name = name;
    if (n >= 2 && n <= 9999) candidate_name = numbered_name(name, std::to_string(n));
    if (n == 10000) candidate_name = numbered_name(name, std::to_string(services.process_id));
    const fs::path candidate = folder / candidate_name;
    // Only a shortcut past names known to be in use. The move itself refuses a taken name, which
    // also covers the last try and a file that appears after this test.
    if (n < 10000 && services.files.exists(candidate)) continue;
    switch (move_to_free_name(services.files, clip, candidate)) {
      case MoveOutcome::moved:
        return candidate;
      case MoveOutcome::taken:
        // Continues the for loop around the switch, so the next number is tried.
        continue;
      case MoveOutcome::failed:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

std::vector<std::string> track_titles(const records::Settings& settings, const json::Value& apps) {
  std::vector<std::string> titles = records::audio_track_titles(settings);
  if (!apps.is_array()) return titles;
  const json::Array& tracks = apps.as_array();
  // The first three titles stay as the settings give them, and apps[0] describes titles[3]. With 6
  // titles and 5 app lists, only lists 0 to 2 are used.
  for (std::size_t i = 0; i < tracks.size() && i + 3 < titles.size(); ++i) {
    std::string heard;
    if (tracks[i].is_array()) {
      for (const json::Value& exe : tracks[i].as_array()) {
        if (!exe.is_string()) continue;
        if (!heard.empty()) heard += " + ";
        heard += app_display_name(exe.as_string());
      }
    }
    // A list without any text, or an entry that is no list, marks its track as unused.
    titles[i + 3] = heard.empty() ? "Unused" : heard;
  }
  return titles;
}

}  // namespace

std::string game_folder_name(std::string_view game) {
  const std::string sanitized = sanitize_file_name(game_display_name(game));
  std::string_view name = records::trim_unicode_space(sanitized);
  // A name made only of dots ends up empty here and becomes "Game" below.
  while (!name.empty() && name.back() == '.')
    name.remove_suffix(1);
  name = first_characters(name, max_folder_name_characters);
  if (name.empty() || is_reserved_name(name)) return "Game";
  return std::string(name);
}

std::string file_saved_clip(FilingServices& services, std::string_view path, std::string_view game,
                            const records::Settings& settings, std::string_view mode,
                            const json::Value& apps) {
  std::string final_path(path);
  if (!game.empty() && settings.organize_by_game) {
    const fs::path folder = fs::path(settings.output_dir) / game_folder_name(game);
    // If the folder cannot be made or the clip cannot be moved, final_path keeps the path it was
    // saved under.
    if (services.files.create_folders(folder)) {
      if (auto moved = move_into_folder(services, fs::path(path), folder)) {
        final_path = moved->string();
      }
    }
  }

  ClipMeta meta;
  meta.game = std::string(game);
  if (!game.empty()) meta.game_name = game_display_name(game);
  meta.mode = std::string(mode);
  meta.tracks = track_titles(settings, apps);
  meta.saved_at = unix_seconds_now();
  services.index.store(final_path, std::move(meta));

  // Queued after the record is stored, so a scan that starts at once can already find it. The
  // callback may be unset, and then no scan is asked for.
  if (is_valorant(game) && services.queue_highlight_scan) {
    services.queue_highlight_scan(final_path);
  }
  return final_path;
}

}  // namespace quenda::library
