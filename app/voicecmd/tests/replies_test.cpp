// Reply sounds converted by the real FFmpeg and spoken replies rendered by the espeak-ng
// stand-in of the text-to-speech program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <thread>

#include "app/voicecmd/listener.hpp"
#include "app/voicecmd/replies.hpp"
#include "app/voicecmd/tests/host_fixture.hpp"
#include "platform/testing/test_services.hpp"

namespace quenda::voicecmd {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using records::ClipVoiceConfig;

// Tests the condition before the time, so one that already holds succeeds without a pause.
template <class Condition>
bool wait_until(Condition condition, std::chrono::milliseconds limit = 180s) {
  const auto until = std::chrono::steady_clock::now() + quenda::testing::scaled(limit);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

int run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str());
}

// A second of a tone in the format the FFmpeg arguments give.
void make_sound(const fs::path& path, const std::string& codec_arguments) {
  // The quotes keep a path with spaces, such as "Reply sounds", in one argument. A failed ASSERT
  // leaves only this helper, not the test that called it.
  ASSERT_EQ(run(std::string(FFMPEG) + " -nostdin -y -f lavfi -i sine=frequency=440:duration=1 " +
                codec_arguments + " '" + path.string() + "'"),
            0);
}

std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> files;
  // With an error code, a folder that does not exist yet gives an empty list instead of an
  // exception.
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored))
    files.push_back(entry.path());
  // Directory order is unspecified, so sorting makes access by index repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

// Decodes the whole file and discards the output; -xerror makes FFmpeg stop with a failure on a
// decoding error, so a truncated or mixed-up file can be told from a good one.
bool decodes(const fs::path& path) {
  return run(std::string(FFMPEG) + " -nostdin -v error -xerror -i '" + path.string() +
             "' -f null -") == 0;
}

class ReplySounds : public ::testing::Test {
 protected:
  ReplySounds() : fixture("sounds") {}
  fs::path cache() { return fixture.data() / "sound-cache"; }
  HostFixture fixture;
};

TEST_F(ReplySounds, AnMp3ConvertsToTheCacheAndAnEditConvertsAgain) {
  make_sound(fixture.sounds() / "Intro.MP3", "-c:a libmp3lame");
  auto wav = convert_reply_sound(*fixture.host(), "Intro.MP3");
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->format_tag, 1);
  EXPECT_EQ(wav->channels, 2);
  EXPECT_EQ(wav->sample_rate, 48000u);
  EXPECT_EQ(wav->bits_per_sample, 16);
  // One second of 48 kHz stereo at 16 bits is 48000 * 2 * 2 = 192000 bytes; the lower bound leaves
  // room for the codec's trimming.
  EXPECT_GT(wav->data.size(), 180'000u);
  ASSERT_EQ(files_in(cache()).size(), 1u);
  EXPECT_EQ(files_in(cache())[0].extension(), ".wav");

  // Moves only the modification time. Name and size stay the same, so a second cache file shows
  // that the time is part of the key.
  struct utimbuf later {
    time(nullptr) + 100, time(nullptr) + 100
  };
  ASSERT_EQ(::utime((fixture.sounds() / "Intro.MP3").c_str(), &later), 0);
  ASSERT_TRUE(convert_reply_sound(*fixture.host(), "Intro.MP3"));
  // The copy made for the earlier time stays beside the new one.
  EXPECT_EQ(files_in(cache()).size(), 2u);
}

