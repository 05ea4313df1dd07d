// Clip by voice over fakes: the folder, the keywords file, the speech gate, the chime, the
// 4-second rule, the state and the log.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>

#include "app/voicecmd/audio_state.hpp"
#include "app/voicecmd/folder.hpp"
#include "app/voicecmd/listener.hpp"
#include "app/voicecmd/phrases.hpp"
#include "app/voicecmd/replies.hpp"
#include "app/voicecmd/tests/bpe_model.hpp"
#include "app/voicecmd/tests/host_fixture.hpp"
#include "common/testing/wav_chunks.hpp"

namespace quenda::voicecmd {
namespace {

using namespace testing;
using records::ClipVoiceConfig;

// --- reply-sound folder ---

TEST(ReplySoundFolder, ListsSoundsSortedByLowerCaseName) {
  // The names cover the rules for the list: the extension matches in any case, ".wav" has no name
  // before it, and for "c.flac.bak" only the last extension counts. Sorting by plain bytes would
  // put "Intro.MP3" first, since capitals come before small letters.
  TemporaryFolder folder("list");
  for (const char* name : {"Intro.MP3", "b.wav", "a.Ogg", "notes.txt", ".wav", "c.flac.bak"})
    write_file(folder.path() / name, "x");
  EXPECT_EQ(list_reply_sound_files(folder.path()),
            (std::vector<std::string>{"a.Ogg", "b.wav", "Intro.MP3"}));
  // A missing folder is an empty list, not an error.
  EXPECT_TRUE(list_reply_sound_files(folder.path() / "missing").empty());
}

TEST(ReplySoundFolder, OnlyListedNamesAreOffered) {
  TemporaryFolder folder("listed");
  write_file(folder.path() / "sounds" / "a.wav", "x");
  // This file really exists one level above the sounds, so "../x.wav" must be refused because it
  // is not in the list, not because nothing is there. "A.WAV" shows that the name has to match in
  // case too.
  write_file(folder.path() / "x.wav", "x");
  const auto sounds = folder.path() / "sounds";
  EXPECT_EQ(listed_reply_sound(sounds, "a.wav"), "a.wav");
  for (const char* name : {"../x.wav", "../x", "/etc/passwd", "", "A.WAV"})
    EXPECT_FALSE(listed_reply_sound(sounds, name)) << name;
}

TEST(ReplySoundFolder, IsUnderDocuments) {
  EXPECT_EQ(reply_sounds_dir("/home/u/Documents"), "/home/u/Documents/Quenda/Reply sounds");
  // The folder does not exist, yet its path is still reported along with an empty list.
  const auto sounds = list_reply_sounds("/nowhere");
  EXPECT_EQ(record::to_compact(sounds),
            "{\"folder\":\"/nowhere/Quenda/Reply sounds\",\"sounds\":[]}");
}

// --- keywords file ---

// A BPE model trained by Debian's spm_train on upper-case phrases, once for the whole program.
class Keywords : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new TemporaryFolder("spm");
    ASSERT_TRUE(train_bpe_model(folder_->path()));
    // The loaded model is copied to the heap so that it outlives this function and serves every
    // test of the suite.
    model_ = new voice_types::SpmModel(
        *voice_types::SpmModel::load(read_file(folder_->path() / "bpe.model")));
  }
  static void TearDownTestSuite() {
    delete model_;
    delete folder_;
  }

  // Returns only lines closed by a newline. Text after the last newline is left out, so a keywords
  // line written without its ending would show up as a missing line.
  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      out.push_back(text.substr(start, end - start));
    return out;
  }
  // The line's tail after its pieces: ":score #threshold @tag".
  static std::string tail(const std::string& line) { return line.substr(line.find(" :") + 1); }

  static ClipVoiceConfig config(std::vector<std::string> phrases, std::string sensitivity) {
    ClipVoiceConfig c = records::default_clip_voice_config();
    c.phrases = std::move(phrases);
    c.sensitivity = std::move(sensitivity);
    return c;
  }

  static inline TemporaryFolder* folder_ = nullptr;
  static inline voice_types::SpmModel* model_ = nullptr;
};

