/*
 * Queues the frames of each stream in a ring buffer of its own and sums the oldest frames of all
 * of them into one shared block. Pushing writes behind the buffered frames and `next_block`
 * consumes from the front, so a stream has to be added before its sound is pushed. The sums are
 * not clamped, and the next block overwrites the last.
 */
#include "engine/app_audio/stream_mixer.hpp"

#include <algorithm>

namespace quenda::engine {

StreamMixer::StreamMixer() : block_(size_t{kBlockFrames} * kChannels) {}

void StreamMixer::add(uint32_t stream) {
  if (has(stream)) return;
  streams_.push_back({stream, std::vector<float>(size_t{kCapacityFrames} * kChannels)});
}

void StreamMixer::remove(uint32_t stream) {
  std::erase_if(streams_, [&](const Stream& item) { return item.id == stream; });
}

bool StreamMixer::has(uint32_t stream) const {
  return std::any_of(streams_.begin(), streams_.end(),
                     [&](const Stream& item) { return item.id == stream; });
}

void StreamMixer::push(uint32_t stream, const float* samples, size_t frames) {
  auto found = std::find_if(streams_.begin(), streams_.end(),
                            [&](const Stream& item) { return item.id == stream; });
  if (found == streams_.end()) return;
  Stream& target = *found;
  // More than the buffer holds: only the newest part counts.
  if (frames > kCapacityFrames) {
    samples += (frames - kCapacityFrames) * kChannels;
    frames = kCapacityFrames;
  }
  // With 24000 frames held and 480 pushed, the overflow is 480: the start moves on by that much,
  // and the new frames land where the oldest were.
  size_t overflow =
      target.count + frames > kCapacityFrames ? target.count + frames - kCapacityFrames : 0;
  target.start = (target.start + overflow) % kCapacityFrames;
  target.count -= overflow;
  for (size_t frame = 0; frame < frames; ++frame) {
    size_t at = (target.start + target.count + frame) % kCapacityFrames;
    target.ring[at * kChannels] = samples[frame * kChannels];
    target.ring[at * kChannels + 1] = samples[frame * kChannels + 1];
  }
  target.count += frames;
}

bool StreamMixer::next_block() {
  size_t most = 0;
  bool lagging = false;
  for (const Stream& stream : streams_) {
    most = std::max(most, stream.count);
    lagging = lagging || stream.count < kBlockFrames;
  }
  // With 480 frames in one stream and none in another, nothing is mixed; at 1920 the wait ends,
  // and the lagging stream adds what it has.
  if (most < kBlockFrames || (lagging && most < kMaxWaitFrames)) return false;
  std::fill(block_.begin(), block_.end(), 0.0f);
  for (Stream& stream : streams_) {
    size_t frames = std::min<size_t>(stream.count, kBlockFrames);
    for (size_t frame = 0; frame < frames; ++frame) {
      size_t at = (stream.start + frame) % kCapacityFrames;
      block_[frame * kChannels] += stream.ring[at * kChannels];
      block_[frame * kChannels + 1] += stream.ring[at * kChannels + 1];
    }
    stream.start = (stream.start + frames) % kCapacityFrames;
    stream.count -= frames;
  }
  return true;
}

}  // namespace quenda::engine
