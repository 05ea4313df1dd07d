// The listener session end to end over the scripted spotter program and a fake microphone: the
// keywords file and arguments, the gated audio the spotter reads, heard phrases, a killed spotter
// and the syncs that keep or restart the session.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "app/voicecmd/listener.hpp"
#include "app/voicecmd/tests/bpe_model.hpp"
#include "app/voicecmd/tests/host_fixture.hpp"
#include "platform/testing/test_services.hpp"

namespace quenda::voicecmd {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using records::ClipVoiceConfig;

// Runs the listener against a scripted spotter program that leaves its arguments, its process id
// and the audio it reads as files in one folder. Each test applies settings through
// apply_clip_voice, pushes frames into the fake microphone and then polls the recorded events, the
// state text or those files, since the session works in the background. The constructor must lay
// out the program, the tokens and the model before the first apply, and the destructor turns the
// feature off and waits for the spotters to go before the folder is removed.
class Session : public ::testing::Test {
 protected:
  Session() : fixture("session") {
    const fs::path clipvoice = fixture.resources() / "clipvoice";
    fs::create_directories(clipvoice / "kws");
    fs::copy_file(FAKE_SPOTTER, clipvoice / "quenda-kws");
    write_file(clipvoice / "kws" / "tokens.txt", "<blk> 0\n");
    EXPECT_TRUE(train_bpe_model(clipvoice / "kws"));
    spotter_dir = fixture.folder.path() / "spotter";
    fs::create_directories(spotter_dir);
    ::setenv("QUENDA_FAKE_SPOTTER_DIR", spotter_dir.c_str(), 1);
  }
  // Switching the feature off comes first, then the wait for the spotter processes to go. The
  // environment variable and the fixture's folder must outlive them, because the spotters write
  // into that folder.
  ~Session() override {
    ClipVoiceConfig off = enabled();
    off.enabled = false;
    apply_clip_voice(fixture.host(), off, "", true);
    wait_until([&] { return running_spotters() == 0; });
    ::unsetenv("QUENDA_FAKE_SPOTTER_DIR");
  }

  static ClipVoiceConfig enabled() {
    ClipVoiceConfig config = records::default_clip_voice_config();
    config.enabled = true;
    config.voice = "chime";
    return config;
  }

  // Polls every 10 ms. The condition is tested before the deadline, so one that already holds
  // succeeds even with a zero limit, and a slow condition can overrun the limit by its own running
  // time.
  template <class Condition>
  static bool wait_until(Condition condition, std::chrono::milliseconds limit = 90s) {
    const auto until = std::chrono::steady_clock::now() + quenda::testing::scaled(limit);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  // Counts starts, not live processes: a spotter's pid file stays after it exits, so two entries
  // mean that a second one was started. The sort is by number, which need not be the order of
  // starting.
  std::vector<int> spotter_pids() {
    std::vector<int> pids;
    for (const auto& entry : fs::directory_iterator(spotter_dir)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("pid-", 0) == 0) pids.push_back(std::stoi(name.substr(4)));
    }
    std::sort(pids.begin(), pids.end());
    return pids;
  }
  // Signal 0 delivers nothing and only asks whether the process exists. A child that has exited
  // but has not been waited for still exists, so reaching zero also needs the spotters to be
  // reaped.
  int running_spotters() {
    int running = 0;
    for (int pid : spotter_pids())
      if (::kill(pid, 0) == 0) ++running;
    return running;
  }
  std::string received(int pid) {
    return read_file(spotter_dir / ("input-" + std::to_string(pid) + ".raw"));
  }
  std::string state() { return clip_voice_state_json(*fixture.host()); }
  bool listening() { return fixture.recorded->wait_event("\"state\":\"listening\""); }
  // A frame is 160 samples, 10 ms at 16 kHz, so frames(40, 10) is 6400 samples or 400 ms.
  static std::vector<std::int16_t> frames(std::size_t count, std::int16_t value) {
    return std::vector<std::int16_t>(count * 160, value);
  }
  // Halving the byte count drops an odd last byte, which can be there when the file is read in the
  // middle of a write.
  static std::vector<std::int16_t> samples_of(const std::string& bytes) {
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
  }

