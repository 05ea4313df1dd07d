#pragma once

// Mixes the sound of several streams of one program (interleaved stereo float samples, each
// stream arriving at its own pace) into blocks of 10 ms. A stream that lags is waited for a
// little, then counts as silent for the block. Adding a stream allocates its buffer; pushing
// and mixing allocate nothing.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quenda::engine {

class StreamMixer {
 public:
  static constexpr uint32_t kChannels = 2;
  static constexpr uint32_t kBlockFrames = 480;  // 10 ms at 48 kHz
  // Each stream holds at most this much; older samples make room for newer ones.
  static constexpr uint32_t kCapacityFrames = 24000;
  // Blocks are held back for a lagging stream until another stream has this much buffered.
  static constexpr uint32_t kMaxWaitFrames = 4 * kBlockFrames;

  StreamMixer();

  void add(uint32_t stream);
  void remove(uint32_t stream);
  bool has(uint32_t stream) const;
  bool empty() const { return streams_.empty(); }

  // Appends `frames` frames of `stream` (an unknown stream is ignored).
  void push(uint32_t stream, const float* samples, size_t frames);

  // Calls `out(samples, kBlockFrames)` for every block that is ready.
  template <class Out>
  void mix(Out&& out) {
    while (next_block())
      out(static_cast<const float*>(block_.data()), kBlockFrames);
  }

 private:
  struct Stream {
    uint32_t id;
    std::vector<float> ring;  // kCapacityFrames frames
    size_t start = 0;         // first buffered frame
    size_t count = 0;         // buffered frames
  };

  // Mixes the next block into block_; false when it is not ready yet.
  bool next_block();

  std::vector<Stream> streams_;
  std::vector<float> block_;
};

}  // namespace quenda::engine
