/*
 * Turns the video files below the output folder into the entries the pages show, and guards the
 * actions that touch those files. Listing runs in a fixed order: walk, name maps, sort, limit,
 * probe, build. The maps are made from every walked file before the limit applies, so a listed
 * clip can still be tied to a source or cut that the limit left out. Deleting passes through the
 * same path check that tells library clips from other files, and the index forgets a clip only
 * after the trash has taken it.
 */
#include "app/library/clip_list.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>

#include "app/library/names.hpp"
#include "common/json/utf8.hpp"
#include "common/log.hpp"
#include "common/text_case.hpp"

namespace quenda::library {

namespace fs = std::filesystem;

namespace {

// The root is depth 0 and a folder at depth 4 is still read: root/a/b/c/d/x.mp4 is found,
// root/a/b/c/d/e/x.mp4 is not.
constexpr unsigned max_walk_depth = 4;
constexpr char separator = static_cast<char>(fs::path::preferred_separator);

// A file that passed the walk's checks: its size is above 0 and its time is not before 1970.
struct ClipFile {
  fs::path path;
  std::uint64_t size = 0;
  std::uint64_t modified = 0;  // Unix seconds
};

bool is_clip_extension(std::string_view name) {
  const std::string extension = lower_case(split_file_name(name).extension);
  return extension == "mp4" || extension == "mkv" || extension == "mov" || extension == "webm";
}

// Temporary files of the exporter and the editor, and hidden files, are never clips.
bool is_skipped_name(std::string_view name) {
  const std::string lower = lower_case(name);
  return lower.starts_with('.') || lower.find(".tmp") != std::string::npos;
}

// Rounds down rather than towards zero, so half a second before 1970 becomes -1 and is refused
// instead of passing as 0.
std::optional<std::uint64_t> unix_seconds(std::chrono::system_clock::time_point time) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count();
  if (seconds < 0) return std::nullopt;
  return static_cast<std::uint64_t>(seconds);
}

// The path with each byte that is no UTF-8 written as \xHH, so that a log line names the file.
std::string printable_path(std::string_view path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  auto* at = reinterpret_cast<const unsigned char*>(path.data());
  auto* end = at + path.size();
  while (at < end) {
    std::size_t subpart;
    const std::size_t length = json::utf8_sequence(at, end, subpart);
    if (length > 0) {
      out.append(reinterpret_cast<const char*>(at), length);
      at += length;
      continue;
    }
    // The only step forward over invalid bytes, so the loop ends only because subpart is at least
    // 1 here. A lone byte 0xE9 is written as \xE9: 0xE9 >> 4 is 14, "E", and the low half is 9.
    for (std::size_t i = 0; i < subpart; ++i, ++at) {
      out += "\\x";
      out += hex[*at >> 4];
      out += hex[*at & 0xF];
    }
  }
  return out;
}

struct NamedEntry {
  std::string name;
  fs::directory_entry entry;
};

// Entries in name order, so the walk is the same on every run.
void walk_clip_files(platform::Files& files, const fs::path& folder, unsigned depth,
                     std::vector<ClipFile>& out) {
  std::error_code failed;
  std::vector<NamedEntry> entries;
  // A folder that cannot be opened gives no entries; an error partway ends the reading but keeps
  // the entries gathered so far.
  for (fs::directory_iterator it(folder, failed), end; !failed && it != end; it.increment(failed)) {
    entries.push_back({it->path().filename().native(), *it});
  }
  // By the names taken once: a path comparison builds paths of both sides each time.
  std::sort(entries.begin(), entries.end(),
            [](const NamedEntry& a, const NamedEntry& b) { return a.name < b.name; });
  for (const auto& [name, entry] : entries) {
    std::error_code unreadable;
    // Tested first because is_directory and is_regular_file follow links: a linked folder could
    // lead the walk out of the root or round in a circle.
    if (entry.is_symlink(unreadable) || unreadable) continue;
    if (entry.is_directory(unreadable)) {
      if (depth < max_walk_depth) walk_clip_files(files, entry.path(), depth + 1, out);
      continue;
    }
    if (!entry.is_regular_file(unreadable)) continue;
    if (is_skipped_name(name) || !is_clip_extension(name)) continue;
    // The pages know paths as JSON text, which holds only UTF-8: such a path could not reach
    // the file again.
    if (!json::is_valid_utf8(entry.path().native())) {
      log::warning("The clip " + printable_path(entry.path().native()) +
                   " is left out of the clip list: its path is not UTF-8 text");
      continue;
    }
    // Size and time from one look at the file.
    auto info = files.info(entry.path());
    // The file may have vanished since the folder was read, so missing facts drop it quietly, as
    // does an empty file.
    if (!info || info->size_bytes == 0) continue;
    if (auto seconds = unix_seconds(info->modified)) {
      out.push_back({entry.path(), info->size_bytes, *seconds});
    }
  }
}

std::string lower_stem(const fs::path& path) {
  return lower_case(split_file_name(path.filename().string()).stem);
}

// What the names of every walked file tell: which file a stem names, and the cuts of a stem.
struct NameMaps {
  // Keys are lower-cased stems in both maps, so lookups must use lower-cased text too.
  std::unordered_map<std::string, std::string> source_by_stem;
  std::unordered_map<std::string, std::vector<std::string>> cuts_by_source;
};

NameMaps map_names(const std::vector<ClipFile>& files) {
  NameMaps maps;
  for (const ClipFile& file : files) {
    const std::string stem = lower_stem(file.path);
    // When files share a stem, the later one in walk order wins: with a/Clip.mp4 and b/clip.mkv,
    // "clip" names the one in b.
    maps.source_by_stem.insert_or_assign(stem, file.path.string());
    if (auto source = cut_source_stem(stem)) {
      maps.cuts_by_source[*source].push_back(file.path.string());
    }
  }
  return maps;
}

// The components of `path` below `root`; nothing when it does not lie below it.
std::optional<std::vector<std::string>> components_below(const fs::path& root,
                                                         const fs::path& path) {
  auto root_part = root.begin();
  auto path_part = path.begin();
  // Compares whole components, so "/clips2" does not count as below "/clips". It works on the
  // paths as written: neither links nor ".." are resolved here.
  for (; root_part != root.end(); ++root_part, ++path_part) {
    if (root_part->empty()) continue;  // a trailing separator
    if (path_part == path.end() || *path_part != *root_part) return std::nullopt;
  }
  std::vector<std::string> below;
  for (; path_part != path.end(); ++path_part) {
    if (!path_part->empty()) below.push_back(path_part->string());
  }
  return below;
}

// Joins the folders between the root and the clip, without a leading "Cut", so a cut shares the
// collection of its source: root/Game/a.mp4 and root/Cut/Game/b.mp4 both give "Game". A clip
// directly in the root gives an empty text.
std::string collection_of(const fs::path& root, const fs::path& clip) {
  auto folders = components_below(root, clip.parent_path()).value_or(std::vector<std::string>{});
  if (!folders.empty() && folders.front() == "Cut") folders.erase(folders.begin());
  std::string collection;
  for (const auto& folder : folders) {
    if (!collection.empty()) collection += '\\';
    collection += folder;
  }
  return collection;
}

// Lets callers add exactly one separator. The root "/" becomes empty, and a prefix test with the
// separator added still works.
std::string without_trailing_separators(std::string key) {
  while (!key.empty() && key.back() == separator)
    key.pop_back();
  return key;
}

ClipEntry build_clip_entry(ClipFiles& clips, const ClipFile& file,
                           std::optional<media::ClipProbe> probe, const NameMaps& maps,
                           const fs::path& root) {
  ClipEntry entry;
  entry.path = file.path.string();
  const std::string file_name = file.path.filename().string();
  entry.name = std::string(split_file_name(file_name).stem);
  entry.collection = collection_of(root, file.path);
  entry.size = file.size;
  entry.modified = file.modified;
  entry.probe = std::move(probe);
  const std::string stem = lower_case(entry.name);
  const auto meta = clips.index.clip_meta(entry.path);

  // A recorded source outranks anything the name suggests. When that source is gone the clip still
  // counts as a cut, only without a link to it.
  if (meta && !meta->cut_from.empty()) {
    entry.is_cut = true;
    if (clips.files.exists(meta->cut_from)) entry.cut_from = meta->cut_from;
  } else {
    // The separator after "Cut" keeps a sibling folder such as "Cutscenes" from matching the
    // prefix.
    const std::string cut_folder =
        without_trailing_separators(clip_key(root.string())) + separator + "Cut" + separator;
    const auto source = cut_source_stem(entry.name);
    entry.is_cut = clip_key(entry.path).starts_with(cut_folder) || source.has_value();
    if (source) {
      if (auto found = maps.source_by_stem.find(*source); found != maps.source_by_stem.end()) {
        entry.cut_from = found->second;
      }
    }
  }

  // Recorded cuts come first, then those found by name. Comparing keys rather than texts keeps a
  // cut known both ways from being listed twice.
  if (meta) entry.cuts = meta->cuts;
  if (auto found = maps.cuts_by_source.find(stem); found != maps.cuts_by_source.end()) {
    for (const std::string& cut : found->second) {
      const bool listed = std::any_of(entry.cuts.begin(), entry.cuts.end(), [&](const auto& known) {
        return clip_key(known) == clip_key(cut);
      });
      if (!listed) entry.cuts.push_back(cut);
    }
  }
  for (const std::string& cut : entry.cuts) {
    auto cut_meta = clips.index.clip_meta(cut);
    // Cuts without a two-value range are passed over, so cut_ranges can be shorter than cuts and
    // the two do not match by position.
    if (cut_meta && cut_meta->cut_range.size() == 2) {
      entry.cut_ranges.push_back({cut_meta->cut_range[0], cut_meta->cut_range[1]});
    }
  }

  entry.mode = meta && !meta->mode.empty() ? meta->mode : clip_mode_from_name(entry.name);
  entry.game_name = meta && !meta->game_name.empty() ? meta->game_name : entry.collection;
  if (meta) {
    entry.tracks = meta->tracks;
    entry.trimmed = meta->trimmed;
    entry.events = meta->events;
    // Results of a scan version below 3 count as stale, not as scanned: version 2 gives scanned
    // false and stale true. A clip never scanned has both false.
    entry.scanned = meta->scanned && meta->scan_version >= 3;
    entry.stale = meta->scanned && meta->scan_version < 3;
  }
  // Must follow the choice of game_name, since a clip without a recorded game is judged by its
  // collection.
  entry.valorant = is_valorant(entry.game_name);
  return entry;
}

// The real path: links and ".." resolved as far as the path exists, the rest taken as written.
fs::path resolved(const fs::path& path) {
  std::error_code failed;
  fs::path real = fs::weakly_canonical(fs::absolute(path, failed), failed);
  // The fallback tidies ".." by text alone, without following links.
  return failed ? fs::absolute(path).lexically_normal() : real;
}

// The file the path names, a link itself rather than what it points to: its folder resolved, its
// own name kept.
fs::path file_itself(const fs::path& path) {
  // Made absolute first because a bare "a.mp4" has no parent folder to resolve. Resolving the
  // whole path instead would swap a link for its target, and a deletion would then take the
  // target.
  return resolved(fs::absolute(path).parent_path()) / path.filename();
}

}  // namespace

