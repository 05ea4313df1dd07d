#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "app/library/clip_index.hpp"
#include "app/settings/settings.hpp"
#include "common/json/value.hpp"
#include "platform/files.hpp"

namespace quenda::library {

// What filing a saved clip works with.
struct FilingServices {
  platform::Files& files;
  ClipIndex& index;
  // Hands a VALORANT clip to the highlight scan; empty while there is no scan queue.
  std::function<void(const std::string&)> queue_highlight_scan;
  // Names the clip when every numbered name is taken.
  std::uint32_t process_id = 0;
};

// The folder a game's clips are filed in, below the output folder.
std::string game_folder_name(std::string_view game);

// Files a clip the engine has just saved: with filing by game on, moves it into its game's
// folder (never over an existing file; across volumes through a hidden copy that takes its name
// only when whole), then records it in the clip index. Returns where the clip now is: the new
// path, or the given one when it stayed. Reports nothing; each failed step falls back.
// `apps`: per application track, the executables heard on it (any other value: none).
std::string file_saved_clip(FilingServices& services, std::string_view path, std::string_view game,
                            const records::Settings& settings, std::string_view mode,
                            const json::Value& apps);

}  // namespace quenda::library