TEST_F(Keywords, ShortPhrasesGetAHigherThreshold) {
  // Each case gives the tails for a two-word phrase and a three-word one. The two-word phrase
  // always gets 0.10 more: under strict, 0.45 becomes 0.55. "loud" is not a known sensitivity and
  // gives the same numbers as balanced.
  struct Case {
    std::string sensitivity;
    std::vector<std::string> tails;
  };
  const std::vector<Case> cases = {
      {"balanced", {":1.5 #0.40 @P0", ":1.5 #0.30 @P1"}},
      {"relaxed", {":2 #0.30 @P0", ":2 #0.20 @P1"}},
      {"strict", {":1 #0.55 @P0", ":1 #0.45 @P1"}},
      {"loud", {":1.5 #0.40 @P0", ":1.5 #0.30 @P1"}},
  };
  for (const Case& c : cases) {
    auto text =
        keywords_file_text(*model_, config({"Clip that", "Clip that, chat"}, c.sensitivity));
    ASSERT_TRUE(text.ok()) << text.error().text();
    const auto got = lines(*text);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(tail(got[0]), c.tails[0]) << c.sensitivity;
    EXPECT_EQ(tail(got[1]), c.tails[1]) << c.sensitivity;
  }
}

TEST_F(Keywords, PiecesAreTheModelsUpperCaseEncoding) {
  // The first two phrases have no letters and write no line, but they still count, so the only
  // line carries @P2. The words go to the model in upper case, as it was trained.
  auto text = keywords_file_text(*model_, config({"!!", "??", "Clip that"}, "strict"));
  ASSERT_TRUE(text.ok());
  const auto pieces = model_->encode(std::vector<std::string>{"CLIP", "THAT"});
  ASSERT_TRUE(pieces);
  std::string expected;
  // Each piece is followed by a space, the last one included, and that space is what separates the
  // pieces from ":1".
  for (const auto& piece : *pieces)
    expected += piece + " ";
  EXPECT_EQ(*text, expected + ":1 #0.55 @P2\n");
}

TEST_F(Keywords, TheProductNameIsSpelledAsTheModelKnowsIt) {
  auto text = keywords_file_text(*model_, config({"Wexo, clip that"}, "balanced"));
  ASSERT_TRUE(text.ok());
  // The phrase is written "Wexo" but must be encoded as WEXOO, and the comma is dropped.
  auto expected = model_->encode(std::vector<std::string>{"WEXOO", "CLIP", "THAT"});
  ASSERT_TRUE(expected);
  // Compares lengths: every piece counts with one space after it, and the last space is taken off
  // because the text is cut just before " :".
  EXPECT_EQ(text->substr(0, text->find(" :")).size(), [&] {
    std::size_t size = 0;
    for (const auto& piece : *expected)
      size += piece.size() + 1;
    return size - 1;
  }());
}

TEST_F(Keywords, UnwritablePhrasesKeepTheLaterIndexes) {
  // The second and third phrases cannot be written. The fourth must still be @P3, because the tag
  // is an index into the phrases as configured; numbering the written lines instead would report
  // the wrong phrase when it is heard.
  auto text = keywords_file_text(
      *model_,
      config({"Clip that", "\xe6\x97\xa5\xe6\x9c\xac", "...", "Clip that chat"}, "balanced"));
  ASSERT_TRUE(text.ok());
  const auto got = lines(*text);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(tail(got[0]), ":1.5 #0.40 @P0");
  EXPECT_EQ(tail(got[1]), ":1.5 #0.30 @P3");
}

TEST_F(Keywords, NoWritablePhraseIsAnError) {
  // With no line to write the result is an error, since a spotter given an empty keywords file
  // would have nothing to listen for.
  auto text = keywords_file_text(*model_, config({"\xe6\x97\xa5", "!!"}, "balanced"));
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().text(), "None of the phrases can be listened for. Use English words.");
}

