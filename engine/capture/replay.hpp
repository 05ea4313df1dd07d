#pragma once

// The replay buffer output: Instant Replay on and off, saving, and the frame watch of health.

#include <cstdint>
#include <optional>
#include <string>

#include "engine/capture/context.hpp"
#include "engine/capture/pipeline.hpp"
#include "engine/follow/follow.hpp"
#include "engine/session.hpp"

namespace quenda::engine {

class ReplayBuffer final : public ReplayControl {
 public:
  // `config` and `follow` are the engine's own, read and changed in place.
  ReplayBuffer(const obs::Obs& obs, Config& config, const System& system, Following& follow,
               const SignalCallbacks& callbacks);
  ReplayBuffer(const ReplayBuffer&) = delete;
  ReplayBuffer& operator=(const ReplayBuffer&) = delete;
  ~ReplayBuffer() override { release(); }

  // Makes the output over the pipeline's encoders and starts it when Instant Replay is wanted.
  Result<void> create(const Pipeline& pipeline);
  // Stops the output and releases it.
  void release();

  Result<void> start_output();
  bool active() const;
  // Pauses or resumes the output; false when libobs refuses.
  bool pause(bool paused);
  // Points the output at the configured folder.
  void update_folder();
  bool resetting() const { return resetting_; }
  bool exists() const { return static_cast<bool>(output_); }
  obs::Output* output() const { return output_.get(); }
  uint64_t total_bytes() const;
  int32_t dropped_frames() const;
  FrameWatch& frame_watch() { return frames_; }
  // The two halves of `begin_save`: the save asked for (the bytes written so far), then, once
  // libobs has taken it (the bytes grew, or 5 s), the stop and restart that empty the buffer.
  Result<uint64_t> request_save();
  void restart_after_save(uint64_t bytes_before);

  Result<void> set_enabled(bool enabled) override;
  uint32_t buffered_seconds() const override;
  Result<void> begin_save() override;
  std::string last_saved_path() override;
  StopCheck check_stop() const override;

 private:
  const obs::Obs& obs_;
  Config& config_;
  const System& system_;
  Following& follow_;
  const SignalCallbacks& callbacks_;
  obs::OutputRef output_;
  // After the output: disconnected before it is released.
  std::optional<obs::SignalRef> saved_signal_;
  std::optional<obs::SignalRef> stop_signal_;
  std::optional<Clock::time_point> window_started_;
  bool resetting_ = false;
  FrameWatch frames_;
};

// Whole seconds from `start` to `now`; none when `now` comes first.
uint64_t whole_seconds_since(Clock::time_point start, Clock::time_point now);

}  // namespace quenda::engine
