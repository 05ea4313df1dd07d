// The keywords file the spotter reads, and the session's key and tuning.

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <charconv>
#include <cstdio>

#include "app/voicecmd/listener.hpp"

namespace quenda::voicecmd {

namespace {

// Upper-cases by Unicode rules in the root locale, so the user's language has no say: "i" becomes
// "I" under Turkish settings too. The result can be longer than the word, as "ß" becomes "SS".
std::string upper_case(const std::string& word) {
  std::string upper;
  icu::UnicodeString::fromUTF8(icu::StringPiece(word.data(), static_cast<int32_t>(word.size())))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(upper);
  return upper;
}

// The model's pieces are upper case: the words are encoded in that form.
std::vector<std::string> phrase_words(const std::string& phrase) {
  std::vector<std::string> words = voice_types::split_words(phrase);
  for (std::string& word : words) {
    word = upper_case(word);
    // The model spells the product's name with a long vowel.
    if (word == "WEXO") word = "WEXOO";
  }
  return words;
}

std::string two_decimals(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(value));
  return text;
}

}  // namespace

std::string shortest_decimal(float value) {
  char text[32];
  // to_chars writes no terminating null, so the string is built from the range it filled.
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

// The values are in field order, score first. "strict" pairs the lowest score with the highest
// threshold, "relaxed" the reverse.
SpotterTuning sensitivity_tuning(const std::string& sensitivity) {
  if (sensitivity == "strict") return {1.0f, 0.45f};
  if (sensitivity == "relaxed") return {2.0f, 0.20f};
  return {1.5f, 0.30f};
}

// apply_clip_voice restarts the listener when this key changes, so it holds only what a running
// session depends on. A new reply or voice leaves the key, and the session, as they are.
std::string session_key(const records::ClipVoiceConfig& config, const std::string& microphone) {
  std::string key;
  for (std::size_t i = 0; i < config.phrases.size(); ++i) {
    if (i) key += '\x01';
    key += config.phrases[i];
  }
  return key + "|" + config.sensitivity + "|" + microphone;
}

Result<std::string> keywords_file_text(const voice_types::SpmModel& model,
                                       const records::ClipVoiceConfig& config) {
  const SpotterTuning tuning = sensitivity_tuning(config.sensitivity);
  std::string text;
  for (std::size_t index = 0; index < config.phrases.size(); ++index) {
    const std::vector<std::string> words = phrase_words(config.phrases[index]);
    // A skipped phrase still uses up its index, so the tags keep matching the full list that
    // phrase_of_tag is given.
    if (words.empty()) continue;
    // Short phrases are easier to hear by mistake.
    const float threshold = words.size() < 3 ? tuning.threshold + 0.1f : tuning.threshold;
    const auto pieces = model.encode(words);
    if (!pieces) continue;
    for (const std::string& piece : *pieces)
      text += piece + " ";
    // With "balanced", a one-word phrase at index 0 ends in ":1.5 #0.40 @P0": 0.30 plus 0.1 for
    // being short.
    text += ":" + shortest_decimal(tuning.score) + " #" + two_decimals(threshold) + " @P" +
            std::to_string(index) + "\n";
  }
  if (text.empty()) return Error("None of the phrases can be listened for. Use English words.");
  return text;
}

std::string phrase_of_tag(const std::vector<std::string>& phrases, const std::string& tag) {
  std::size_t at = tag.find_first_not_of('P');
  std::string_view rest =
      at == std::string::npos ? std::string_view() : std::string_view(tag).substr(at);
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  std::uint64_t index = 0;
  const auto [end, failed] = std::from_chars(rest.data(), rest.data() + rest.size(), index);
  // A tag with no number, or with text after it, counts as index 0; a number past the list gives
  // an empty phrase.
  if (failed != std::errc() || end != rest.data() + rest.size()) index = 0;
  return index < phrases.size() ? phrases[index] : std::string();
}

}  // namespace quenda::voicecmd