TEST_F(ReplySounds, APlayableWavIsReadDirectlyAndAnExtensibleOneIsConverted) {
  make_sound(fixture.sounds() / "plain.wav", "-c:a pcm_s16le -ar 22050");
  auto plain = convert_reply_sound(*fixture.host(), "plain.wav");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->sample_rate, 22050u);
  EXPECT_TRUE(files_in(cache()).empty());

  make_sound(fixture.sounds() / "four.wav", "-c:a pcm_s16le -ac 4");
  // Makes sure FFmpeg really wrote the extensible header (tag 0xFFFE) for four channels, as
  // otherwise the conversion below would not be tested.
  ASSERT_EQ(read_wav(fixture.sounds() / "four.wav")->format_tag, 0xFFFE);
  auto four = convert_reply_sound(*fixture.host(), "four.wav");
  ASSERT_TRUE(four);
  EXPECT_EQ(four->format_tag, 1);
  EXPECT_EQ(four->channels, 2);
  EXPECT_EQ(four->sample_rate, 48000u);
}

TEST_F(ReplySounds, AnUnconvertibleSoundIsLoggedAndGivesNothing) {
  write_file(fixture.sounds() / "broken.ogg", "not a sound");
  EXPECT_FALSE(convert_reply_sound(*fixture.host(), "broken.ogg"));
  EXPECT_FALSE(convert_reply_sound(*fixture.host(), "missing.ogg"));
  EXPECT_NE(
      read_file(fixture.data() / "clip-voice.log").find("couldn't convert sound \"broken.ogg\""),
      std::string::npos);
  // A failed conversion must leave neither a result nor a work file behind.
  EXPECT_TRUE(files_in(cache()).empty());
}

TEST_F(ReplySounds, ConcurrentPreparationsLeaveCachesThatDecode) {
  make_sound(fixture.sounds() / "a.mp3", "-c:a libmp3lame");
  make_sound(fixture.sounds() / "b.ogg", "-c:a libvorbis");
  make_sound(fixture.sounds() / "c.flac", "-c:a flac");
  ClipVoiceConfig config = records::default_clip_voice_config();
  config.enabled = true;
  config.voice = "sounds";
  auto host = fixture.host();
  std::vector<std::thread> callers;
  // Twenty overlapping calls want the same three cache files, so conversions of one sound can run
  // side by side.
  for (int i = 0; i < 20; ++i)
    callers.emplace_back([&] { prepare_replies(host, config); });
  for (auto& caller : callers)
    caller.join();
  // Every conversion has its own work file; once none is left, all have finished.
  ASSERT_TRUE(wait_until([&] {
    const auto files = files_in(cache());
    return files.size() == 3 && std::none_of(files.begin(), files.end(), [](const fs::path& f) {
             return f.string().find(".part.") != std::string::npos;
           });
  }));
  // Gives a conversion that starts late time to show up before the folder is read again.
  std::this_thread::sleep_for(500ms);
  const auto files = files_in(cache());
  ASSERT_EQ(files.size(), 3u);
  for (const auto& file : files) {
    EXPECT_TRUE(decodes(file)) << file;
    const auto wav = read_wav(file);
    ASSERT_TRUE(wav);
    // The tolerance of 8000 bytes is about 42 ms of sound, enough for codec padding but not for a
    // half-written or doubled file.
    EXPECT_NEAR(static_cast<double>(wav->data.size()), 192'000.0, 8'000.0) << file;
  }
}

class SpokenReplies : public ::testing::Test {
 protected:
  SpokenReplies() : fixture("spoken") {
    fs::create_directories(fixture.resources() / "clipvoice");
    fs::copy_file(FAKE_TTS, fixture.resources() / "clipvoice" / "sherpa-onnx-offline-tts");
    ::setenv("QUENDA_FAKE_TTS_LOG", (fixture.folder.path() / "tts.log").c_str(), 1);
  }
  // The environment belongs to the whole process, so both variables are removed before the next
  // test.
  ~SpokenReplies() override {
    ::unsetenv("QUENDA_FAKE_TTS_LOG");
    ::unsetenv("QUENDA_FAKE_TTS_FAIL");
  }
  ClipVoiceConfig spoken(std::vector<std::string> replies) {
    ClipVoiceConfig config = records::default_clip_voice_config();
    config.enabled = true;
    config.voice = "deep";
    config.replies = std::move(replies);
    return config;
  }
  // Reads the flag under the mutex that guards it. A clear flag alone does not show that work was
  // done, so the tests pair it with an event or a number of runs.
  bool renderer_done() {
    std::lock_guard lock(fixture.host()->render_mutex);
    return !fixture.host()->render_flag;
  }
  std::vector<std::string> tts_runs() {
    std::vector<std::string> lines;
    std::string text = read_file(fixture.folder.path() / "tts.log");
    // Takes only lines ended by a newline, so "a" newline "b" gives one run, and a missing log
    // gives none.
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
      lines.push_back(text.substr(at, end - at));
    return lines;
  }
  HostFixture fixture;
};

