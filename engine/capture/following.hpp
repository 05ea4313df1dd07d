#pragma once

// The engine's side of following the game and of per-application audio: the libobs calls
// behind the decisions made in engine/follow and engine/app_audio.

#include "engine/app_audio/app_audio.hpp"
#include "engine/capture/context.hpp"
#include "engine/capture/pipeline.hpp"
#include "engine/capture/replay.hpp"
#include "engine/follow/follow.hpp"
#include "engine/session.hpp"

namespace quenda::engine {

class Follower final : public FollowingControl {
 public:
  // `config` and `state` are the engine's own; `pipeline` and `replay` must outlive the
  // follower.
  Follower(const obs::Obs& obs, const Config& config, const System& system, Following& state,
           Pipeline& pipeline, ReplayBuffer& replay);
  Follower(const Follower&) = delete;
  Follower& operator=(const Follower&) = delete;
  ~Follower() override { release(); }

  // The slots' set-up for the audio settings (see AppAudio::apply).
  void apply_audio(float volume) { apps.apply(config_, volume); }
  // Removes every slot's source.
  void release() { apps.remove_all(); }

  bool refresh_capture() override;
  void update_app_audio() override;
  std::string source_label() const override;
  std::string active_game() const override { return state_.active_game; }
  AppLists recent_apps(uint32_t seconds) const override;

  // The per-application audio slots and their sources.
  ObsAppSources app_sources;
  AppAudio apps;

 private:
  const obs::Obs& obs_;
  const Config& config_;
  const System& system_;
  Following& state_;
  Pipeline& pipeline_;
  ReplayBuffer& replay_;
};

}  // namespace quenda::engine
