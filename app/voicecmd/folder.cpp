/*
 * Finds the reply-sound folder and decides which names in it count as sounds. The listing filters
 * the directory's entries by extension, and a lookup accepts a name only if a fresh listing
 * contains it. Nothing is cached, so each call sees the folder as it is then. File system errors
 * become empty or false answers and are not reported.
 */
#include "app/voicecmd/folder.hpp"

#include <algorithm>
#include <array>
#include <system_error>

#include "common/json/utf8.hpp"
#include "common/text_case.hpp"

namespace quenda::voicecmd {

namespace fs = std::filesystem;

fs::path reply_sounds_dir(const fs::path& documents) {
  return documents / "Quenda" / "Reply sounds";
}

fs::path documents_folder(const platform::Environment& environment) {
  if (auto documents = environment.folder(platform::KnownFolder::documents)) return *documents;
  if (auto home = environment.folder(platform::KnownFolder::profile)) return *home / "Documents";
  return "Documents";
}

bool is_reply_sound_name(std::string_view name) {
  // The last dot decides: "a.b.MP3" has the extension "mp3", while "song." has an empty one, which
  // is not in the table.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  static constexpr std::array<std::string_view, 7> kExtensions = {"mp3",  "wav",  "ogg", "m4a",
                                                                  "flac", "opus", "aac"};
  const std::string extension = lower_case(name.substr(dot + 1));
  return std::find(kExtensions.begin(), kExtensions.end(), extension) != kExtensions.end();
}

std::vector<std::string> list_reply_sound_files(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code failed;
  fs::directory_iterator entries(folder, failed);
  // The error_code forms don't throw; a failed open or step sets `failed` and ends the loop.
  for (; !failed && entries != fs::directory_iterator(); entries.increment(failed)) {
    std::string name = json::sanitize_utf8(entries->path().filename().string());
    if (is_reply_sound_name(name)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return lower_case(a) < lower_case(b);
  });
  return names;
}

std::optional<std::string> listed_reply_sound(const fs::path& folder, std::string_view name) {
  const auto names = list_reply_sound_files(folder);
  const auto found = std::find(names.begin(), names.end(), name);
  if (found == names.end()) return std::nullopt;
  return *found;
}

bool is_plain_file(const fs::path& path) {
  std::error_code failed;
  // symlink_status looks at the link itself, and a missing path or an error gives a type that
  // isn't regular, so the answer is false.
  return fs::is_regular_file(fs::symlink_status(path, failed));
}

}  // namespace quenda::voicecmd
