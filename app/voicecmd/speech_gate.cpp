/*
 * Passes on speech and holds back silence, working on whole frames that push() assembles from
 * input of any length. Quiet frames before speech go to a bounded pre-roll, which is sent ahead of
 * the first loud frame so that the start of a word is kept. Once speech has begun, quiet frames
 * are sent too, until 800 ms of them in a row close the gate with a run of zeros.
 */
#include <cmath>
#include <cstdio>

#include "app/voicecmd/listener.hpp"

namespace quenda::voicecmd {

namespace {
// Root mean square with full scale as 1, so about 197 in 16-bit sample units.
constexpr double kSpeechLevel = 0.006;
constexpr std::uint32_t kEndOfSpeechMs = 800;
}  // namespace

SpeechGate::SpeechGate(Send send, std::function<void(const std::string&)> log)
    : send_(std::move(send)), log_(std::move(log)) {
  frame_.reserve(kFrameSamples);
  pre_roll_.reserve(kPreRollSamples + kFrameSamples);
}

Result<void> SpeechGate::push(std::span<const std::int16_t> samples) {
  for (std::int16_t sample : samples) {
    frame_.push_back(sample);
    if (frame_.size() < kFrameSamples) continue;
    auto processed = process_frame();
    frame_.clear();
    if (!processed) return processed;
  }
  return {};
}

Result<void> SpeechGate::process_frame() {
  double sum = 0;
  for (std::int16_t sample : frame_) {
    const double value = sample / 32768.0;
    sum += value * value;
  }
  const double level = std::sqrt(sum / static_cast<double>(frame_.size()));
  if (level > kSpeechLevel) {
    silence_ms_ = 0;
    if (!in_speech_) {
      char text[48];
      std::snprintf(text, sizeof text, "speech, level %.3f", level);
      log_(text);
      if (!pre_roll_.empty()) {
        if (auto sent = send_(pre_roll_); !sent) return sent;
        pre_roll_.clear();
      }
    }
    in_speech_ = true;
    return send_(frame_);
  }
  // Each frame counts as 10 ms, so the 80th quiet frame in a row ends speech.
  silence_ms_ += 10;
  if (!in_speech_) {
    pre_roll_.insert(pre_roll_.end(), frame_.begin(), frame_.end());
    if (pre_roll_.size() > kPreRollSamples)
      pre_roll_.erase(
          pre_roll_.begin(),
          pre_roll_.begin() + static_cast<std::ptrdiff_t>(pre_roll_.size() - kPreRollSamples));
    return {};
  }
  if (auto sent = send_(frame_); !sent) return sent;
  if (silence_ms_ >= kEndOfSpeechMs) {
    static const std::vector<std::int16_t> zeros(kTrailingZeros, 0);
    in_speech_ = false;
    return send_(zeros);
  }
  return {};
}

}  // namespace quenda::voicecmd