TEST(SpotterTags, NameThePhraseByIndex) {
  const std::vector<std::string> phrases = {"a", "b", "c", "d", "e", "f", "g", "h"};
  // Leading P's are skipped and a plus sign is accepted. A tag without a readable number counts as
  // index 0 and names the first phrase, while a number past the end, such as 12 of 8, names none.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"P3", "d"}, {"PP1", "b"}, {"P+2", "c"}, {"P12", ""}, {"Pxyz", "a"}, {"", "a"}, {"P7", "h"}};
  for (const auto& [tag, phrase] : cases)
    EXPECT_EQ(phrase_of_tag(phrases, tag), phrase) << tag;
}

TEST(SessionKeys, ChangeWithPhrasesSensitivityAndMicrophoneOnly) {
  ClipVoiceConfig config = records::default_clip_voice_config();
  const std::string key = session_key(config, "mic");
  // Phrases are joined with the byte 1, and the three parts with a bar. The literals are split
  // after each \x01 because a hex escape takes every hex digit that follows, and the C of "Clip"
  // is one.
  EXPECT_EQ(key,
            "Wexo, clip that\x01"
            "Clip that, Wexo\x01"
            "Clip that\x01"
            "Clip that, chat|balanced|mic");
  ClipVoiceConfig replies = config;
  replies.replies = {"Saved."};
  replies.voice = "deep";
  EXPECT_EQ(session_key(replies, "mic"), key);
  ClipVoiceConfig reordered = config;
  // Order matters although the set of phrases is the same: the spotter's tags are positions, so a
  // running spotter would name the wrong phrase after a swap.
  std::swap(reordered.phrases[0], reordered.phrases[1]);
  EXPECT_NE(session_key(reordered, "mic"), key);
  EXPECT_NE(session_key(config, "other"), key);
}

// --- speech gate ---

struct GateRun {
  // One entry per call of the gate's send function, so tests can check how the audio is split as
  // well as what it holds. Both lists are declared before the gate, whose callbacks write to them.
  std::vector<std::vector<std::int16_t>> sends;
  std::vector<std::string> logs;
  // A span does not own its samples, so they are copied here. The callbacks hold this object's
  // address, so a GateRun has to stay where it was made.
  SpeechGate gate{[this](std::span<const std::int16_t> samples) -> Result<void> {
                    sends.emplace_back(samples.begin(), samples.end());
                    return {};
                  },
                  [this](const std::string& line) { logs.push_back(line); }};

  // Passes all the frames in a single push. The gate still cuts them into frames of 160 samples
  // and handles them one by one.
  void frames(std::size_t count, std::int16_t value) {
    std::vector<std::int16_t> samples(count * SpeechGate::kFrameSamples, value);
    ASSERT_TRUE(gate.push(samples).ok());
  }
  std::size_t sent_samples() const {
    std::size_t total = 0;
    for (const auto& send : sends)
      total += send.size();
    return total;
  }
};

TEST(SpeechGate, AClickGoesWithItsPreRollTrailingQuietAndZeros) {
  GateRun run;
  run.frames(100, 10);  // 1 s of quiet: only the last 400 ms are kept
  EXPECT_TRUE(run.sends.empty());
  run.frames(1, 8000);
  ASSERT_EQ(run.sends.size(), 2u);
  // The kept quiet goes out as one send of 40 frames, 400 ms at 16 kHz, ahead of the frame that
  // opened the gate.
  EXPECT_EQ(run.sends[0], std::vector<std::int16_t>(6400, 10));
  EXPECT_EQ(run.sends[1], std::vector<std::int16_t>(160, 8000));
  ASSERT_EQ(run.logs.size(), 1u);
  // The level is a fraction of full scale: 8000 / 32768 = 0.2441, logged with three decimals.
  EXPECT_EQ(run.logs[0], "speech, level 0.244");
  // While the gate is open each frame is its own send, quiet or not. After 79 quiet frames, 790
  // ms, the speech has not ended yet.
  run.frames(79, 10);
  EXPECT_EQ(run.sends.size(), 2u + 79u);
  run.frames(1, 10);
  // The 80th quiet frame is sent like the others and then closes the gate, which adds one send of
  // 8000 zeros, or 500 ms: 2 + 80 + 1 = 83.
  ASSERT_EQ(run.sends.size(), 2u + 80u + 1u);
  EXPECT_EQ(run.sends.back(), std::vector<std::int16_t>(8000, 0));
  // After the zeros the gate waits for speech again.
  run.frames(10, 10);
  EXPECT_EQ(run.sends.size(), 83u);
}