std::vector<ClipEntry> collect_clips(ClipFiles& clips, const fs::path& root, std::uint64_t limit) {
  std::vector<ClipFile> files;
  walk_clip_files(clips.files, root, 0, files);
  const NameMaps maps = map_names(files);
  // Stable, so clips of the same second keep their walk order and the list does not shuffle
  // between runs.
  std::stable_sort(files.begin(), files.end(),
                   [](const ClipFile& a, const ClipFile& b) { return a.modified > b.modified; });
  // Applied before probing, so no probe is spent on a clip that will not be listed.
  if (files.size() > limit) files.resize(static_cast<std::size_t>(limit));

  std::vector<std::string> paths;
  paths.reserve(files.size());
  for (const ClipFile& file : files)
    paths.push_back(file.path.string());
  auto probes = media::probe_all(clips.probes, paths);

  std::vector<ClipEntry> entries;
  entries.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    // Probes are matched to files by position, which relies on probe_all giving one result per
    // path in the order asked.
    entries.push_back(build_clip_entry(clips, files[i], std::move(probes[i]), maps, root));
  }
  return entries;
}

bool is_library_clip(const fs::path& root, const fs::path& path) {
  if (platform::holds_nul(path) || !is_clip_extension(path.filename().string())) return false;
  const std::string folder = without_trailing_separators(clip_key(resolved(root).string()));
  const std::string clip = clip_key(file_itself(path).string());
  // The size test runs first, so the index is in range and a name follows the separator. With the
  // folder "/v/clips", 8 bytes long, "/v/clips/a.mp4" has "/" at index 8 and passes, while
  // "/v/clips2/a.mp4" has "2" there and fails.
  return clip.size() > folder.size() + 1 && clip.starts_with(folder) &&
         clip[folder.size()] == separator;
}

