/*
 * Supplies the built-in clip-by-voice settings and repairs a record that may be old, hand-edited
 * or partly filled. The sanitiser first cleans the phrase and reply lists, then runs the one-time
 * upgrade, and last checks the single words, so the upgrade compares lists that are already tidy
 * and its own result is checked too. The field declaration at the end ties the JSON keys to the
 * members and works with the upgrade through the revision counter.
 */
#include "app/settings/clip_voice.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "app/settings/allowed_values.hpp"
#include "app/settings/text.hpp"

namespace quenda::records {

namespace {

std::vector<std::string> default_phrases() {
  return {"Wexo, clip that", "Clip that, Wexo", "Clip that", "Clip that, chat"};
}

std::vector<std::string> default_replies() {
  return {"As you wish. Clipped.", "Done. It's saved.", "Got it, clipped."};
}

// The default phrases of the versions before the revision counter.
const std::vector<std::string>& former_default_phrases() {
  static const std::vector<std::string> phrases = {"Jarvis, clip that", "Chat, clip that",
                                                   "Clip that, chat"};
  return phrases;
}

// Covers 0 to 31, DEL (127) and 128 to 159, so tabs and line breaks inside an entry are removed
// too.
bool is_control(char32_t c) {
  return c < 32 || (c >= 127 && c <= 159);
}

// Walks the text by code point, so the limit counts characters, not bytes, and a cut never splits
// a multi-byte character. With a limit of 4, "a", a tab and "bcde" give "abcd", because the
// dropped tab is not counted.
std::string clean_text(std::string_view entry, std::size_t max_chars) {
  // Trimming first keeps leading white space from using up the character limit.
  const std::string_view trimmed = trim_unicode_space(entry);
  std::string kept;
  std::size_t chars = 0;
  for (std::size_t pos = 0; pos < trimmed.size() && chars < max_chars;) {
    const std::size_t start = pos;
    if (is_control(next_code_point(trimmed, pos))) continue;
    kept.append(trimmed.substr(start, pos - start));
    ++chars;
  }
  // Removing control characters or cutting can leave white space at an end; trimming it here keeps
  // a cleaned list unchanged by a second cleaning.
  return std::string(trim_unicode_space(kept));
}

}  // namespace

ClipVoiceConfig default_clip_voice_config() {
  ClipVoiceConfig config;
  config.enabled = false;
  config.phrases = default_phrases();
  config.replies = default_replies();
  config.random = true;
  config.voice = "butler";
  config.who = "me";
  config.sensitivity = "balanced";
  // Marked as current, so the sanitiser does not run the upgrade on fresh defaults.
  config.revision = kClipVoiceRevision;
  return config;
}

std::vector<std::string> clean_text_list(const std::vector<std::string>& entries,
                                         std::size_t max_count, std::size_t max_chars) {
  std::vector<std::string> kept;
  for (const std::string& entry : entries) {
    // The limit counts kept entries, so blank and repeated ones take no place.
    if (kept.size() == max_count) break;
    std::string cleaned = clean_text(entry, max_chars);
    if (cleaned.empty()) continue;
    // Compares cleaned texts, so " clip that " repeats "Clip that"; the spelling met first stays.
    const bool repeated = std::any_of(kept.begin(), kept.end(), [&](const std::string& earlier) {
      return equal_ignoring_ascii_case(earlier, cleaned);
    });
    if (!repeated) kept.push_back(std::move(cleaned));
  }
  return kept;
}

ClipVoiceConfig sanitize_clip_voice_config(ClipVoiceConfig config,
                                           const ReplySoundCheck& has_reply_sounds) {
  config.phrases = clean_text_list(config.phrases, 8, 40);
  if (config.phrases.empty()) config.phrases = default_phrases();
  config.replies = clean_text_list(config.replies, 12, 60);
  if (config.replies.empty()) config.replies = default_replies();
  if (config.revision < kClipVoiceRevision) {
    // The match is exact, in order and letter case: a list the user has changed in any way that
    // survives cleaning is left alone.
    if (config.phrases == former_default_phrases()) config.phrases = default_phrases();
    // The check is called only for the "butler" voice and only if one was passed, as calling an
    // empty std::function throws.
    if (config.voice == "butler" && has_reply_sounds && has_reply_sounds()) config.voice = "sounds";
    // Set even if nothing was replaced; otherwise a user who later goes back to "butler" would be
    // moved to "sounds" again.
    config.revision = kClipVoiceRevision;
  }
  static constexpr std::array<std::string_view, 5> kVoices = {"sounds", "butler", "bright", "deep",
                                                              "chime"};
  static constexpr std::array<std::string_view, 3> kListeners = {"me", "call", "nobody"};
  static constexpr std::array<std::string_view, 3> kSensitivities = {"relaxed", "balanced",
                                                                     "strict"};
  config.voice = one_of_or(std::move(config.voice), kVoices, std::string("butler"));
  // Unlike phrases and replies, an empty list has no default to fall back to and stays empty.
  config.sounds = clean_text_list(config.sounds, 100, 200);
  config.who = one_of_or(std::move(config.who), kListeners, std::string("me"));
  config.sensitivity =
      one_of_or(std::move(config.sensitivity), kSensitivities, std::string("balanced"));
  return config;
}

}  // namespace quenda::records

namespace quenda::records {

static const auto& declaration(record::of<ClipVoiceConfig>) {
  using C = ClipVoiceConfig;
  // Other missing keys come from the default record, but its revision is already 2, so "revision"
  // needs its own 0 or old records would skip the upgrade.
  static const auto fields = record::with_defaults_from<C>(
      "Config", default_clip_voice_config, record::field("enabled", &C::enabled),
      record::field("phrases", &C::phrases), record::field("replies", &C::replies),
      record::field("random", &C::random), record::field("voice", &C::voice),
      record::field("who", &C::who), record::field("sensitivity", &C::sensitivity),
      record::field("sounds", &C::sounds),
      record::field("revision", &C::revision).when_missing(0u));
  return fields;
}

const record::Codec<ClipVoiceConfig>& record_codec(record::of<ClipVoiceConfig>) {
  return record::compiled<ClipVoiceConfig>;
}

}  // namespace quenda::records