TEST(SpeechGate, QuietOf790MillisecondsDoesNotEndTheSpeech) {
  GateRun run;
  run.frames(1, 8000);
  run.frames(79, 10);
  // A loud frame starts the count of quiet frames again. Added together, the two stretches would
  // be 158 frames, well over the 80 that end the speech.
  run.frames(1, 8000);
  run.frames(79, 10);
  // All 160 frames arrive and nothing else: there are no zeros because the gate never closed, and
  // no kept quiet because the first frame was already loud.
  EXPECT_EQ(run.sent_samples(), (1 + 79 + 1 + 79) * 160u);
  // The line is logged when speech begins, so the second loud frame, still inside the same speech,
  // adds none.
  EXPECT_EQ(run.logs.size(), 1u);
}

TEST(SpeechGate, FramesAreCutFromPacketsOfAnySize) {
  GateRun run;
  // 100 samples are less than a frame and are held back. The second packet makes 200: one frame of
  // 160 goes out and 40 samples wait for the next packet.
  std::vector<std::int16_t> loud(100, 8000);
  ASSERT_TRUE(run.gate.push(loud).ok());
  EXPECT_TRUE(run.sends.empty());
  ASSERT_TRUE(run.gate.push(loud).ok());
  ASSERT_EQ(run.sends.size(), 1u);
  EXPECT_EQ(run.sends[0].size(), 160u);
}

// --- chime, hashes, WAV files ---

TEST(Chime, MatchesTheTwoToneFormula) {
  std::vector<std::int16_t> expected;
  // The loudness rises in a straight line over the first 2.5 ms, 60 samples, which avoids a click
  // at the start, and then falls with the square of the time left. The peak stays under 0.35 of
  // full scale. Time starts from zero in each call, so the second tone has its own rise.
  auto tone = [&](int count, float angular) {
    for (int n = 0; n < count; ++n) {
      const float t = static_cast<float>(n) / 24000.0f;
      const float fade = 1.0f - static_cast<float>(n) / static_cast<float>(count);
      const float envelope = std::min(400.0f * t, 1.0f) * (fade * fade) * 0.35f;
      const float value = std::sin(angular * t) * envelope * 32767.0f;
      expected.push_back(static_cast<std::int16_t>(std::clamp(value, -32768.0f, 32767.0f)));
    }
  };
  // 2880 samples at 24 kHz are 0.12 s, and 5529.203 radians per second is 880 Hz. The second tone
  // is 5280 samples, 0.22 s, at about 1318.5 Hz. Together they make the 8160 samples checked
  // below.
  tone(2880, 5529.203f);
  tone(5280, 8284.38f);
  const ReplyWav chime = synth_chime();
  EXPECT_EQ(chime.format_tag, 1);
  EXPECT_EQ(chime.channels, 1);
  EXPECT_EQ(chime.sample_rate, 24000u);
  EXPECT_EQ(chime.bytes_per_second, 48000u);
  EXPECT_EQ(chime.block_size, 2);
  EXPECT_EQ(chime.bits_per_sample, 16);
  ASSERT_EQ(chime.data.size(), 8160u * 2);
  std::vector<std::int16_t> got(8160);
  std::memcpy(got.data(), chime.data.data(), chime.data.size());
  // The comparison is exact, so the chime has to be computed in single precision and cut toward
  // zero just as here. Rounding instead would change samples by one.
  EXPECT_EQ(got, expected);
}

