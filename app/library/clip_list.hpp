#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/library/clip_index.hpp"
#include "app/media/probe.hpp"
#include "app/settings/clip_records.hpp"
#include "common/error.hpp"
#include "common/json/value.hpp"
#include "platform/file_manager.hpp"
#include "platform/files.hpp"
#include "platform/trash.hpp"
#include "platform/volume_space.hpp"

namespace quenda::library {

using records::ClipEntry;

// What the clip list and the actions on clip files work with.
struct ClipFiles {
  platform::Files& files;
  ClipIndex& index;
  media::ProbeCache& probes;
  platform::Trash& trash;
  platform::FileManager& file_manager;
  platform::Volumes& volumes;
};

// The clips below the output folder (its game folders and "Cut" included, 4 levels deep, links
// not followed), newest first, at most `limit`, each probed and told with its index facts.
std::vector<ClipEntry> collect_clips(ClipFiles& clips, const std::filesystem::path& root,
                                     std::uint64_t limit);

// Whether the path names a clip file inside the output folder, once both are resolved to their
// real paths (".." and the links of its folders included), so that no path leads out of it. The
// file's own name is kept: a link named as a clip is the link itself. A path holding a NUL byte
// names no file.
bool is_library_clip(const std::filesystem::path& root, const std::filesystem::path& path);

// The folder that receives the cuts of a clip: "Cut" below the output folder, at the clip's
// relative folder; a cut of a cut goes beside it; a clip from elsewhere keeps its own folder.
std::filesystem::path cut_folder_for(const std::filesystem::path& root,
                                     const std::filesystem::path& source);

// The refusal of a path that is no clip of the output folder.
inline constexpr std::string_view outside_replay_folder = "That file is outside the replay folder";

// Moves one clip of the output folder to the trash and drops its index record.
Result<void> move_to_recycle_bin(ClipFiles& clips, const std::filesystem::path& root,
                                 std::string_view path);

// {"free", "total", "drive"} of the volume of the folder (or its nearest existing ancestor);
// 0 and 0 when the volume cannot be told.
json::Value disk_info(ClipFiles& clips, const std::filesystem::path& folder);

}  // namespace quenda::library
