#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json/record.hpp"
#include "common/json/value.hpp"

namespace quenda::records {

// A highlight marker of a clip.
struct Event {
  double t = 0;  // seconds from the start of the clip
  std::string kind;
  std::string label;
  friend bool operator==(const Event&, const Event&) = default;
};

const record::Codec<Event>& record_codec(record::of<Event>);

// What the clip index knows of one saved clip beyond its file.
struct ClipMeta {
  std::string game;
  std::string game_name;
  std::string mode;
  std::vector<std::string> tracks;
  std::uint64_t saved_at = 0;  // seconds since 1970-01-01 UTC
  std::string cut_from;
  std::vector<double> cut_range;
  std::vector<std::string> cuts;
  bool trimmed = false;
  std::vector<Event> events;
  bool scanned = false;
  std::uint32_t scan_version = 0;

  friend bool operator==(const ClipMeta&, const ClipMeta&) = default;
};

const record::Codec<ClipMeta>& record_codec(record::of<ClipMeta>);

// One clip of the clip list sent to the UI.
struct ClipEntry {
  std::string path;
  std::string name;
  std::string collection;
  std::string mode;
  std::uint64_t size = 0;
  std::uint64_t modified = 0;  // seconds since 1970-01-01 UTC
  std::string game_name;
  std::vector<std::string> tracks;
  std::optional<json::Value> probe;
  bool is_cut = false;
  std::string cut_from;
  std::vector<std::string> cuts;
  std::vector<std::array<double, 2>> cut_ranges;  // start and end of each cut
  bool trimmed = false;
  std::vector<Event> events;
  bool scanned = false;
  bool stale = false;
  bool valorant = false;

  friend bool operator==(const ClipEntry&, const ClipEntry&) = default;
};

const record::Codec<ClipEntry>& record_codec(record::of<ClipEntry>);

}  // namespace quenda::records