TEST(CacheNames, UseFnv1a) {
  // Hashing no bytes gives the FNV-1a starting value. This and the result for "a" are fixed by the
  // algorithm, so a change in the hash shows here before it silently orphans cached replies.
  EXPECT_EQ(hex16(fnv1a64({})), "cbf29ce484222325");
  const std::string a = "a";
  EXPECT_EQ(hex16(fnv1a64({reinterpret_cast<const std::uint8_t*>(a.data()), 1})),
            "af63dc4c8601ec8c");
  // The cached file depends on both the voice and the text. If either were left out, one voice or
  // reply would be played in place of another.
  EXPECT_NE(reply_cache_path("/d", "butler", "Saved."), reply_cache_path("/d", "deep", "Saved."));
  EXPECT_NE(reply_cache_path("/d", "butler", "Saved."), reply_cache_path("/d", "butler", "Done."));
  EXPECT_EQ(reply_cache_path("/d", "butler", "x").parent_path(), "/d/voice-replies");
  // Each of the two numbers changes the name by itself, so a converted copy is not reused once
  // either of them differs for the same file name.
  EXPECT_NE(converted_sound_path("/d", "a.mp3", 10, 5), converted_sound_path("/d", "a.mp3", 10, 6));
  EXPECT_NE(converted_sound_path("/d", "a.mp3", 10, 5), converted_sound_path("/d", "a.mp3", 11, 5));
}

TEST(ReplyGain, IsCappedAndNearOneLeavesTheData) {
  // 16-bit little-endian samples 4096, -4096 and 32767, followed by one stray byte that is no full
  // sample.
  ReplyWav pcm{1, 1, 24000, 48000, 2, 16, std::string("\x00\x10\x00\xf0\xff\x7f\x01", 7)};
  // The gain of 3 is capped at 2, so 4096 becomes 8192 and not 12288. 32767 would overflow and is
  // held at the maximum, and the stray byte is dropped.
  const std::string doubled = scaled_samples(pcm, 3.0f);
  EXPECT_EQ(doubled, std::string("\x00\x20\x00\xe0\xff\x7f", 6));  // 4096*2, -4096*2, clamped
  // So close to 1 the data comes back untouched, stray byte included, because no samples are
  // worked through.
  EXPECT_EQ(scaled_samples(pcm, 0.995f), pcm.data);
  EXPECT_EQ(scaled_samples(pcm, 1.005f), pcm.data);
  const std::string half = scaled_samples(pcm, 0.5f);
  EXPECT_EQ(half.substr(0, 2), std::string("\x00\x08", 2));
  // Format 3 with 32 bits holds float samples. Doubling takes 0.75 to 1.5 and -0.8 to -1.6, which
  // are held at 1 and -1.
  ReplyWav floats{3, 1, 48000, 192000, 4, 32, {}};
  for (float v : {0.25f, 0.75f, -0.8f}) {
    floats.data.append(reinterpret_cast<const char*>(&v), 4);
  }
  const std::string scaled = scaled_samples(floats, 2.0f);
  float out[3];
  std::memcpy(out, scaled.data(), 12);
  EXPECT_FLOAT_EQ(out[0], 0.5f);
  EXPECT_FLOAT_EQ(out[1], 1.0f);
  EXPECT_FLOAT_EQ(out[2], -1.0f);
  // Neither 16-bit integers nor 32-bit floats: the data is passed on as it is, even with a gain of
  // 2.
  ReplyWav other{2, 1, 8000, 4000, 1, 4, "abc"};
  EXPECT_EQ(scaled_samples(other, 2.0f), "abc");
}

// --- replies ---

TEST(Replies, RepeatedOutputsPlayOnce) {
  HostFixture fixture("targets");
  *fixture.targets = {{"a", 1.0f}, {"b", 0.5f}, {"a", 0.8f}, {"", 1.0f}, {"b", 1.0f}};
  // The first entry for an output decides its gain, so "a" plays at 1.0 and "b" at 0.5, whatever
  // the later entries say. The entry with an empty id is skipped.
  auto host = fixture.host();
  ClipVoiceConfig config = records::default_clip_voice_config();
  config.voice = "chime";
  play_reply(host, config, "");
  const auto played = fixture.audio->wait_played(2);
  // wait_played returns at the second play, so a short pause gives an unwanted third one time to
  // arrive before the count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(fixture.audio->played.size(), 2u);
  // The outputs may start in either order, so the ids are compared as a set.
  std::set<std::string> ids = {played[0].id, played[1].id};
  EXPECT_EQ(ids, (std::set<std::string>{"a", "b"}));
  for (const auto& p : played) {
    if (p.id == "a") {
      EXPECT_EQ(p.wav, synth_chime());
    } else {
      EXPECT_EQ(p.wav.data, scaled_samples(synth_chime(), 0.5f));
    }
  }
}

