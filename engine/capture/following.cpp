// The engine object's side of following the game and of per-application audio: the libobs
// calls behind the decisions made in engine/follow and engine/app_audio.
#include "engine/capture/engine.hpp"

namespace quenda::engine {
namespace {

constexpr uint32_t kPictureChannel = 0;

class EnginePipeline final : public FollowedPipeline {
 public:
  explicit EnginePipeline(Engine& engine) : engine_(engine) {}

  GameHook game_hook() override { return engine::game_hook(engine_.obs, engine_.game); }
  bool game_sized() override {
    return engine_.obs.obs_source_get_width(engine_.game) != 0 &&
           engine_.obs.obs_source_get_height(engine_.game) != 0;
  }
  Foreground foreground() override { return engine_.system.foreground(); }
  void show(Video video) override {
    engine_.obs.obs_set_output_source(kPictureChannel,
                                      video == Video::game ? engine_.game_out : engine_.desktop);
  }
  bool replay_active() override { return engine_.active(); }
  bool pause_replay(bool paused) override {
    return engine_.obs.obs_output_pause(engine_.output, paused);
  }
  void start_replay() override { (void)engine_.start_output(); }

 private:
  Engine& engine_;
};

}  // namespace

bool Engine::refresh_capture() {
  if (!started || game == nullptr) return false;
  EnginePipeline pipeline(*this);
  return engine::refresh_capture(
      follow, pipeline, {.game_mode = cfg.capture_source == "game", .replay_wanted = cfg.replay});
}

void Engine::update_app_audio() {
  apps.update(cfg);
}

AppLists Engine::recent_apps(double seconds) const {
  return apps.recent_apps(seconds);
}

}  // namespace quenda::engine
