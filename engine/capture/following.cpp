/*
 * Connects the follow and per-application audio decisions to the running engine. refresh_capture
 * wraps the pipeline and the replay buffer in an EnginePipeline made for that one call and passes
 * it, with the shared Following state, to the free function of the same name. source_label reads
 * that same state, while the audio calls go straight to apps. Until the pipeline is built, a
 * refresh does nothing and returns false.
 */
#include "engine/capture/following.hpp"

namespace quenda::engine {
namespace {

class EnginePipeline final : public FollowedPipeline {
 public:
  EnginePipeline(const obs::Obs& obs, const System& system, Pipeline& pipeline,
                 ReplayBuffer& replay)
      : obs_(obs), system_(system), pipeline_(pipeline), replay_(replay) {}

  GameHook game_hook() override { return engine::game_hook(obs_, pipeline_.game()); }
  bool game_sized() override {
    // The game capture source reports 0 by 0 until it holds a hooked window's first frame, so a
    // hook alone does not count as sized.
    return obs_.obs_source_get_width(pipeline_.game()) != 0 &&
           obs_.obs_source_get_height(pipeline_.game()) != 0;
  }
  Foreground foreground() override { return system_.foreground(); }
  void show(Video video) override { pipeline_.show(video); }
  bool replay_active() override { return replay_.active(); }
  bool pause_replay(bool paused) override { return replay_.pause(paused); }
  void start_replay() override { (void)replay_.start_output(); }

 private:
  const obs::Obs& obs_;
  const System& system_;
  Pipeline& pipeline_;
  ReplayBuffer& replay_;
};

}  // namespace

Follower::Follower(const obs::Obs& obs, const Config& config, const System& system,
                   Following& state, Pipeline& pipeline, ReplayBuffer& replay)
    : app_sources(obs),
      apps(system.app_audio, system.now, app_sources),
      obs_(obs),
      config_(config),
      system_(system),
      state_(state),
      pipeline_(pipeline),
      replay_(replay) {}

bool Follower::refresh_capture() {
  if (!pipeline_.built() || pipeline_.game() == nullptr) return false;
  EnginePipeline pipeline(obs_, system_, pipeline_, replay_);
  // Qualified, because the bare name would find this member function.
  return engine::refresh_capture(
      state_, pipeline,
      {.game_mode = config_.capture_source == "game", .replay_wanted = config_.replay});
}

void Follower::update_app_audio() {
  apps.update(config_);
}

std::string Follower::source_label() const {
  return engine::source_label(state_, config_.capture_source == "game");
}

AppLists Follower::recent_apps(uint32_t seconds) const {
  return apps.recent_apps(seconds);
}

}  // namespace quenda::engine
