// The health watch and the status report.
#include "engine/capture/engine.hpp"

namespace quenda::engine {

// Any change of the count restarts the wait, a lower count after a restart included. With 100
// frames first read at 0 s, a reading of 100 is still fine at 8 s and stalled at 9 s.
bool FrameWatch::stalled(int32_t frames, Clock::time_point now) {
  if (frames != count) {
    count = frames;
    since = now;
    return false;
  }
  return now > since && now - since > std::chrono::seconds(8);
}

std::optional<std::string> Engine::health() {
  if (!capture.built() || replay_buffer.resetting()) return std::nullopt;
  obs::Output* watched = nullptr;
  // A desktop replay is expected to run all the time, so its stopping is a fault in itself. In
  // game mode an inactive or paused replay passes the check on to a recording.
  if (cfg.replay && cfg.capture_source != "game") {
    if (!replay_buffer.active()) return "The capture output stopped";
    watched = replay_buffer.output();
  } else if (replay_buffer.active() && !follow.game_paused) {
    watched = replay_buffer.output();
  } else if (recorder.active()) {
    watched = recorder.output();
  } else {
    return std::nullopt;
  }
  if (replay_buffer.frame_watch().stalled(obs.obs_output_get_total_frames(watched), system.now())) {
    return "No new frames received";
  }
  return std::nullopt;
}

// audio_faults takes a new reading of the sound watches, so a status request also moves their
// silence timers.
json::Value Engine::status() {
  return json::Object{
      {"active", replay_buffer.active()},
      {"audioFaults", capture.audio_faults()},
      {"paused", follow.game_paused},
      {"replay", cfg.replay},
      {"recording", recorder.active()},
      {"recordingSeconds", recorder.seconds().value_or(0)},
      {"source", follower.source_label()},
      {"game", follow.active_game},
      {"bufferedSeconds", replay_buffer.buffered_seconds()},
      {"bufferSeconds", cfg.buffer_seconds},
      {"bytes", replay_buffer.total_bytes()},
      {"dropped", replay_buffer.dropped_frames()},
      {"lagged", obs.obs_get_lagged_frames()},
      {"encoder", capture.encoder_id()},
      {"codec", cfg.codec},
      {"bitrate", capture.bitrate()},
      {"fps", cfg.fps},
      {"width", out_size_.width},
      {"height", out_size_.height},
      {"tracks", track_count(cfg)},
      {"recordingPath", recorder.path()},
  };
}

}  // namespace quenda::engine
