#pragma once

// The reply-sound folder under the user's Documents and which of its files are reply sounds.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/environment.hpp"

namespace quenda::voicecmd {

// "Quenda/Reply sounds" in the Documents folder (XDG's, else $HOME/Documents, else
// "Documents" in the working folder). Not created here.
std::filesystem::path reply_sounds_dir(const std::filesystem::path& documents_folder);
std::filesystem::path documents_folder(const platform::Environment& environment);

// A name with one of the extensions mp3, wav, ogg, m4a, flac, opus, aac (any case); a name whose
// only dot is its first character has none.
bool is_reply_sound_name(std::string_view name);

// The reply sounds' names (not paths), sorted by their lower-case forms; an unreadable or
// missing folder gives none.
std::vector<std::string> list_reply_sound_files(const std::filesystem::path& folder);

// The name when the folder lists it as a reply sound; a path, "..", or any other name gives
// nothing, so that only the folder's own sounds can be read.
std::optional<std::string> listed_reply_sound(const std::filesystem::path& folder,
                                              std::string_view name);

// A regular file itself, not a link to one.
bool is_plain_file(const std::filesystem::path& path);

}  // namespace quenda::voicecmd