  HostFixture fixture;
  fs::path spotter_dir;
};

TEST_F(Session, StartsTheSpotterWithTheKeywordsFile) {
  apply_clip_voice(fixture.host(), enabled(), "", true);
  // apply_clip_voice returns before the spotter is ready, so the state passes through "starting"
  // and the test has to wait for "listening" before it looks for the spotter's files.
  EXPECT_NE(state().find("\"state\":\"starting\""), std::string::npos);
  ASSERT_TRUE(listening());
  const auto pids = spotter_pids();
  ASSERT_EQ(pids.size(), 1u);
  const std::string arguments = read_file(spotter_dir / ("args-" + std::to_string(pids[0])));
  const fs::path clipvoice = fs::absolute(fixture.resources() / "clipvoice");
  const fs::path keywords = fs::absolute(fixture.data() / "clip-voice-keywords.txt");
  // One argument per line: the model folder, the keywords file, the threshold, the score and the
  // clipvoice folder. The paths are made absolute on the expected side too. 0.3 and 1.5 are the
  // balanced values that also appear in each keywords line.
  EXPECT_EQ(arguments, (clipvoice / "kws").string() + "\n" + keywords.string() + "\n0.3\n1.5\n" +
                           clipvoice.string() + "\n");
  const std::string text = read_file(keywords);
  // The four default phrases in order. The third, "Clip that", has only two words and so gets 0.40
  // where the others get 0.30.
  for (const char* tail :
       {":1.5 #0.30 @P0\n", ":1.5 #0.30 @P1\n", ":1.5 #0.40 @P2\n", ":1.5 #0.30 @P3\n"})
    EXPECT_NE(text.find(tail), std::string::npos) << text;
  EXPECT_NE(read_file(fixture.data() / "clip-voice.log").find(" listening on default microphone\n"),
            std::string::npos);
}

TEST_F(Session, AClickReachesTheSpotterWithItsSurroundings) {
  apply_clip_voice(fixture.host(), enabled(), "", true);
  ASSERT_TRUE(listening());
  fixture.audio->push(frames(100, 10));
  fixture.audio->push(frames(1, 8000));
  fixture.audio->push(frames(80, 10));
  const int pid = spotter_pids().at(0);
  // In samples: 400 ms kept from before the click, the click's own frame, the 80 quiet frames that
  // end the speech, and 8000 zeros. That makes 27360 samples, or 54720 bytes. Of the 100 quiet
  // frames pushed first, 60 are never sent.
  const std::size_t expected = 6400 + 160 + 80 * 160 + 8000;
  ASSERT_TRUE(wait_until([&] { return received(pid).size() >= expected * 2; }));
  const auto got = samples_of(received(pid));
  // The wait above accepts more bytes than expected, so the exact size is checked here to catch
  // audio that should have been held back.
  ASSERT_EQ(got.size(), expected);
  EXPECT_EQ(std::vector<std::int16_t>(got.begin(), got.begin() + 6400), frames(40, 10));
  EXPECT_EQ(std::vector<std::int16_t>(got.begin() + 6400, got.begin() + 6560), frames(1, 8000));
  EXPECT_EQ(std::vector<std::int16_t>(got.begin() + 6560, got.begin() + 19360), frames(80, 10));
  EXPECT_EQ(std::vector<std::int16_t>(got.begin() + 19360, got.end()), frames(50, 0));
}

TEST_F(Session, AHeardPhraseSavesTheReplay) {
  apply_clip_voice(fixture.host(), enabled(), "", true);
  ASSERT_TRUE(listening());
  auto marked = frames(1, 0);
  // The scripted spotter takes this pair of samples as its cue: 31337 marks a phrase and the next
  // sample is its index. Index 2 is "Clip that" in the default phrases, the text awaited below.
  marked[10] = 31337;
  marked[11] = 2;
  fixture.audio->push(marked);
  ASSERT_TRUE(wait_until([&] {
    // The count is changed on the session's side while this thread polls, so it is read under the
    // recorder's mutex.
    std::lock_guard lock(fixture.recorded->mutex);
    return fixture.recorded->saves == 1;
  }));
  ASSERT_TRUE(fixture.recorded->wait_event("\"lastPhrase\":\"Clip that\""));
  EXPECT_NE(state().find("\"lastClipped\":true"), std::string::npos);
  EXPECT_FALSE(fixture.audio->wait_played(1).empty());
}

TEST_F(Session, AKilledSpotterIsAnErrorAndStartsAgainThreeSecondsLater) {
  apply_clip_voice(fixture.host(), enabled(), "", true);
  ASSERT_TRUE(listening());
  const int first = spotter_pids().at(0);
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  ASSERT_TRUE(fixture.recorded->wait_event(
      "\"state\":\"error\",\"message\":\"The listening helper stopped\""));
  const auto failed_at = std::chrono::steady_clock::now();
  // The killed spotter's pid file is still there, so the restart shows as a second file.
  ASSERT_TRUE(wait_until([&] { return spotter_pids().size() == 2; }));
  // failed_at is taken only once the error event has been seen, a little after the failure itself,
  // so the three-second pause can measure slightly short. The 100 ms of slack covers that.
  EXPECT_GE(std::chrono::steady_clock::now() - failed_at, 2900ms);
  ASSERT_TRUE(
      wait_until([&] { return state().find("\"state\":\"listening\"") != std::string::npos; }));
}

TEST_F(Session, SyncsKeepTheSessionUnlessPhrasesSensitivityOrMicrophoneChange) {
  apply_clip_voice(fixture.host(), enabled(), "", true);
  ASSERT_TRUE(listening());
  // The baseline for the two syncs below. One repeats the same settings and the other changes only
  // the replies, and neither may add an event or start a spotter.
  const std::size_t events = fixture.recorded->event_count();
  apply_clip_voice(fixture.host(), enabled(), "", true);
  ClipVoiceConfig replies = enabled();
  replies.replies = {"Saved it."};
  apply_clip_voice(fixture.host(), replies, "", true);
  // Nothing signals that a restart did not happen, so the test gives a wrong one 300 ms to show
  // itself.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(spotter_pids().size(), 1u);
  EXPECT_EQ(fixture.recorded->event_count(), events);
  // Keeping the session does not mean dropping the settings: the new replies still have to reach
  // the host for the next phrase.
  EXPECT_EQ(fixture.host()->config_copy().replies, replies.replies);

  const int first = spotter_pids().at(0);
  ClipVoiceConfig strict = replies;
  strict.sensitivity = "strict";
  apply_clip_voice(fixture.host(), strict, "", true);
  ASSERT_TRUE(wait_until([&] { return spotter_pids().size() == 2; }));
  // Two pid files only prove that the new spotter started. This wait proves that the old one is
  // gone as well.
  ASSERT_TRUE(wait_until([&] { return running_spotters() == 1; }));
  // Process ids wrap around: the new spotter's may be the lower one.
  const auto pids = spotter_pids();
  const int second = pids[0] == first ? pids[1] : pids[0];
  const std::string arguments = read_file(spotter_dir / ("args-" + std::to_string(second)));
  // Strict raises the threshold from 0.3 to 0.45 and lowers the score from 1.5 to 1. The newlines
  // on both sides make the match cover whole arguments, so 1.5 cannot pass for 1.
  EXPECT_NE(arguments.find("\n0.45\n1\n"), std::string::npos) << arguments;
}

TEST_F(Session, ReplayOffPausesAndStopsTheSpotter) {
  apply_clip_voice(fixture.host(), enabled(), "", true);
  ASSERT_TRUE(listening());
  // The last argument says whether replay is on. The state reads "paused" as soon as the call
  // returns, while the process may take longer to end, hence the wait.
  apply_clip_voice(fixture.host(), enabled(), "", false);
  EXPECT_NE(state().find("\"state\":\"paused\""), std::string::npos);
  EXPECT_TRUE(wait_until([&] { return running_spotters() == 0; }));
}

TEST_F(Session, ADamagedModelIsReported) {
  // Overwrites the model trained by the constructor. It has to happen before the first apply,
  // because the keywords file is made from this model.
  write_file(fixture.resources() / "clipvoice" / "kws" / "bpe.model", "not a model");
  apply_clip_voice(fixture.host(), enabled(), "", true);
  EXPECT_TRUE(fixture.recorded->wait_event(
      "\"state\":\"error\",\"message\":\"The wake phrase model is damaged\""));
  // The error comes before any process is started: without pieces from the model there are no
  // keywords to give a spotter.
  EXPECT_TRUE(spotter_pids().empty());
}

}  // namespace
}  // namespace quenda::voicecmd
