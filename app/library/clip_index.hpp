#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/settings/clip_records.hpp"
#include "platform/files.hpp"

namespace quenda::library {

using records::ClipMeta;

// The text that names a clip in the index and compares clip paths: the platform's own file
// identity of a path text (on Linux the path as it is, case-sensitive, with "/").
std::string clip_key(std::string_view path);

// The stem of the clip a cut was made from, told by the tag the exporter put in the cut's name
// (the last "_trimmed_", "_discord_" or "_messenger_"), lower-cased; nothing without a tag.
std::optional<std::string> cut_source_stem(std::string_view stem);

// "recording", "replay" or "unknown", by the name the engine gave the clip's file.
std::string clip_mode_from_name(std::string_view stem);

// Seconds since 1970, 0 before.
std::uint64_t unix_seconds_now();

// The library's memory of each clip beyond its file: one ClipMeta per clip key, loaded from
// "clips.json" on first use and written back whole after every change. Every operation holds the
// one lock for its whole run, save included, so each written file is a consistent snapshot.
class ClipIndex {
 public:
  // `clips_json`: the data folder's "clips.json". `now` gives the Unix seconds of savedAt.
  ClipIndex(platform::Files& files, std::filesystem::path clips_json,
            std::function<std::uint64_t()> now = unix_seconds_now);

  const std::filesystem::path& clips_json_path() const { return clips_json_; }

  std::optional<ClipMeta> clip_meta(std::string_view path);
  // Stores the record of the clip, replacing any earlier one.
  void store(std::string_view path, ClipMeta meta);
  // Changes the clip's record in place, starting from the default record when it has none.
  void update(std::string_view path, const std::function<void(ClipMeta&)>& change);
  // Drops the clip's record (if any).
  void remove(std::string_view path);

  // Records that `output` was exported from [start, end] seconds of `source`.
  void record_cut(std::string_view source, std::string_view output, std::vector<std::string> tracks,
                  double start, double end);
  // Drops the records of files below `folder` that are gone; saves only when one was dropped.
  void prune(std::string_view folder);

 private:
  void load_once();
  void save();
  bool move_unreadable_aside();

  platform::Files& files_;
  const std::filesystem::path clips_json_;
  const std::function<std::uint64_t()> now_;
  std::once_flag loaded_;
  std::mutex mutex_;
  std::unordered_map<std::string, ClipMeta> clips_;
  // "clips.json" exists but could not be read: it is moved aside before it would be replaced.
  bool unreadable_on_disk_ = false;
};

}  // namespace quenda::library
