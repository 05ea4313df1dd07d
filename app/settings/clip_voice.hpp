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
const record::Codec<ClipVoiceConfig>& record_codec(record::of<ClipVoiceConfig>);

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
