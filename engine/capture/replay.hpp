#pragma once

// The replay buffer output: Instant Replay on and off, saving, and the frame watch of health.

#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "engine/capture/context.hpp"
#include "engine/capture/encoder_clock.hpp"
#include "engine/capture/muxers.hpp"
#include "engine/capture/pipeline.hpp"
#include "engine/capture/releaser.hpp"
#include "engine/follow/follow.hpp"
#include "engine/session.hpp"

namespace quenda::engine {

// One replay buffer output and its signals, which are disconnected before it is released.
struct ReplayOutput {
  // The encoders it runs on when they are not (or no longer) the pipeline's; released after it.
  Encoders encoders;
  obs::OutputRef output;
  std::optional<obs::SignalRef> saved_signal;
  std::optional<obs::SignalRef> stop_signal;
};

class ReplayBuffer final : public ReplayControl {
 public:
  // `config` and `follow` are the engine's own, read and changed in place; `releaser` takes the
  // outputs it stops; `recording` shares the pipeline's encoders.
  ReplayBuffer(const obs::Obs& obs, Config& config, const System& system, Following& follow,
               const SignalCallbacks& callbacks, OutputReleaser& releaser,
               const RecordingControl& recording);
  ReplayBuffer(const ReplayBuffer&) = delete;
  ReplayBuffer& operator=(const ReplayBuffer&) = delete;
  ~ReplayBuffer() override { release(); }

  // Makes the output over the pipeline's encoders and starts it when Instant Replay is wanted.
  Result<void> create(Pipeline& pipeline);
  // Stops the output and hands it to the releaser.
  void release();

  // Starts the output; `first_keyframe` is the running encoders' frame it begins at when it joins
  // them at a keyframe whose time is known.
  Result<void> start_output(std::optional<uint64_t> first_keyframe = std::nullopt);
  bool active() const;
  // Pauses or resumes the output; false when libobs refuses.
  bool pause(bool paused);
  // Points the output at the configured folder.
  void update_folder();
  bool resetting() const { return resetting_; }
  bool exists() const { return current_ != nullptr; }
  obs::Output* output() const { return current_ ? current_->output.get() : nullptr; }
  uint64_t total_bytes() const;
  int32_t dropped_frames() const;
  FrameWatch& frame_watch() { return frames_; }
  // Whether the output for the next save is open: its opening, on a thread of its own, has ended.
  bool next_ready() const;
  Result<void> set_enabled(bool enabled) override;
  uint32_t buffered_seconds() const override;
  Result<uint32_t> begin_save() override;
  void end_save() override;
  Result<std::string> saved_path() override;
  bool end_stuck_muxer() override;
  // The last saved replay's path as libobs gives it; empty when there is none.
  std::string last_saved_path();
  StopCheck check_stop() const override;

 private:
  // An output over `encoders` with `settings`, not started.
  Result<std::unique_ptr<ReplayOutput>> make_output(const Encoders& encoders,
                                                    const SettingList& settings) const;
  // An output on encoders of its own, opened; none when they cannot be made.
  std::unique_ptr<ReplayOutput> open_spare(const SettingList& settings) const;
  // `next_`, taken from its opening once that has ended (or, with `wait`, after waiting for it).
  ReplayOutput* ready_next(bool wait);
  // Stops `output` with its signals disconnected, and releases it on the releasing thread.
  void retire(std::unique_ptr<ReplayOutput> output);
  // Asks `saving` for its save; false when libobs refuses.
  bool call_save(obs::Output* saving) const;
  // Waits up to 3 s for the running output's first frame.
  void wait_for_first_frame() const;
  // Waits, at most 250 ms, until libobs has rendered the frame stamped `frame_time` (its clock).
  void wait_for_render(uint64_t frame_time) const;
  // Whether the output that takes over at a save runs on the running encoders: while a recording
  // runs (new encoders would encode everything twice), while the spare is still opening (rather
  // than wait for it), and when encoding falls behind for want of processors: the old encoders
  // encode until the save's frame reaches them, and new ones beside them slowed every save to
  // twice bare libobs's time and past its time-out. (Render lag says nothing of it: software
  // rendering lags at any load.)
  bool shares_encoders();
  // How long the engine's threads waited for a processor per time they ran since the running
  // output started; none when not known.
  std::optional<double> waiting_per_running() const;
  // Saves, and hands over to the spare made ready, whose encoders become the pipeline's. When
  // the save was called.
  Result<Clock::time_point> save_and_take_next();
  // Saves so that the clip ends where a new output over the pipeline's encoders begins: at their
  // next keyframe. When the save was called.
  Result<Clock::time_point> save_on_running_encoders();
  // `next` takes over from the output whose save is pending, which keeps running.
  void hand_over(std::unique_ptr<ReplayOutput> next, std::optional<uint64_t> first_keyframe);
  // The running encoders' frame length, and frames from one keyframe to the next.
  uint64_t frame_ns() const;
  uint64_t keyframe_frames() const;
  // When, on libobs's clock, a save ends its clip right before the frame `keyframe` of the
  // running encoders whose first keyframe's packet was stamped `first_packet`: half a frame
  // before the packet ahead of the keyframe's is stamped.
  uint64_t save_call_time(uint64_t first_packet, uint64_t keyframe) const;
  // The running encoders' next keyframe that a save can still end its clip before.
  uint64_t next_keyframe(uint64_t first_packet) const;
  // Begins opening `next_` when there is none.
  void prepare_next();
  // How long the frame that reached the running output last took from rendering; none when not
  // known.
  std::optional<uint64_t> encoding_delay_ns() const;
  // The output whose save is pending, or was last.
  obs::Output* saving_output() const;
  const obs::Obs& obs_;
  Config& config_;
  const System& system_;
  Following& follow_;
  const SignalCallbacks& callbacks_;
  Pipeline* pipeline_ = nullptr;
  OutputReleaser& releaser_;
  const RecordingControl& recording_;
  std::unique_ptr<ReplayOutput> current_;
  // The output of the pending save once a new one has taken over; let go when the save ends.
  std::unique_ptr<ReplayOutput> saving_;
  // Ready for the next save, on encoders of its own, already opened: opening an encoder takes
  // from 0.1 s to over a second on a loaded machine, captured time no clip would hold.
  std::unique_ptr<ReplayOutput> next_;
  // `next_` being opened, on a thread of its own: a request meanwhile does not wait for it.
  std::future<std::unique_ptr<ReplayOutput>> opening_;
  std::optional<Clock::time_point> window_started_;
  // The last frame rendered when the running encoders started, on libobs's clock: their first
  // frame is this one or a later one. None while the recording started them.
  std::optional<uint64_t> first_frame_ns_;
  // Where the running encoders' keyframe packets fall: every `keyframe_frames()` from the first.
  EncoderClock encoder_clock_;
  // The running encoders' frame that the running output began at; none when not known.
  std::optional<uint64_t> output_first_;
  // The engine's threads' processor times when the running output started.
  platform::ProcessorTimes times_at_start_;
  bool save_pending_ = false;
  // The muxer libobs starts to write the pending save.
  MuxerWatch save_muxer_;
  bool resetting_ = false;
  FrameWatch frames_;
};

// Whole seconds from `start` to `now`; none when `now` comes first.
uint64_t whole_seconds_since(Clock::time_point start, Clock::time_point now);

}  // namespace quenda::engine
