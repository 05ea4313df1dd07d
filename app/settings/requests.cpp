/*
 * Declares how the requests and choices sent to the app are read from JSON. Each declaration ties
 * key names to members, and the order of the fields is also the order of the values in the array
 * form, so moving a field changes what such an array means. Values are not checked for range or
 * sense here.
 */
#include "app/settings/requests.hpp"

namespace quenda::records {

static const auto& declaration(record::of<TrackChoice>) {
  static const auto fields = record::with_required_keys<TrackChoice>(
      "TrackChoice", record::field<record::usize>("index", &TrackChoice::index),
      record::field("keep", &TrackChoice::keep), record::field("gainDb", &TrackChoice::gain_db),
      record::field("title", &TrackChoice::title));
  return fields;
}

const record::Codec<TrackChoice>& record_codec(record::of<TrackChoice>) {
  return record::compiled<TrackChoice>;
}

static const auto& declaration(record::of<ExportRequest>) {
  using E = ExportRequest;
  // "online" and "name" have to stay last: with `when_missing` an array may stop after its seventh
  // value, and only trailing values can be left out that way.
  static const auto fields = record::with_required_keys<E>(
      "ExportRequest", record::field("input", &E::input), record::field("start", &E::start),
      record::field("end", &E::end), record::field("precise", &E::precise),
      record::field("layout", &E::layout), record::field("tracks", &E::tracks),
      record::field("overwrite", &E::overwrite),
      record::field("online", &E::online).when_missing(std::nullopt),
      record::field("name", &E::name).when_missing(std::nullopt));
  return fields;
}

const record::Codec<ExportRequest>& record_codec(record::of<ExportRequest>) {
  return record::compiled<ExportRequest>;
}

static const auto& declaration(record::of<StartReq>) {
  // All four keys are required, since the zero initialisers would otherwise quietly turn a missing
  // side into an empty area.
  static const auto fields = record::with_required_keys<StartReq>(
      "StartReq", record::field("x", &StartReq::x), record::field("y", &StartReq::y),
      record::field("w", &StartReq::w), record::field("h", &StartReq::h));
  return fields;
}

const record::Codec<StartReq>& record_codec(record::of<StartReq>) {
  return record::compiled<StartReq>;
}

static const auto& declaration(record::of<CapturePrefs>) {
  using C = CapturePrefs;
  // The members are optionals, so a value not given stays apart from a real one: "recMic" as false
  // switches the microphone off, as null it changes nothing. No field has `when_missing`, so the
  // array form cannot be shortened.
  static const auto fields = record::with_required_keys<C>(
      "CapturePrefs", record::field("captureMode", &C::capture_mode),
      record::field("recFps", &C::rec_fps), record::field("recFormat", &C::rec_format),
      record::field("recSystemAudio", &C::rec_system_audio), record::field("recMic", &C::rec_mic),
      record::field("recCursor", &C::rec_cursor), record::field("recCountdown", &C::rec_countdown),
      record::field("recOnline", &C::rec_online));
  return fields;
}

const record::Codec<CapturePrefs>& record_codec(record::of<CapturePrefs>) {
  return record::compiled<CapturePrefs>;
}

}  // namespace quenda::records
