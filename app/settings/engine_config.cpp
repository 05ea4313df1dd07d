/*
 * Copies the capture settings member by member into the engine's own configuration type, which
 * then becomes the JSON value. Nothing is checked or bounded on the way, so the settings should
 * have been sanitised before.
 */
#include "app/settings/engine_config.hpp"

#include "engine-types/config.hpp"

namespace quenda::records {

json::Value engine_config(const Settings& s) {
  engine::Config config;
  config.replay = s.replay_enabled;
  config.buffer_seconds = s.buffer_seconds;
  config.max_size_mb = s.max_size_mb;
  config.capture_source = s.capture_source;
  config.monitor_index = s.monitor_index;
  config.codec = s.codec;
  config.bitrate_mbps = s.bitrate_mbps;
  config.fps = s.fps;
  config.resolution = s.resolution;
  config.audio_tracks = s.audio_tracks;
  config.system_audio = s.system_audio;
  config.system_volume = s.system_volume;
  config.system_device = s.system_device;
  config.mic = s.mic;
  config.mic_volume = s.mic_volume;
  config.mic_boost_db = s.mic_boost_db;
  config.mic_device = s.mic_device;
  config.audio_codec = s.audio_codec;
  config.audio_bitrate = s.audio_bitrate;
  config.output_dir = s.output_dir;
  return engine::request_config(config);
}

// Only the exact word "separate" gives the six titles; any other value counts as one mixed track.
// The mix comes first in both cases.
std::vector<std::string> audio_track_titles(const Settings& settings) {
  if (settings.audio_tracks == "separate") {
    return {"Mixed audio", "System", "Microphone", "App 1", "App 2", "App 3"};
  }
  return {"Mixed audio"};
}

}  // namespace quenda::records
