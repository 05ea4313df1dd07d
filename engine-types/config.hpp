#pragma once

#include <cstdint>
#include <string>

#include "common/error.hpp"
#include "common/json/record.hpp"
#include "common/json/value.hpp"

namespace quenda::engine {

// How the main program asks the engine to capture: the "config" of "probe", "start" and
// "configure". Every key has a default; texts that select a behaviour are compared exactly
// where they are used, and any other text acts as the fallback there.
struct Config {
  std::string mode = "replay";  // carried, consulted by nothing
  bool replay = true;
  uint32_t buffer_seconds = 300;
  uint32_t max_size_mb = 0;
  std::string capture_source = "desktop";
  uint64_t monitor_index = 0;
  std::string codec = "h264";
  uint32_t bitrate_mbps = 0;
  uint32_t fps = 60;
  std::string resolution = "source";
  std::string audio_tracks = "separate";
  bool system_audio = true;
  uint32_t system_volume = 100;
  std::string system_device;
  bool mic = false;
  uint32_t mic_volume = 100;
  uint32_t mic_boost_db = 0;
  std::string mic_device;
  std::string audio_codec = "aac";
  uint32_t audio_bitrate = 192;
  std::string output_dir;

  friend bool operator==(const Config&, const Config&) = default;

  // Reads the record from a request's "config" value, in object or array form.
  static Result<Config> deserialize(const json::Value& value);
};

const record::Codec<Config>& record_codec(record::of<Config>);

// The "config" value the main program sends: every member but "mode", which the engine then
// takes at its default.
json::Value request_config(const Config& config);

}  // namespace quenda::engine
