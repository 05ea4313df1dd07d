#include "app/settings/engine_config.hpp"

namespace quenda::records {

json::Value engine_config(const Settings& s) {
  json::Object config;
  config.set("replay", s.replay_enabled);
  config.set("bufferSeconds", s.buffer_seconds);
  config.set("maxSizeMb", s.max_size_mb);
  config.set("captureSource", s.capture_source);
  config.set("monitorIndex", s.monitor_index);
  config.set("codec", s.codec);
  config.set("bitrateMbps", s.bitrate_mbps);
  config.set("fps", s.fps);
  config.set("resolution", s.resolution);
  config.set("audioTracks", s.audio_tracks);
  config.set("systemAudio", s.system_audio);
  config.set("systemVolume", s.system_volume);
  config.set("systemDevice", s.system_device);
  config.set("mic", s.mic);
  config.set("micVolume", s.mic_volume);
  config.set("micBoostDb", s.mic_boost_db);
  config.set("micDevice", s.mic_device);
  config.set("audioCodec", s.audio_codec);
  config.set("audioBitrate", s.audio_bitrate);
  config.set("outputDir", s.output_dir);
  return config;
}

std::vector<std::string> audio_track_titles(const Settings& settings) {
  if (settings.audio_tracks == "separate") {
    return {"Mixed audio", "System", "Microphone", "App 1", "App 2", "App 3"};
  }
  return {"Mixed audio"};
}

}  // namespace quenda::records
