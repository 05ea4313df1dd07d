/*
 * Ties the members of Event, ClipMeta and ClipEntry to their JSON keys and hands out one codec for
 * each type. Callers pick a type through the record::of tag, an argument that only selects the
 * overload. Event and ClipEntry are declared with required keys, ClipMeta with defaults.
 */
#include "app/settings/clip_records.hpp"

namespace quenda::records {

// The declaration is a function-local static: it is built once, on the first call, and the
// returned reference stays valid afterwards.
static const auto& declaration(record::of<Event>) {
  static const auto declared = record::with_required_keys<Event>(
      "Event", record::field("t", &Event::t), record::field("kind", &Event::kind),
      record::field("label", &Event::label));
  return declared;
}

const record::Codec<Event>& record_codec(record::of<Event>) {
  return record::compiled<Event>;
}

static const auto& declaration(record::of<ClipMeta>) {
  using C = ClipMeta;
  // The key strings are separate from the member names, so renaming game_name leaves "gameName" as
  // it is.
  static const auto fields = record::with_defaults<C>(
      "ClipMeta", record::field("game", &C::game), record::field("gameName", &C::game_name),
      record::field("mode", &C::mode), record::field("tracks", &C::tracks),
      record::field("savedAt", &C::saved_at), record::field("cutFrom", &C::cut_from),
      record::field("cutRange", &C::cut_range), record::field("cuts", &C::cuts),
      record::field("trimmed", &C::trimmed), record::field("events", &C::events),
      record::field("scanned", &C::scanned), record::field("scanVersion", &C::scan_version));
  return fields;
}

const record::Codec<ClipMeta>& record_codec(record::of<ClipMeta>) {
  return record::compiled<ClipMeta>;
}

static const auto& declaration(record::of<ClipEntry>) {
  using C = ClipEntry;
  // "cutRanges" holds a start and end pair for each cut, unlike the flat list of numbers under
  // "cutRange" in ClipMeta.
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

const record::Codec<ClipEntry>& record_codec(record::of<ClipEntry>) {
  return record::compiled<ClipEntry>;
}

}  // namespace quenda::records