fs::path cut_folder_for(const fs::path& root, const fs::path& source) {
  const fs::path cut = root / "Cut";
  const auto relative = components_below(root, source.parent_path());
  // Handled before the general case, which would put "Cut" in front again: a cut in root/Cut/Game
  // stays in root/Cut/Game, not root/Cut/Cut/Game.
  if (relative && !relative->empty() && relative->front() == "Cut") {
    fs::path folder = cut;
    for (auto part = relative->begin() + 1; part != relative->end(); ++part)
      folder /= *part;
    return folder;
  }
  if (!is_library_clip(root, source)) {
    return source.has_parent_path() ? source.parent_path() : cut;
  }
  fs::path folder = cut;
  // A clip can lie in the library only once links are resolved; its written path then gives no
  // components and the cut goes into "Cut" itself.
  for (const auto& part : relative.value_or(std::vector<std::string>{}))
    folder /= part;
  return folder;
}

Result<void> move_to_recycle_bin(ClipFiles& clips, const fs::path& root, std::string_view path) {
  if (!is_library_clip(root, fs::path(path))) {
    return Error(std::string(outside_replay_folder));
  }
  // The path checked is the one thrown away: a link goes, what it points to stays.
  if (auto trashed = clips.trash.move_to_trash(file_itself(fs::path(path))); !trashed) {
    return Error(trashed.error().text());
  }
  // Reached only after the trash took the file, so a failed deletion keeps the clip's record.
  clips.index.remove(path);
  return {};
}

json::Value disk_info(ClipFiles& clips, const fs::path& folder) {
  fs::path measured = folder;
  // Climbs until something exists. The parent of a root is the root itself, so the last test is
  // what ends the loop there.
  while (!clips.files.exists(measured) && measured.has_parent_path() &&
         measured.parent_path() != measured) {
    measured = measured.parent_path();
  }
  const auto space = clips.volumes.space(measured);
  std::string drive;
  if (measured.has_root_path()) {
    drive = measured.root_path().string();
  } else if (!measured.empty()) {
    // A relative path has no root, so its first component stands in for the drive.
    drive = measured.begin()->string();
  }
  return json::Object{
      {"drive", drive},
      {"free", space ? space->free_bytes : 0},
      {"total", space ? space->total_bytes : 0},
  };
}

}  // namespace quenda::library
