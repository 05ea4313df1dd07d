/*
 * Makes a short two-note chime as 16-bit samples and changes the loudness of reply audio.
 * synth_chime fills a ReplyWav by appending one tone after the other, and scaled_samples returns a
 * new byte string, leaving the ReplyWav as it was. Integer samples are stored low byte first.
 * is_playable accepts the same two formats that scaled_samples can scale.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/voicecmd/replies.hpp"

namespace quenda::voicecmd {

namespace {

void append_tone(std::string& data, int samples, float angular) {
  for (int n = 0; n < samples; ++n) {
    const float t = static_cast<float>(n) / 24000.0f;
    const float fade = 1.0f - static_cast<float>(n) / static_cast<float>(samples);
    // The attack factor reaches 1 after 2.5 ms (60 samples) and the squared fade nears zero at the
    // last sample, so neither end jumps audibly.
    const float envelope = std::min(400.0f * t, 1.0f) * (fade * fade) * 0.35f;
    const float value = std::sin(angular * t) * envelope * 32767.0f;
    const auto sample = static_cast<std::int16_t>(std::clamp(value, -32768.0f, 32767.0f));
    const auto bits = static_cast<std::uint16_t>(sample);
    data.push_back(static_cast<char>(bits & 0xff));
    data.push_back(static_cast<char>(bits >> 8));
  }
}

}  // namespace

ReplyWav synth_chime() {
  ReplyWav wav{1, 1, 24000, 48000, 2, 16, {}};
  // Two bytes for each of the 2880 + 5280 samples, 0.34 s in total.
  wav.data.reserve(8160 * 2);
  append_tone(wav.data, 2880, 5529.203f);
  append_tone(wav.data, 5280, 8284.38f);
  return wav;
}

bool is_playable(const ReplyWav& wav) {
  return (wav.format_tag == 1 && wav.bits_per_sample == 16) ||
         (wav.format_tag == 3 && wav.bits_per_sample == 32);
}

std::string scaled_samples(const ReplyWav& wav, float gain) {
  gain = std::min(gain, 2.0f);
  if (std::fabs(gain - 1.0f) < 0.01f) return wav.data;
  std::string out;
  if (wav.format_tag == 1 && wav.bits_per_sample == 16) {
    out.reserve(wav.data.size());
    for (std::size_t i = 0; i + 1 < wav.data.size(); i += 2) {
      const auto raw = static_cast<std::int16_t>(
          static_cast<std::uint16_t>(static_cast<std::uint8_t>(wav.data[i]) |
                                     (static_cast<std::uint8_t>(wav.data[i + 1]) << 8)));
      // Clamped before the cast, which is undefined for a float out of range: 20000 at gain 2
      // becomes 32767, not 40000.
      const float value = std::clamp(static_cast<float>(raw) * gain, -32768.0f, 32767.0f);
      const auto bits = static_cast<std::uint16_t>(static_cast<std::int16_t>(value));
      out.push_back(static_cast<char>(bits & 0xff));
      out.push_back(static_cast<char>(bits >> 8));
    }
    return out;
  }
  if (wav.format_tag == 3 && wav.bits_per_sample == 32) {
    out = wav.data;
    for (std::size_t i = 0; i + 3 < out.size(); i += 4) {
      float value;
      std::memcpy(&value, out.data() + i, 4);
      value = std::clamp(value * gain, -1.0f, 1.0f);
      std::memcpy(out.data() + i, &value, 4);
    }
    return out;
  }
  return wav.data;
}

}  // namespace quenda::voicecmd