TEST(Replies, PickedByTheClockOrTheFirst) {
  HostFixture fixture("pick");
  auto host = fixture.host();
  ClipVoiceConfig config = records::default_clip_voice_config();
  config.random = false;
  EXPECT_EQ(pick_reply_text(*host, config), "As you wish. Clipped.");
  config.random = true;
  const auto picked = pick_reply_text(*host, config);
  // The pick follows the clock, so the test can only ask that it is one of the replies.
  EXPECT_NE(std::find(config.replies.begin(), config.replies.end(), picked), config.replies.end());
  config.voice = "sounds";
  // With the "sounds" voice the reply is a file name. The folder is still empty, so there is
  // nothing to pick.
  EXPECT_EQ(pick_reply_text(*host, config), "");
  write_file(fixture.sounds() / "b.wav", "x");
  write_file(fixture.sounds() / "a.mp3", "x");
  config.random = false;
  // Not random means the first of the sorted list, so "a.mp3" wins although "b.wav" was written
  // first.
  EXPECT_EQ(pick_reply_text(*host, config), "a.mp3");
  // Chosen names narrow the list, and those no longer in the folder are passed over.
  config.sounds = {"b.wav", "gone.mp3"};
  EXPECT_EQ(pick_reply_text(*host, config), "b.wav");
  // When every chosen file is gone the result is empty. It does not fall back to the other sounds
  // in the folder, which the user did not choose.
  config.sounds = {"gone.mp3"};
  EXPECT_EQ(pick_reply_text(*host, config), "");
}

TEST(Replies, NobodyHearsNothing) {
  HostFixture fixture("nobody");
  ClipVoiceConfig config = records::default_clip_voice_config();
  config.who = "nobody";
  play_reply(fixture.host(), config, "");
  // A play that must not happen cannot be waited for, so the test allows it 200 ms to appear.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(fixture.audio->played.empty());
}

TEST(Replies, UnrenderedSpokenReplyPlaysTheChime) {
  HostFixture fixture("unrendered");
  // The default voice is a spoken one, and this fixture holds no rendered file for the text. The
  // chime stands in so that the user still hears an answer.
  ClipVoiceConfig config = records::default_clip_voice_config();
  play_reply(fixture.host(), config, "Done. It's saved.");
  EXPECT_EQ(fixture.audio->wait_played(1).at(0).wav, synth_chime());
}

TEST(Replies, PreviewPlaysOnlyListedSounds) {
  HostFixture fixture("preview");
  // Lies one level above the sounds folder, so the name "../x" used below leads to a file that
  // exists.
  write_file(fixture.folder.path() / "Documents" / "Quenda" / "x", "secret");
  write_file(fixture.sounds() / "a.wav",
             quenda::testing::riff(quenda::testing::fmt_chunk(1) +
                                   quenda::testing::chunk("data", std::string(400, '\x01'), 400)));
  auto host = fixture.host();
  preview_reply_sound(host, "../x");
  preview_reply_sound(host, "missing.wav");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(fixture.audio->played.empty());
  preview_reply_sound(host, "a.wav");
  // Also shows that nothing from the two refused names was played late: the first sound on record
  // is the listed one, with its samples unchanged.
  EXPECT_EQ(fixture.audio->wait_played(1).at(0).wav.data, std::string(400, '\x01'));
}

// --- phrases ---

class Phrases : public ::testing::Test {
 protected:
  Phrases() : fixture("phrases") {
    ClipVoiceConfig config = records::default_clip_voice_config();
    // The chime needs no rendered speech, so a heard phrase gets its audible answer at once.
    config.voice = "chime";
    std::lock_guard lock(fixture.host()->config_mutex);
    fixture.host()->config = config;
  }
  // Sets the fake clock and reports the phrase at that moment, so the tests need no real waiting.
  // The 100 seconds added keep a test's time 0 away from the clock's own zero.
  void hear_at(double seconds) {
    *fixture.now = std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(seconds + 100)));
    on_phrase_heard(fixture.host(), "Clip that");
  }
  int saves() {
    std::lock_guard lock(fixture.recorded->mutex);
    return fixture.recorded->saves;
  }
  std::string log() { return read_file(fixture.data() / "clip-voice.log"); }

  HostFixture fixture;
};

