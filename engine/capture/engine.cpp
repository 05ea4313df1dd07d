// The engine object: building the pipeline, live configuration and the orderly release.
#include "engine/capture/engine.hpp"

#include <algorithm>

#include "engine/engine_log.hpp"

namespace quenda::engine {
namespace {

// Copies the keys a running pipeline can take from `from` into `to`.
void copy_live_keys(const Config& from, Config& to) {
  // A key missing from this list counts as fixed: apply_live refuses a config that changes it.
  to.system_audio = from.system_audio;
  to.mic = from.mic;
  to.system_volume = from.system_volume;
  to.mic_volume = from.mic_volume;
  to.mic_boost_db = from.mic_boost_db;
  to.output_dir = from.output_dir;
  to.replay = from.replay;
  to.mode = from.mode;
}

}  // namespace

// Members are built in the order the header declares them, so replay_buffer is handed recorder
// before recorder is constructed and must not use it in its own constructor.
Engine::Engine(obs::Obs binding, Config config, System queries, SignalCallbacks signal_callbacks)
    : obs(std::move(binding)),
      cfg(std::move(config)),
      system(std::move(queries)),
      callbacks(signal_callbacks),
      capture(obs, system),
      releaser(obs),
      replay_buffer(obs, cfg, system, follow, callbacks, releaser, recorder),
      recorder(obs, cfg, system, follow, capture, callbacks, releaser),
      follower(obs, cfg, system, follow, capture, replay_buffer) {}

Result<std::unique_ptr<Engine>> Engine::init(obs::Obs obs, Config config, const obs::Paths& paths,
                                             System system, SignalCallbacks callbacks) {
  std::vector<platform::ScreenRect> monitors = system.monitors();
  if (monitors.empty()) return Error("No monitor found");
  // An index past the end, such as 2 with two monitors, falls back to the first monitor.
  const auto& monitor =
      config.monitor_index < monitors.size() ? monitors[config.monitor_index] : monitors.front();
  std::unique_ptr<Engine> engine(
      new Engine(std::move(obs), std::move(config), std::move(system), callbacks));
  engine->base_ = {monitor.width, monitor.height};
  engine->out_size_ = output_size(engine->cfg.resolution, engine->base_);
  // On failure libobs is reset first, so that the destructor's shutdown returns at once instead of
  // releasing parts that were never built.
  if (auto started = engine->start_libobs(paths); !started) {
    engine->libobs.reset();
    return started.take_error();
  }
  return engine;
}

Result<void> Engine::start() {
  const std::vector<std::string>& codecs = caps_.codecs;
  // A configured codec the machine lacks is replaced in cfg itself, so pipeline() reports the one
  // in use: hevc with only h264 offered becomes h264.
  if (std::find(codecs.begin(), codecs.end(), cfg.codec) == codecs.end()) {
    auto first = std::find_if(codec_order.begin(), codec_order.end(), [&](auto codec) {
      return std::find(codecs.begin(), codecs.end(), codec) != codecs.end();
    });
    if (first == codec_order.end()) return Error("No hardware video encoder available on this GPU");
    cfg.codec = std::string(*first);
  }
  if (auto built = capture.build(cfg, registered_encoders_, caps_, base_, out_size_); !built) {
    return built;
  }
  follow.video_now = capture.has_desktop() ? Video::desktop : Video::game;
  follower.apply_audio(system_gain(cfg));
  return replay_buffer.create(capture);
}

bool Engine::shutdown() {
  if (left_busy_) return false;
  if (!libobs) return true;
  follower.release();
  recorder.stop();
  replay_buffer.release();
  // Before the main program's 20 s wait for the "stop" reply runs out. A muxer that locked up
  // holds its output's release without end: ended, the release goes on.
  if (!releaser.finish(release_bound) &&
      !(end_running_muxers() && releaser.finish(release_after_muxers_ended))) {
    // Reached after at most 15 s plus 3 s with the default bounds. The pipeline and libobs stay up
    // because an output may still be using them, and later calls return false without trying
    // again.
    left_busy_ = true;
    return false;
  }
  capture.release();
  libobs.reset();
  return true;
}

Result<void> Engine::apply_audio() {
  if (auto audio = capture.apply_audio(cfg); !audio) return audio;
  follower.apply_audio(system_gain(cfg));
  return {};
}

Result<bool> Engine::apply_live(const Config& next) {
  // With the current live keys copied over the new ones, any difference left is in a fixed key. A
  // new resolution thus returns false before anything has changed, while a new mic_volume alone
  // goes on.
  Config fixed = next;
  copy_live_keys(cfg, fixed);
  if (!(fixed == cfg)) return false;
  // Both comparisons need the old values, so they come before cfg is overwritten.
  bool folder_changed = next.output_dir != cfg.output_dir;
  bool replay_changed = next.replay != cfg.replay;
  cfg = next;
  if (auto audio = apply_audio(); !audio) return audio.take_error();
  if (replay_changed) {
    if (auto replay = replay_buffer.set_enabled(cfg.replay); !replay) return replay.take_error();
  }
  if (folder_changed) replay_buffer.update_folder();
  return true;
}

}  // namespace quenda::engine
