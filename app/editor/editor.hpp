#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/editor/cache_locks.hpp"
#include "app/editor/runner.hpp"
#include "app/library/clip_index.hpp"
#include "app/media/probe.hpp"
#include "app/media/tools.hpp"
#include "common/json/value.hpp"

namespace quenda::editor {

// The media services of the clip editor and the export, made once per process and shared by
// every command and thread.
struct Editor {
  Editor(media::MediaTools& tools, media::ProbeCache& probes, library::ClipIndex& index,
         std::uint32_t process_id)
      : tools(tools), probes(probes), index(index), process_id(process_id), runner(tools) {}

  media::MediaTools& tools;
  media::ProbeCache& probes;
  library::ClipIndex& index;
  const std::uint32_t process_id;
  CacheLocks locks;
  ExportRunner runner;
  // The rung of the online encoder ladder that last worked; never moves back.
  std::mutex online_encoder_mutex;
  std::size_t online_encoder_index = 0;
  // The wall-clock time that names unnamed exports (as local time).
  std::function<std::time_t()> now = [] { return std::time(nullptr); };
  // Numbers the temporary files of this process's exports.
  std::atomic<std::uint64_t> export_counter = 0;
  // The engine's cached capabilities; null while none are known.
  std::function<json::Value()> caps = [] { return json::Value(); };

  std::filesystem::path cache_file(const std::string& name) const {
    return tools.cache_dir() / name;
  }
};

// A cached file holding a JSON array of numbers; nothing when it cannot be read or parsed.
std::optional<std::vector<double>> read_cached_numbers(Editor& editor,
                                                       const std::filesystem::path& file);

// Seconds with exactly three decimals, whatever the locale ("12.500").
std::string seconds_text(double seconds);
// A gain in decibels with exactly two decimals ("-3.50").
std::string gain_text(double decibels);
// The shortest decimal form that reads back as the same double ("30", "29.97").
std::string shortest_text(double value);
// A path as reply text, invalid UTF-8 replaced.
std::string path_text(const std::filesystem::path& path);
// The file name's extension after its last "." (none when that dot starts the name), lower-cased.
std::string lower_extension(const std::filesystem::path& path);
// The path with its extension replaced by "tmp." and the old extension ("a.jpg" -> "a.tmp.jpg").
std::filesystem::path work_file_for(const std::filesystem::path& final_file);

}  // namespace quenda::editor
