// The libobs backend of the message loop: "probe" and "start" make an `Engine`, and the loop
// drives it through the session interface.
#include <optional>

#include "engine/capture/engine.hpp"
#include "engine/channel.hpp"
#include "engine/obs_log.hpp"
#include "engine/system.hpp"

namespace quenda::engine {
namespace {

// libobs's threads only post; the main loop does the work.
void on_saved(void*, obs::CallData*) {
  send({Msg::Kind::Saved, {}});
}
void on_stopped(void*, obs::CallData*) {
  send({Msg::Kind::Stopped, {}});
}
void on_rec_stopped(void*, obs::CallData*) {
  send({Msg::Kind::RecStopped, {}});
}

class LibobsSession final : public Session {
 public:
  explicit LibobsSession(std::unique_ptr<Engine> engine) : engine_(std::move(engine)) {}

  const Capabilities& caps() const override { return engine_->caps; }
  Result<void> start() override { return engine_->start(); }
  PipelineChoice pipeline() const override {
    return {engine_->encoder_id, engine_->cfg.codec, engine_->bitrate};
  }
  void shutdown() override { engine_->shutdown(); }

  json::Value status() override { return engine_->status(); }
  Result<bool> apply_live(const Config& config) override { return engine_->apply_live(config); }
  Result<void> set_replay(bool enabled) override { return engine_->set_replay(enabled); }

  bool refresh_capture() override { return engine_->refresh_capture(); }
  void update_app_audio() override { engine_->update_app_audio(); }
  std::string source_label() const override { return engine_->source_label(); }
  std::string active_game() const override { return engine_->follow.active_game; }
  std::optional<std::string> health() override { return engine_->health(); }

  uint32_t buffered_seconds() const override { return engine_->buffered_seconds(); }
  AppLists recent_apps(uint32_t seconds) const override { return engine_->recent_apps(seconds); }
  Result<void> begin_save() override {
    Result<uint64_t> bytes = engine_->begin_save();
    if (!bytes) return bytes.take_error();
    engine_->restart_after_save(*bytes);
    return {};
  }
  std::string last_replay_path() override { return engine_->last_replay_path(); }
  bool replay_stopped_unexpectedly() const override {
    return engine_->cfg.replay && !engine_->resetting && !engine_->active() &&
           engine_->cfg.capture_source != "game";
  }

  Result<std::string> start_recording() override { return engine_->start_recording(); }
  bool recording_active() const override { return engine_->recording(); }
  std::optional<uint32_t> recording_seconds() const override {
    if (!engine_->recording() || !engine_->rec_started) return std::nullopt;
    return static_cast<uint32_t>(engine_->recording_seconds());
  }
  StoppedRecording stop_recording() override {
    Recording stopped = engine_->stop_recording();
    return {std::move(stopped.path), std::move(stopped.game)};
  }
  bool recording_stopped_unexpectedly() const override {
    return !engine_->rec_stopping && engine_->rec_output != nullptr && !engine_->recording();
  }

 private:
  std::unique_ptr<Engine> engine_;
};

class LibobsBackend final : public Backend {
 public:
  Result<void> load(const obs::Paths& paths) override {
    Result<obs::Obs> loaded = obs::load_obs(paths, obs_log_handler);
    if (!loaded) return loaded.take_error();
    obs_.emplace(std::move(loaded).value());
    return {};
  }

  Result<std::unique_ptr<Session>> init(Config config, const obs::Paths& paths) override {
    if (!obs_) return Error("libobs is not loaded");
    obs::Obs obs = std::move(*obs_);
    obs_.reset();
    SystemQueries& queries = SystemQueries::real();
    System system{
        .monitors =
            [&queries] {
              std::vector<platform::ScreenRect> rects;
              for (const Monitor& monitor : queries.monitors()) {
                rects.push_back({monitor.x, monitor.y, monitor.width, monitor.height});
              }
              return rects;
            },
        .high_performance_adapter = [&queries] { return queries.high_performance_adapter(); },
        .foreground = [&queries] { return queries.foreground(); },
        .app_audio =
            {
                .processes = [&queries] { return queries.processes(); },
                .audible = [&queries] { return audible_programs(queries); },
                .session_programs =
                    [&queries](std::string_view device) {
                      return session_programs(queries, device);
                    },
            }};
    auto engine = Engine::init(std::move(obs), std::move(config), paths, std::move(system),
                               {on_saved, on_stopped, on_rec_stopped});
    if (!engine) return engine.take_error();
    return std::unique_ptr<Session>(std::make_unique<LibobsSession>(std::move(*engine)));
  }

 private:
  std::optional<obs::Obs> obs_;
};

}  // namespace

Backend& libobs_backend() {
  static LibobsBackend backend;
  return backend;
}

}  // namespace quenda::engine
