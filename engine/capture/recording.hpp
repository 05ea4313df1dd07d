#pragma once

// The recording output, which shares the pipeline's encoders.

#include <optional>
#include <string>

#include "engine/capture/context.hpp"
#include "engine/capture/muxers.hpp"
#include "engine/capture/pipeline.hpp"
#include "engine/capture/releaser.hpp"
#include "engine/follow/follow.hpp"
#include "engine/session.hpp"

namespace quenda::engine {

class Recorder final : public RecordingControl {
 public:
  // `config` and `follow` are the engine's own; `pipeline` must outlive the recorder;
  // `releaser` takes the outputs it stops.
  Recorder(const obs::Obs& obs, const Config& config, const System& system, Following& follow,
           const Pipeline& pipeline, const SignalCallbacks& callbacks, OutputReleaser& releaser);
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;
  ~Recorder() override { stop(); }

  // The current or last recording's file.
  const std::string& path() const { return path_; }
  obs::Output* output() const { return output_.get(); }

  Result<std::string> start() override;
  bool active() const override;
  std::optional<uint32_t> seconds() const override;
  StoppedRecording stop() override;
  Result<void> written() const override;
  bool end_stuck_muxer() override;
  StopCheck check_stop() const override;

 private:
  void release();

  const obs::Obs& obs_;
  const Config& config_;
  const System& system_;
  Following& follow_;
  const Pipeline& pipeline_;
  const SignalCallbacks& callbacks_;
  OutputReleaser& releaser_;
  obs::OutputRef output_;
  std::optional<obs::SignalRef> stop_signal_;  // after the output: disconnected first
  std::optional<Clock::time_point> started_;
  bool stopping_ = false;
  // The muxer libobs starts with the output.
  MuxerWatch muxer_;
  std::string path_;
  // Of the last stopped output, read before it was released.
  uint64_t sent_bytes_ = 0;
  std::string last_error_;
};

}  // namespace quenda::engine
