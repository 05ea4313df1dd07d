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

const record::Codec<TrackChoice>& record_codec(record::of<TrackChoice>);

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
const record::Codec<ExportRequest>& record_codec(record::of<ExportRequest>);

// The screen area of a screen recording, in physical pixels of the monitor.
struct StartReq {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t w = 0;
  std::int32_t h = 0;

  friend bool operator==(const StartReq&, const StartReq&) = default;
};

const record::Codec<StartReq>& record_codec(record::of<StartReq>);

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
const record::Codec<CapturePrefs>& record_codec(record::of<CapturePrefs>);

}  // namespace quenda::records
