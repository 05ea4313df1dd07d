#pragma once

// When a running video encoder's keyframe packets are stamped, read from its packets by an output
// of the engine's own: libobs's encoders begin some frames after the output that starts them (0.17
// to 0.63 s on three loaded cores), and a packet is stamped with its decode time, which x264's
// reordering puts two frames ahead of the frame, so that keyframes timed from that start came
// early.

#include <cstdint>
#include <optional>

#include "engine/capture/releaser.hpp"
#include "engine/obs/handles.hpp"

namespace quenda::engine {

class EncoderClock {
 public:
  EncoderClock(const obs::Obs& obs, OutputReleaser& releaser) : obs_(obs), releaser_(releaser) {}
  EncoderClock(const EncoderClock&) = delete;
  EncoderClock& operator=(const EncoderClock&) = delete;
  ~EncoderClock() { stop(); }

  // Reads `video`'s packets from now on, in place of the encoder read before. `video` must run
  // already: an output of it alone would start it without the audio it waits for.
  void watch(obs::Encoder* video);
  // Stops reading, before the encoder is stopped or let go: the output would keep it running.
  void stop();
  // When the encoder's first keyframe's packet was stamped, on libobs's clock: keyframe k's is
  // stamped k frames later. None until a keyframe of the encoder has come.
  std::optional<uint64_t> first_keyframe_packet_ns() const;

 private:
  const obs::Obs& obs_;
  OutputReleaser& releaser_;
  obs::OutputRef output_;
  obs::Encoder* watched_ = nullptr;
};

}  // namespace quenda::engine
