#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json/record.hpp"

namespace quenda::records {

// One audio track of an export: whether it is kept, its gain and title.
struct TrackChoice {
  std::uint64_t index = 0;  // the audio stream of the input, as the editor's probe numbers it
  bool keep = false;
  float gain_db = 0;
  std::string title;

  friend bool operator==(const TrackChoice&, const TrackChoice&) = default;
};

inline const auto& declaration(record::of<TrackChoice>) {
  static const auto fields = record::with_required_keys<TrackChoice>(
      "TrackChoice", record::field<record::usize>("index", &TrackChoice::index),
      record::field("keep", &TrackChoice::keep), record::field("gainDb", &TrackChoice::gain_db),
      record::field("title", &TrackChoice::title));
  return fields;
}

// The clip editor's order to cut and export a clip.
struct ExportRequest {
  std::string input;
  double start = 0;
  double end = 0;
  bool precise = false;
  std::string layout;
  std::vector<TrackChoice> tracks;
  bool overwrite = false;
  std::optional<std::string> online;  // chat size target; none for a plain export
  std::optional<std::string> name;

  friend bool operator==(const ExportRequest&, const ExportRequest&) = default;
};

// "online" and "name" may be missing, also from the end of the array form (7 to 9 values).
inline const auto& declaration(record::of<ExportRequest>) {
  using E = ExportRequest;
  static const auto fields = record::with_required_keys<E>(
      "ExportRequest", record::field("input", &E::input), record::field("start", &E::start),
      record::field("end", &E::end), record::field("precise", &E::precise),
      record::field("layout", &E::layout), record::field("tracks", &E::tracks),
      record::field("overwrite", &E::overwrite),
      record::field("online", &E::online).when_missing(std::nullopt),
      record::field("name", &E::name).when_missing(std::nullopt));
  return fields;
}

// The screen area of a screen recording, in physical pixels of the monitor.
struct StartReq {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t w = 0;
  std::int32_t h = 0;

  friend bool operator==(const StartReq&, const StartReq&) = default;
};

inline const auto& declaration(record::of<StartReq>) {
  static const auto fields = record::with_required_keys<StartReq>(
      "StartReq", record::field("x", &StartReq::x), record::field("y", &StartReq::y),
      record::field("w", &StartReq::w), record::field("h", &StartReq::h));
  return fields;
}

// The capture preferences the Screen Capture page changes; a value not given leaves its setting.
struct CapturePrefs {
  std::optional<std::string> capture_mode;
  std::optional<std::uint32_t> rec_fps;
  std::optional<std::string> rec_format;
  std::optional<bool> rec_system_audio;
  std::optional<bool> rec_mic;
  std::optional<bool> rec_cursor;
  std::optional<bool> rec_countdown;
  std::optional<std::string> rec_online;

  friend bool operator==(const CapturePrefs&, const CapturePrefs&) = default;
};

// Every key may be missing or null; the array form holds all eight values.
inline const auto& declaration(record::of<CapturePrefs>) {
  using C = CapturePrefs;
  static const auto fields = record::with_required_keys<C>(
      "CapturePrefs", record::field("captureMode", &C::capture_mode),
      record::field("recFps", &C::rec_fps), record::field("recFormat", &C::rec_format),
      record::field("recSystemAudio", &C::rec_system_audio), record::field("recMic", &C::rec_mic),
      record::field("recCursor", &C::rec_cursor), record::field("recCountdown", &C::rec_countdown),
      record::field("recOnline", &C::rec_online));
  return fields;
}

}  // namespace quenda::records