TEST_F(SpokenReplies, TheStandInFillsTheReplyCache) {
  const auto config = spoken({"Saved it.", "Got it."});
  apply_clip_voice(fixture.host(), config, "", true);
  // Three renderings for two replies, as the "Replay is off." notice is spoken too.
  ASSERT_TRUE(fixture.recorded->wait_event("\"rendering\":3"));
  ASSERT_TRUE(wait_until([&] { return renderer_done(); }));
  for (const char* text : {"Saved it.", "Got it.", "Replay is off."}) {
    const auto wav = read_wav(reply_cache_path(fixture.data(), "deep", text));
    ASSERT_TRUE(wav) << text;
    EXPECT_TRUE(is_playable(*wav));
    EXPECT_GT(wav->data.size(), 1000u);
  }
  // The runs come in the order of the replies with the notice last, and "deep" maps to speaker 6.
  EXPECT_EQ(tts_runs(),
            (std::vector<std::string>{"Saved it. sid=6", "Got it. sid=6", "Replay is off. sid=6"}));
  EXPECT_TRUE(fixture.recorded->wait_latest_event("\"rendering\":0"));
  // Rendered replies are not rendered again, and the spoken reply plays instead of the chime.
  apply_clip_voice(fixture.host(), config, "", true);
  // That nothing happens cannot be waited for, so a fixed pause gives an unwanted run time to
  // reach the log.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(tts_runs().size(), 3u);
  play_reply(fixture.host(), config, "Got it.");
  // Equal to the cached file, so what played was the rendered speech and not the chime.
  EXPECT_EQ(fixture.audio->wait_played(1).at(0).wav,
            *read_wav(reply_cache_path(fixture.data(), "deep", "Got it.")));
}

TEST_F(SpokenReplies, ABrokenProgramRunsOncePerReplyAndSync) {
  ::setenv("QUENDA_FAKE_TTS_FAIL", "1", 1);
  apply_clip_voice(fixture.host(), spoken({"Saved it."}), "", true);
  ASSERT_TRUE(wait_until([&] { return tts_runs().size() >= 2 && renderer_done(); }));
  // A renderer that kept retrying would add more lines within this second.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(tts_runs().size(), 2u);
  EXPECT_TRUE(renderer_done());
  EXPECT_FALSE(fs::exists(reply_cache_path(fixture.data(), "deep", "Saved it.")));
  EXPECT_TRUE(files_in(voice_replies_dir(fixture.data())).empty());
}

TEST_F(SpokenReplies, AReplyThatLooksLikeAnOptionIsOnlySpoken) {
  const fs::path pwned = fixture.folder.path() / "pwned.wav";
  // Read as an option, this text would redirect the output to the other file; after "--" it is
  // plain text to speak.
  const std::string reply = "--output-filename=" + pwned.string();
  apply_clip_voice(fixture.host(), spoken({reply}), "", true);
  ASSERT_TRUE(wait_until([&] { return tts_runs().size() == 2 && renderer_done(); }));
  EXPECT_FALSE(fs::exists(pwned));
  // The speech lands under the cache name derived from the voice and the text, like any other
  // reply.
  EXPECT_TRUE(read_wav(reply_cache_path(fixture.data(), "deep", reply)));
}

}  // namespace
}  // namespace quenda::voicecmd
