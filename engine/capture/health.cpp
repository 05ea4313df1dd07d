// The health watch and the status report.
#include "engine/capture/engine.hpp"

namespace quenda::engine {

bool FrameWatch::stalled(int32_t frames, Clock::time_point now) {
  if (frames != count) {
    count = frames;
    since = now;
    return false;
  }
  return now > since && now - since > std::chrono::seconds(8);
}

std::optional<std::string> Engine::health() {
  if (!started || resetting) return std::nullopt;
  obs::Output* watched = nullptr;
  if (cfg.replay && cfg.capture_source != "game") {
    if (!active()) return "The capture output stopped";
    watched = output;
  } else if (active() && !follow.game_paused) {
    watched = output;
  } else if (recording()) {
    watched = rec_output;
  } else {
    return std::nullopt;
  }
  if (last_frames.stalled(obs.obs_output_get_total_frames(watched), system.now())) {
    return "No new frames received";
  }
  return std::nullopt;
}

std::string Engine::source_label() const {
  return engine::source_label(follow, cfg.capture_source == "game");
}

uint64_t Engine::total_bytes() {
  return output != nullptr ? obs.obs_output_get_total_bytes(output) : 0;
}

json::Value Engine::status() {
  return json::Object{
      {"active", active()},
      {"paused", follow.game_paused},
      {"replay", cfg.replay},
      {"recording", recording()},
      {"recordingSeconds", recording_seconds()},
      {"source", source_label()},
      {"game", follow.active_game},
      {"bufferedSeconds", buffered_seconds()},
      {"bufferSeconds", cfg.buffer_seconds},
      {"bytes", total_bytes()},
      {"dropped", output != nullptr ? obs.obs_output_get_frames_dropped(output) : 0},
      {"lagged", obs.obs_get_lagged_frames()},
      {"encoder", encoder_id},
      {"codec", cfg.codec},
      {"bitrate", bitrate},
      {"fps", cfg.fps},
      {"width", out_size.width},
      {"height", out_size.height},
      {"tracks", track_count(cfg)},
      {"recordingPath", recording_path},
  };
}

}  // namespace quenda::engine
