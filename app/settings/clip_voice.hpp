#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/json/record.hpp"

namespace quenda::records {

// The clip-by-voice settings: wake phrases, the confirmation after a save and who hears it.
struct ClipVoiceConfig {
  bool enabled = false;
  std::vector<std::string> phrases;
  std::vector<std::string> replies;
  bool random = true;
  std::string voice;
  std::string who;
  std::string sensitivity;
  std::vector<std::string> sounds;
  // How far the record has been upgraded to the built-in defaults; below 2 the upgrade runs.
  std::uint32_t revision = 0;

  friend bool operator==(const ClipVoiceConfig&, const ClipVoiceConfig&) = default;
};

inline constexpr std::uint32_t kClipVoiceRevision = 2;

ClipVoiceConfig default_clip_voice_config();

// A record read without "revision" has revision 0, so that settings written before the counter
// existed are upgraded once.
inline const auto& declaration(record::of<ClipVoiceConfig>) {
  using C = ClipVoiceConfig;
  static const auto fields = record::with_defaults_from<C>(
      "Config", default_clip_voice_config, record::field("enabled", &C::enabled),
      record::field("phrases", &C::phrases), record::field("replies", &C::replies),
      record::field("random", &C::random), record::field("voice", &C::voice),
      record::field("who", &C::who), record::field("sensitivity", &C::sensitivity),
      record::field("sounds", &C::sounds),
      record::field("revision", &C::revision).when_missing(0u));
  return fields;
}

// Whether the reply-sound folder holds at least one sound file. Asked only by the one-time upgrade,
// so the sanitiser itself stays a pure function.
using ReplySoundCheck = std::function<bool()>;

// Each entry trimmed, without control characters, cut to `max_chars` characters; blank entries and
// entries equal to a kept one (ASCII letters regardless of case) dropped; at most `max_count` kept.
std::vector<std::string> clean_text_list(const std::vector<std::string>& entries,
                                         std::size_t max_count, std::size_t max_chars);

ClipVoiceConfig sanitize_clip_voice_config(ClipVoiceConfig config,
                                           const ReplySoundCheck& has_reply_sounds);

}  // namespace quenda::records
