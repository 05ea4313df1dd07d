/*
 * Ties Config to its JSON form through a single table of keys and members. Config::deserialize
 * reads by that table and request_config writes by it, then filters the result, so a key is
 * spelled for both directions in one place.
 */
#include "engine-types/config.hpp"

#include <vector>

namespace quenda::engine {

// The order is part of the format: a config in array form fills the members in this order, so
// moving an entry changes what existing arrays mean. The table is built on the first call and
// shared afterwards. "monitorIndex" is marked usize, the type name that refusals of it then show.
inline const auto& declaration(record::of<Config>) {
  static const auto fields = record::with_defaults<Config>(
      "Config", record::field("mode", &Config::mode), record::field("replay", &Config::replay),
      record::field("bufferSeconds", &Config::buffer_seconds),
      record::field("maxSizeMb", &Config::max_size_mb),
      record::field("captureSource", &Config::capture_source),
      record::field<record::usize>("monitorIndex", &Config::monitor_index),
      record::field("codec", &Config::codec), record::field("bitrateMbps", &Config::bitrate_mbps),
      record::field("fps", &Config::fps), record::field("resolution", &Config::resolution),
      record::field("audioTracks", &Config::audio_tracks),
      record::field("systemAudio", &Config::system_audio),
      record::field("systemVolume", &Config::system_volume),
      record::field("systemDevice", &Config::system_device), record::field("mic", &Config::mic),
      record::field("micVolume", &Config::mic_volume),
      record::field("micBoostDb", &Config::mic_boost_db),
      record::field("micDevice", &Config::mic_device),
      record::field("audioCodec", &Config::audio_codec),
      record::field("audioBitrate", &Config::audio_bitrate),
      record::field("outputDir", &Config::output_dir));
  return fields;
}

const record::Codec<Config>& record_codec(record::of<Config>) {
  return record::compiled<Config>;
}

Result<Config> Config::deserialize(const json::Value& value) {
  return record::read_value<Config>(value);
}

json::Value request_config(const Config& config) {
  const json::Value written = record::to_value(config);
  std::vector<json::Member> sent;
  // Members are sent under their keys, so leaving one out does not shift the others as it would in
  // an array: 21 are written and 20 sent.
  for (const json::Member& member : written.as_object()) {
    if (member.key != "mode") sent.push_back(member);
  }
  return json::Object(std::move(sent));
}

}  // namespace quenda::engine
