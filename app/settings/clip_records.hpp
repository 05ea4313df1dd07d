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

inline const auto& declaration(record::of<Event>) {
  static const auto declared = record::with_required_keys<Event>(
      "Event", record::field("t", &Event::t), record::field("kind", &Event::kind),
      record::field("label", &Event::label));
  return declared;
}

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

inline const auto& declaration(record::of<ClipMeta>) {
  using C = ClipMeta;
  static const auto fields = record::with_defaults<C>(
      "ClipMeta", record::field("game", &C::game), record::field("gameName", &C::game_name),
      record::field("mode", &C::mode), record::field("tracks", &C::tracks),
      record::field("savedAt", &C::saved_at), record::field("cutFrom", &C::cut_from),
      record::field("cutRange", &C::cut_range), record::field("cuts", &C::cuts),
      record::field("trimmed", &C::trimmed), record::field("events", &C::events),
      record::field("scanned", &C::scanned), record::field("scanVersion", &C::scan_version));
  return fields;
}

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

inline const auto& declaration(record::of<ClipEntry>) {
  using C = ClipEntry;
  static const auto fields = record::with_required_keys<C>(
      "ClipEntry", record::field("path", &C::path), record::field("name", &C::name),
      record::field("collection", &C::collection), record::field("mode", &C::mode),
      record::field("size", &C::size), record::field("modified", &C::modified),
      record::field("gameName", &C::game_name), record::field("tracks", &C::tracks),
      record::field("probe", &C::probe), record::field("isCut", &C::is_cut),
      record::field("cutFrom", &C::cut_from), record::field("cuts", &C::cuts),
      record::field("cutRanges", &C::cut_ranges), record::field("trimmed", &C::trimmed),
      record::field("events", &C::events), record::field("scanned", &C::scanned),
      record::field("stale", &C::stale), record::field("valorant", &C::valorant));
  return fields;
}

}  // namespace quenda::records
