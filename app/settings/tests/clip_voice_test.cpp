/*
 * Pins down how text lists and the clip voice settings are cleaned. The first tests call
 * clean_text_list directly with a count limit and a length limit, and the later ones pass whole
 * records through sanitize_clip_voice_config. Those start from the default record and spoil a few
 * members, so the defaults serve both as input and as the expected fallback. The reply sound check
 * is handed in as a callable, which lets a test choose its answer or count its calls.
 */
#include "app/settings/clip_voice.hpp"

#include <gtest/gtest.h>

#include "app/settings/tests/reply_sounds.hpp"

namespace quenda::records {
namespace {

using testing::kNoSounds;
using testing::kSomeSounds;

TEST(CleanTextList, TrimsDropsControlsAndRepeats) {
  // The first spelling wins: the next two entries equal "Clip That" once trimmed and compared
  // without ASCII case. The fourth is nothing but white space and control characters, so it
  // vanishes like the empty one, and U+00A0 and U+3000 are trimmed like spaces.
  const std::vector<std::string> entries = {
      "  Clip That  ", "clip that", "CLIP THAT\t", " \x01 \x7f ", "\u00a0save\u3000", "",
  };
  EXPECT_EQ(clean_text_list(entries, 8, 40), (std::vector<std::string>{"Clip That", "save"}));
}

TEST(CleanTextList, CountsCharactersNotBytes) {
  const std::string accented = "\u00e9\u00e9\u00e9\u00e9\u00e9";  // 5 characters, 10 bytes
  // The limit of 3 keeps three characters, which are 6 bytes; a cut after 3 bytes would split the
  // second character.
  EXPECT_EQ(clean_text_list({accented}, 8, 3), (std::vector<std::string>{"\u00e9\u00e9\u00e9"}));
  EXPECT_EQ(clean_text_list({std::string(45, 'a')}, 8, 40),
            (std::vector<std::string>{std::string(40, 'a')}));
}

TEST(CleanTextList, NonAsciiLettersMustMatchExactly) {
  EXPECT_EQ(clean_text_list({"\u00e9", "\u00c9"}, 8, 40),
            (std::vector<std::string>{"\u00e9", "\u00c9"}));
}

TEST(CleanTextList, KeepsAtMostTheCount) {
  std::vector<std::string> nine;
  for (char c = 'a'; c < 'a' + 9; ++c)
    nine.push_back(std::string(1, c));
  // The entries run from "a" to "i"; the ninth is dropped and the order stays.
  const auto kept = clean_text_list(nine, 8, 40);
  ASSERT_EQ(kept.size(), 8u);
  EXPECT_EQ(kept.back(), "h");
}

// Cleaning twice gives what cleaning once gave, also where a control character or the cut leaves
// white space at an end.
TEST(CleanTextList, SecondCleaningChangesNothing) {
  // Each entry needs trimming after another step: dropping \x01 uncovers a leading space, dropping
  // \x02 a trailing one, and cutting the 41 characters of the second entry to 40 leaves its space
  // at the end, so 39 remain.
  const std::vector<std::string> entries = {"\x01 a", std::string(39, 'b') + " c", "d \x02"};
  const auto once = clean_text_list(entries, 8, 40);
  EXPECT_EQ(once, (std::vector<std::string>{"a", std::string(39, 'b'), "d"}));
  EXPECT_EQ(clean_text_list(once, 8, 40), once);
}

TEST(SanitizeClipVoiceConfig, DefaultStaysDefault) {
  EXPECT_EQ(sanitize_clip_voice_config(default_clip_voice_config(), kSomeSounds),
            default_clip_voice_config());
}

TEST(SanitizeClipVoiceConfig, EmptyListsBecomeDefaultsExceptSounds) {
  ClipVoiceConfig config = default_clip_voice_config();
  // This list is not empty as given but cleans to nothing, so the fallback has to be decided after
  // the cleaning.
  config.phrases = {"   ", "\x01"};
  config.replies = {};
  config.sounds = {};
  const auto sanitized = sanitize_clip_voice_config(config, kNoSounds);
  EXPECT_EQ(sanitized.phrases, default_clip_voice_config().phrases);
  EXPECT_EQ(sanitized.replies, default_clip_voice_config().replies);
  EXPECT_TRUE(sanitized.sounds.empty());
}

TEST(SanitizeClipVoiceConfig, WordsOutsideTheirSetsTakeTheDefault) {
  ClipVoiceConfig config = default_clip_voice_config();
  config.voice = "Deep";
  config.who = "everyone";
  config.sensitivity = "";
  const auto sanitized = sanitize_clip_voice_config(config, kNoSounds);
  EXPECT_EQ(sanitized.voice, "butler");
  EXPECT_EQ(sanitized.who, "me");
  EXPECT_EQ(sanitized.sensitivity, "balanced");
}

TEST(SanitizeClipVoiceConfig, UpgradeRunsOnceBelowRevisionTwo) {
  // A stored list equal to this one is replaced by the default phrases when the revision is below
  // 2, and kept from 2 on.
  const std::vector<std::string> former = {"Jarvis, clip that", "Chat, clip that",
                                           "Clip that, chat"};
  struct Case {
    std::uint32_t revision;
    bool has_sounds;
    std::vector<std::string> phrases;
    std::string voice;
    std::uint32_t revision_after;
  };
  // The voice turns to "sounds" only when the upgrade runs and reply sounds exist. Revision 7
  // stays 7: the upgrade raises a number to 2 but never lowers a higher one.
  const std::vector<Case> cases = {
      {0, true, default_clip_voice_config().phrases, "sounds", 2},
      {0, false, default_clip_voice_config().phrases, "butler", 2},
      {1, false, default_clip_voice_config().phrases, "butler", 2},
      {2, true, former, "butler", 2},
      {7, true, former, "butler", 7},
  };
  for (const Case& c : cases) {
    ClipVoiceConfig config = default_clip_voice_config();
    config.revision = c.revision;
    config.phrases = former;
    const auto sanitized =
        sanitize_clip_voice_config(config, c.has_sounds ? kSomeSounds : kNoSounds);
    EXPECT_EQ(sanitized.phrases, c.phrases) << "revision " << c.revision;
    EXPECT_EQ(sanitized.voice, c.voice) << "revision " << c.revision;
    EXPECT_EQ(sanitized.revision, c.revision_after);
  }
}

TEST(SanitizeClipVoiceConfig, SoundFolderIsAskedOnlyByTheUpgrade) {
  int asked = 0;
  const ReplySoundCheck counting = [&] {
    ++asked;
    return true;
  };
  // The default record already counts as upgraded, so the check must not run here; the total of 1
  // below then comes from the revision 0 record alone.
  sanitize_clip_voice_config(default_clip_voice_config(), counting);
  EXPECT_EQ(asked, 0);
  ClipVoiceConfig old = default_clip_voice_config();
  old.revision = 0;
  sanitize_clip_voice_config(old, counting);
  EXPECT_EQ(asked, 1);
}

}  // namespace
}  // namespace quenda::records