TEST_F(Phrases, AnIgnoredPhraseDoesNotMoveTheWindow) {
  hear_at(0);
  hear_at(3);
  EXPECT_EQ(saves(), 1);
  // The window is counted from the last accepted phrase: 5 - 0 is more than 4 seconds, so this one
  // saves. Had the ignored phrase at 3 moved the window, the gap would be only 2.
  hear_at(5);
  EXPECT_EQ(saves(), 2);
}

TEST_F(Phrases, FourSecondsApartBothSaveButNotJustUnder) {
  hear_at(0);
  hear_at(3.9);
  EXPECT_EQ(saves(), 1);
  // Exactly 4 seconds is enough. The gap is measured from 0, since the phrase at 3.9 was ignored.
  hear_at(4.0);
  EXPECT_EQ(saves(), 2);
  EXPECT_NE(log().find("heard \"Clip that\""), std::string::npos);
  EXPECT_NE(log().find("replay on: true, save: Some(\"ok\")"), std::string::npos);
}

TEST_F(Phrases, ReplayOffSavesNothingAndSaysSo) {
  fixture.replay_on->store(false);
  hear_at(0);
  EXPECT_EQ(saves(), 0);
  // A phrase heard with replay off is still recorded in the state, with a time, but marked as not
  // clipped.
  const std::string state = clip_voice_state_json(*fixture.host());
  EXPECT_NE(state.find("\"lastPhrase\":\"Clip that\""), std::string::npos) << state;
  EXPECT_NE(state.find("\"lastClipped\":false"), std::string::npos);
  EXPECT_EQ(state.find("\"lastAt\":0,"), std::string::npos);
  // The reply is played in the background, so the test waits for it before looking for the log
  // lines.
  fixture.audio->wait_played(1);
  EXPECT_NE(log().find("replay on: false, save: None"), std::string::npos) << log();
  EXPECT_NE(log().find("reply \"Replay is off.\" on 1 device(s)"), std::string::npos) << log();
  // The user has already heard that replay is off, so no toast is shown. The next test covers the
  // case where nobody hears replies.
  EXPECT_TRUE(fixture.recorded->toasts.empty());
}

TEST_F(Phrases, ReplayOffForNobodyShowsTheNeutralToast) {
  fixture.replay_on->store(false);
  {
    // The lock is held only for this block. It has to be released before hear_at, whose handling
    // of the phrase reads the same settings.
    std::lock_guard lock(fixture.host()->config_mutex);
    fixture.host()->config.who = "nobody";
  }
  hear_at(0);
  // Without a sound to carry the message, the toast is the only sign that the phrase was heard but
  // nothing was saved. The recorder puts the toast's kind before its text.
  EXPECT_EQ(fixture.recorded->toasts, std::vector<std::string>{"neutral Replay is off"});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(fixture.audio->played.empty());
}

TEST_F(Phrases, TestReplyChangesNoState) {
  // The test button plays a reply without a phrase having been heard, so the last phrase, its time
  // and its result must stay the same and nothing may be saved.
  const std::string before = clip_voice_state_json(*fixture.host());
  clip_voice_test(fixture.host());
  fixture.audio->wait_played(1);
  EXPECT_EQ(clip_voice_state_json(*fixture.host()), before);
  EXPECT_EQ(saves(), 0);
}

// --- state and log ---

TEST(ClipVoiceStateJson, KeepsItsKeyOrder) {
  HostFixture fixture("state");
  // The whole text is compared, so a renamed, added or moved key fails here.
  EXPECT_EQ(clip_voice_state_json(*fixture.host()),
            "{\"state\":\"off\",\"message\":\"\",\"available\":false,\"lastPhrase\":\"\","
            "\"lastAt\":0,\"lastClipped\":false,\"rendering\":0}");
  EXPECT_EQ(audio_state_json(*fixture.host(), "{\"state\":\"off\"}").substr(0, 22),
            "{\"clipVoice\":{\"state\":");
  // An empty mixer text is written as null, since an empty value after the colon would not be
  // valid JSON.
  EXPECT_NE(audio_state_json(*fixture.host(), "").find(",\"mixer\":null}"), std::string::npos);
}

