#pragma once

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/media/tools.hpp"
#include "common/json/value.hpp"

namespace quenda::media {

// The ffprobe description of one media file: {"audio", "duration", "video"}, keys sorted.
using ClipProbe = json::Value;

// Builds the probe record from ffprobe's JSON output.
ClipProbe probe_from_ffprobe(const json::Value& output);

// Every probe ever made, by cache key, kept in "probe.json" of the cache folder across runs.
// Entries are never removed: a changed file has a new key.
class ProbeCache {
 public:
  explicit ProbeCache(const MediaTools& tools) : tools_(tools) {}
  // Writes the probes no batch has written yet.
  ~ProbeCache();

  // The file's probe, or nothing when it cannot be probed (nothing is cached then). ffprobe runs
  // once per state of a file, also when listings probe it at once; the lock is not held while it
  // runs. A new probe is written to
  // "probe.json" at once.
  std::optional<ClipProbe> probe_clip(std::string_view path);

  // The same, leaving a new probe to the next save: a batch of probes writes the file once.
  std::optional<ClipProbe> probe_unsaved(std::string_view path);
  // Writes "probe.json" when it lacks probes made since it was last written.
  void save_if_changed();

 private:
  void load_once();
  // The whole cache as "probe.json"; called with the lock held.
  void save();

  const MediaTools& tools_;
  std::once_flag loaded_;
  std::mutex mutex_;
  std::unordered_map<std::string, ClipProbe> probes_;
  std::unordered_set<std::string> probing_;  // keys whose ffprobe runs now
  std::condition_variable probed_;
  bool unsaved_ = false;
};

// Probes the paths on `workers` threads, each taking the last pending path first; one result
// per path, in the paths' order. "probe.json" is written once at the end, if anything is new.
std::vector<std::optional<ClipProbe>> probe_all(ProbeCache& cache,
                                                const std::vector<std::string>& paths,
                                                int workers = 4);

}  // namespace quenda::media
