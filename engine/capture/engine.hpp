#pragma once

// The capture engine object: libobs started, and the parts that own its objects: the capture
// pipeline, the replay buffer, the recording and the following of game and programs. Everything
// runs on the engine's main thread; libobs's own threads only call the signal callbacks.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/json/value.hpp"
#include "engine-types/config.hpp"
#include "engine/capture/capabilities.hpp"
#include "engine/capture/context.hpp"
#include "engine/capture/following.hpp"
#include "engine/capture/muxers.hpp"
#include "engine/capture/pipeline.hpp"
#include "engine/capture/plan.hpp"
#include "engine/capture/recording.hpp"
#include "engine/capture/replay.hpp"
#include "engine/linux/x_display.hpp"
#include "engine/obs/obs.hpp"
#include "engine/obs/paths.hpp"
#include "engine/session.hpp"

namespace quenda::engine {

// libobs started; shut down when dropped, after every object made in it.
class StartedLibobs {
 public:
  StartedLibobs() = default;
  StartedLibobs(const StartedLibobs&) = delete;
  StartedLibobs& operator=(const StartedLibobs&) = delete;
  ~StartedLibobs() { reset(); }

  void set(const obs::Obs& obs) { obs_ = &obs; }
  void reset() {
    if (obs_ != nullptr) std::exchange(obs_, nullptr)->obs_shutdown();
  }
  explicit operator bool() const { return obs_ != nullptr; }

 private:
  const obs::Obs* obs_ = nullptr;
};

class Engine final : public Session {
 public:
  // Starts libobs for `config` and detects the machine's capabilities.
  static Result<std::unique_ptr<Engine>> init(obs::Obs obs, Config config, const obs::Paths& paths,
                                              System system, SignalCallbacks callbacks);
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine() override { shutdown(); }

  const Capabilities& caps() const override { return caps_; }
  Result<void> start() override;
  PipelineChoice pipeline() const override {
    return {capture.encoder_id(), cfg.codec, capture.bitrate()};
  }
  bool shutdown() override;
  json::Value status() override;
  Result<bool> apply_live(const Config& next) override;
  std::optional<std::string> health() override;
  ReplayControl& replay() override { return replay_buffer; }
  RecordingControl& recording() override { return recorder; }
  FollowingControl& following() override { return follower; }

  Size base() const { return base_; }
  Size out_size() const { return out_size_; }

  // Declared in the reverse of the order they are released in: the binding is unloaded last,
  // libobs shut down after every part has let go of its objects.
  obs::Obs obs;
  XDisplay display;
  Config cfg;
  System system;
  SignalCallbacks callbacks;
  // What output channel 0 shows, the game named, game mode's pause and the game of recordings.
  Following follow;
  StartedLibobs libobs;
  Pipeline capture;
  // After the pipeline: the outputs it releases go before the encoders they use.
  OutputReleaser releaser;
  ReplayBuffer replay_buffer;
  Recorder recorder;
  Follower follower;
  // How long a shutdown waits for the releasing thread: within the main program's 20 s wait for
  // the "stop" reply.
  std::chrono::milliseconds release_bound{15000};
  // And once the muxers still running then were ended.
  std::chrono::milliseconds release_after_muxers_ended{3000};

 private:
  Engine(obs::Obs binding, Config config, System queries, SignalCallbacks signal_callbacks);
  Result<void> start_libobs(const obs::Paths& paths);
  Capabilities detect_caps(uint32_t adapter);
  Result<void> apply_audio();

  Capabilities caps_;
  // A shutdown gave up on an output libobs was still releasing: nothing more is let go of.
  bool left_busy_ = false;
  std::vector<std::string> registered_encoders_;
  Size base_;
  Size out_size_;
};

}  // namespace quenda::engine