TEST(ClipVoiceLog, MovesAsideOnlyAboveSixtyFourKibibytes) {
  TemporaryFolder folder("log");
  const auto log = folder.path() / "clip-voice.log";
  // Exactly 64 KiB is not yet too large: the line is appended and no old log appears. One byte
  // more, as below, moves the file aside before the new line is written.
  write_file(log, std::string(65'536, 'x'));
  clip_voice_log(folder.path(), "one");
  EXPECT_FALSE(fs::exists(folder.path() / "clip-voice.old.log"));
  EXPECT_GT(fs::file_size(log), 65'537u);
  write_file(log, std::string(65'537, 'x'));
  clip_voice_log(folder.path(), "two");
  // The old log keeps its size, so the new line went into a fresh file and not onto the end of the
  // old one.
  EXPECT_EQ(fs::file_size(folder.path() / "clip-voice.old.log"), 65'537u);
  const std::string text = read_file(log);
  // The time at the start of the line varies, so only the text from the first space on is
  // compared. This also shows that the new log holds a single line.
  EXPECT_EQ(text.substr(text.find(' ')), " two\n");
}

// --- applying the settings ---

class Apply : public ::testing::Test {
 protected:
  Apply() : fixture("apply") {}
  // Just enough for the files to count as present. No bpe.model is written, so these tests stop
  // short of starting a session.
  void install_files() {
    write_file(fixture.resources() / "clipvoice" / "quenda-kws", "#!/bin/sh\nexit 0\n");
    write_file(fixture.resources() / "clipvoice" / "kws" / "tokens.txt", "a 1\n");
  }
  ClipVoiceConfig enabled() {
    ClipVoiceConfig config = records::default_clip_voice_config();
    config.enabled = true;
    config.voice = "chime";
    return config;
  }
  std::string state() { return clip_voice_state_json(*fixture.host()); }

  HostFixture fixture;
};

TEST_F(Apply, OffPausedAndMissingFiles) {
  apply_clip_voice(fixture.host(), records::default_clip_voice_config(), "", true);
  EXPECT_EQ(state().substr(0, 33), "{\"state\":\"off\",\"message\":\"\",\"avai");
  // Replay is on but nothing is installed yet, so the missing files are reported as an error
  // instead of a session being started.
  apply_clip_voice(fixture.host(), enabled(), "", true);
  EXPECT_NE(state().find("\"state\":\"error\",\"message\":\"Clip by voice files are missing. "
                         "Reinstall Quenda.\",\"available\":false"),
            std::string::npos)
      << state();
  install_files();
  // With the files in place and replay off, the state is "paused" but available, which tells this
  // case apart from a broken installation.
  apply_clip_voice(fixture.host(), enabled(), "", false);
  EXPECT_NE(state().find("\"state\":\"paused\",\"message\":\"Listens while Instant Replay is "
                         "on.\",\"available\":true"),
            std::string::npos)
      << state();
  // Paused means that nothing runs: there is no listener, and the microphone was not opened at any
  // step of this test.
  EXPECT_FALSE(fixture.host()->listener);
  EXPECT_EQ(fixture.audio->feed->opened, 0);
}

TEST_F(Apply, FilesMustBeRegularFilesNotLinks) {
  install_files();
  EXPECT_TRUE(clip_voice_files_present(fixture.resources()));
  const auto tokens = fixture.resources() / "clipvoice" / "kws" / "tokens.txt";
  // The link leads to the real file with the right contents, so it is refused for being a link and
  // not for what it points to.
  fs::rename(tokens, tokens.string() + ".real");
  fs::create_symlink(tokens.string() + ".real", tokens);
  EXPECT_FALSE(clip_voice_files_present(fixture.resources()));
  fs::remove(tokens);
  // The name exists again, this time as a folder, so checking only that the path exists would not
  // be enough.
  fs::create_directory(tokens);
  EXPECT_FALSE(clip_voice_files_present(fixture.resources()));
}

}  // namespace
}  // namespace quenda::voicecmd
