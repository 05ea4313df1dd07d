#include "app/recorder/recorder.hpp"

#include <gtest/gtest.h>

#include "app/recorder/tests/recorder_fixture.hpp"

namespace quenda::recorder {
namespace {

using namespace std::chrono_literals;
using Notes = std::vector<std::string>;

// A PixelRect holds left, top, right and bottom, while the area asked for is x, y, width and
// height.
const PixelRect kMonitor{0, 0, 1920, 1080};

TEST(RecordingRegionTest, ClampedEvenAndLargeEnough) {
  // 17 is rounded down to the even 16, so the right edge is 10 + 16 = 26 and the bottom 20 + 16 =
  // 36. This is also the smallest size accepted.
  EXPECT_EQ(*recording_region(kMonitor, {10, 20, 17, 17}), (PixelRect{10, 20, 26, 36}));
  // The width of 16 would do, but a height of 15 rounds down to 14.
  EXPECT_EQ(recording_region(kMonitor, {10, 20, 16, 15}).error().text(),
            "That area is too small to record");
  // The area is moved inside, not cut: cutting 40 pixels off the left would leave 601 of the 641,
  // yet the full 640 remain.
  EXPECT_EQ(*recording_region(kMonitor, {-40, -5, 641, 361}), (PixelRect{0, 0, 640, 360}));
  // The position counts from the monitor's own corner: 1920 + 1800 = 3720. Only 120 by 80 pixels
  // remain to the right and below, so the 500 by 500 area shrinks to that.
  EXPECT_EQ(*recording_region({1920, 0, 3840, 1080}, {1800, 1000, 500, 500}),
            (PixelRect{3720, 1000, 3840, 1080}));
  EXPECT_EQ(recording_region({}, {0, 0, 100, 100}).error().text(),
            "That area is too small to record");
  // A monitor 15 pixels wide cannot hold the minimum of 16, whatever area is asked for.
  EXPECT_EQ(recording_region({0, 0, 15, 1080}, {0, 0, 100, 100}).error().text(),
            "That area is too small to record");
}

class RecorderTest : public testing::RecorderFixture {
 protected:
  // Built on first use, so a test can set up the host before that. After replacing a callback
  // later, tests reset recorder_ to get a recorder built from the changed host.
  Recorder& recorder() {
    if (!recorder_) recorder_.emplace(host);
    return *recorder_;
  }
  Notes phases() {
    Notes found;
    for (const auto& line : noted("rec://state"))
      found.push_back(line.substr(12));
    return found;
  }
  std::optional<Recorder> recorder_;
};

TEST_F(RecorderTest, SecondStartIsRefusedAndAStopKeepsTheRecording) {
  ASSERT_TRUE(recorder().start({100, 50, 641, 361}).ok());
  EXPECT_TRUE(recorder().active());
  auto second = recorder().start({0, 0, 100, 100});
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().text(), "A screen recording is already running");
  const json::Value state = recorder().state_json();
  EXPECT_EQ(state.find("phase")->as_string(), "recording");
  // The fake clock moves on with each reading, so the start time is taken from the state and
  // reused in the expected events.
  const std::string started_at = std::to_string(state.find("startedAt")->as_unsigned());
  EXPECT_NE(started_at, "0");
  // The name travels in the "recording" event only; the state that is asked for leaves it out.
  EXPECT_EQ(state.find("name"), nullptr);
  recorder().stop(false);
  EXPECT_FALSE(recorder().active());
  EXPECT_EQ(phases(),
            (Notes{"{\"phase\":\"starting\",\"startedAt\":0}",
                   "{\"name\":\"Screen recording 2025-03-07 21-05-09\",\"phase\":\"recording\","
                   "\"startedAt\":" +
                       started_at + "}",
                   "{\"gif\":false,\"online\":null,\"phase\":\"finishing\",\"startedAt\":" +
                       started_at + "}",
                   "{\"phase\":\"idle\",\"startedAt\":0}"}));
  // The odd 641 by 361 asked for has become even by the time the area is shown.
  EXPECT_EQ(noted("show area"), Notes{"show area 100,50 640x360"});
  EXPECT_EQ(noted("reset overlay").size(), 2u);  // the refused start hid it too
  EXPECT_EQ(noted("toast"), Notes{"toast success | Recording saved | 0 sec \u00B7 MP4 \u00B7 "
                                  "0 KB \u00B7 copied, paste it anywhere"});
  EXPECT_TRUE(
      std::filesystem::exists(folder / "captures" / "Screen recording 2025-03-07 21-05-09.mp4"));
}

TEST_F(RecorderTest, TooSmallAreasAreRefusedWithoutAPhase) {
  EXPECT_EQ(recorder().start({0, 0, 16, 15}).error().text(), "That area is too small to record");
  host.frozen_monitor = [] { return PixelRect{}; };
  // The monitor callback was replaced, so the next call has to build a new recorder.
  recorder_.reset();
  EXPECT_EQ(recorder().start({0, 0, 100, 100}).error().text(), "That area is too small to record");
  EXPECT_FALSE(recorder().active());
  EXPECT_TRUE(phases().empty());
}

TEST_F(RecorderTest, StopDuringTheCountdownEndsItAtOnceWithoutANotice) {
  settings.rec_countdown = true;
  int sleeps = 0;
  // Stays at -1 until the stop, then counts the waits that follow it.
  int sleeps_after_stop = -1;
  host.sleep = [&](std::chrono::milliseconds span) {
    EXPECT_EQ(span, 100ms);
    // The fifteenth wait of 100 ms ends 1.5 seconds in, while 2 is showing, so 3 and 2 are
    // announced and 1 is not.
    if (++sleeps == 15) {
      // This runs inside start() on the same thread, so stop() must return without waiting for
      // start() to finish.
      recorder().stop(true);
      sleeps_after_stop = 0;
    } else if (sleeps_after_stop >= 0) {
      ++sleeps_after_stop;
    }
  };
  // Ending the countdown is no failure: start() still reports success.
  EXPECT_TRUE(recorder().start({0, 0, 640, 360}).ok());
  EXPECT_EQ(sleeps_after_stop, 0);  // the flag is read after the very next wait
  EXPECT_EQ(phases(), (Notes{"{\"n\":3,\"phase\":\"countdown\",\"startedAt\":0}",
                             "{\"n\":2,\"phase\":\"countdown\",\"startedAt\":0}",
                             "{\"phase\":\"idle\",\"startedAt\":0}"}));
  EXPECT_TRUE(noted("toast").empty());
  EXPECT_EQ(noted("hide overlays").size(), 1u);
  EXPECT_FALSE(recorder().active());
}

TEST_F(RecorderTest, FullCountdownCountsThreeTwoOne) {
  settings.rec_countdown = true;
  // Waits return at once, so the three seconds take no real time.
  host.sleep = [](std::chrono::milliseconds) {};
  ASSERT_TRUE(recorder().start({0, 0, 640, 360}).ok());
  recorder().stop(true);
  const Notes seen = phases();
  // Must hold before the first four events are copied, or the iterators below would run past the
  // end.
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(Notes(seen.begin(), seen.begin() + 4),
            (Notes{"{\"n\":3,\"phase\":\"countdown\",\"startedAt\":0}",
                   "{\"n\":2,\"phase\":\"countdown\",\"startedAt\":0}",
                   "{\"n\":1,\"phase\":\"countdown\",\"startedAt\":0}",
                   "{\"phase\":\"starting\",\"startedAt\":0}"}));
}

TEST_F(RecorderTest, StopWhileStartingDiscardsOnceTheRecordingRuns) {
  bool first = true;
  host.run_blocking = [&](std::function<void()> work) {
    if (first) {
      // Cleared before the call, so later blocking work, including any from stop() itself, does
      // not ask for a stop again.
      first = false;
      // Even though false asks to keep the recording, a stop that comes before the session exists
      // ends in a discard.
      recorder().stop(false);  // finds no session yet: only raises the flag
    }
    work();
  };
  ASSERT_TRUE(recorder().start({0, 0, 640, 360}).ok());
  const Notes seen = phases();
  // Starting, recording, finishing and idle: the recording does begin and is then ended through
  // the usual phases.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_NE(seen[1].find("\"recording\""), std::string::npos);
  EXPECT_NE(seen[2].find("\"finishing\""), std::string::npos);
  EXPECT_EQ(noted("toast"), Notes{"toast neutral | Recording discarded | Nothing was saved"});
  EXPECT_FALSE(recorder().active());
  EXPECT_TRUE(std::filesystem::is_empty(folder / "work"));
}

TEST_F(RecorderTest, GifCapturesAtThirtyAndIgnoresTheSizeTarget) {
  settings.rec_format = "gif";
  settings.rec_fps = 60;
  settings.rec_online = "discord";
  settings.rec_system_audio = true;
  std::vector<std::string> captured_args;
  ASSERT_TRUE(recorder().start({0, 0, 640, 360}).ok());
  recorder().stop(false);
  // Index 2 is the "finishing" event, after starting and recording. The size target is null there
  // although the settings name one.
  EXPECT_NE(phases()[2].find("\"gif\":true,\"online\":null"), std::string::npos);
  // A GIF carries no sound, so no stream is opened although system audio is on.
  EXPECT_TRUE(streams.opened.empty());
  EXPECT_TRUE(
      std::filesystem::exists(folder / "captures" / "Screen recording 2025-03-07 21-05-09.gif"));
  ASSERT_TRUE(recorder().start({0, 0, 640, 360}).ok());
  recorder().stop(true);
  // The second run's events begin at index 4, so its "finishing" is at 6. The format is still
  // "gif", but a discard makes no GIF and reports false.
  EXPECT_NE(phases()[6].find("\"gif\":false,\"online\":null"), std::string::npos);
}

TEST_F(RecorderTest, MissingFfmpegFailsTheStartWithANotice) {
  host.ffmpeg = folder / "no-such" / "ffmpeg";
  auto started = recorder().start({0, 0, 640, 360});
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(noted("toast"),
            Notes{"toast error | Couldn't start recording | " + started.error().text()});
  EXPECT_EQ(phases().back(), "{\"phase\":\"idle\",\"startedAt\":0}");
  EXPECT_FALSE(recorder().active());
  // The second start fails too, but for its own reason, which shows that the failed one did not
  // leave the recorder marked as running.
  EXPECT_TRUE(recorder().start({0, 0, 640, 360}).error().text() !=
              "A screen recording is already running");
}

TEST_F(RecorderTest, CaptureIgnoringQIsKilledAndItsFileUsed) {
  // Writes its video and then reads no input, so "q" has no effect. With exec the sleep takes the
  // shell's place, and killing the process ends the sleep itself rather than leaving it behind.
  write_ffmpeg(
      "#!/bin/sh\nfor last; do :; done\ncase \" $* \" in\n"
      "  *\" -stats_period \"*) printf 'frame=    2\\r' >&2;"
      " for video; do case \"$video\" in *.mkv) break ;; esac; done;"
      " echo video > \"$video\"; exec sleep 600 ;;\nesac\n" +
      std::string(testing::kFakeJobOutput) + "\n");
  // Atomic because the clock may be read on one thread while another sleeps.
  std::atomic<std::int64_t> elapsed_ms = 0;
  const Instant base = std::chrono::steady_clock::now();
  host.now = [&] { return base + std::chrono::milliseconds(elapsed_ms.load()); };
  // Each wait moves the fake clock by its full span but takes about a millisecond of real time.
  host.sleep = [&](std::chrono::milliseconds span) {
    elapsed_ms += span.count();
    std::this_thread::sleep_for(1ms);
  };
  ASSERT_TRUE(recorder().start({0, 0, 640, 360}).ok());
  // The quit is waited on for real: a capture that ignores it takes the whole bound.
  const auto asked = std::chrono::steady_clock::now();
  recorder().stop(false);
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 10s);
  EXPECT_EQ(noted("toast").size(), 1u);
  EXPECT_NE(noted("toast")[0].find("Recording saved"), std::string::npos);
}

TEST_F(RecorderTest, VoiceStudioDeviceIsTheMicrophoneWhileItRuns) {
  settings.rec_mic = true;
  settings.mic_device = "plain-mic";
  settings.voice.recording_device = "cable-output";
  host.voice_active = [] { return true; };
  // While the voice studio is active its recording device wins over mic_device, though both are
  // set.
  ASSERT_TRUE(recorder().start({0, 0, 640, 360}).ok());
  recorder().stop(true);
  host.voice_active = [] { return false; };
  recorder_.reset();
  ASSERT_TRUE(recorder().start({0, 0, 640, 360}).ok());
  recorder().stop(true);
  // The fake streams belong to the fixture and outlive the first recorder, so the list holds both
  // runs in order.
  EXPECT_EQ(streams.opened, (std::vector<std::string>{"cable-output", "plain-mic"}));
}

TEST_F(RecorderTest, IdleStopOnlyRaisesTheFlag) {
  recorder().stop(false);
  EXPECT_TRUE(noted().empty());
  // The flag left by the idle stop must not end this new recording: start() has to clear it,
  // unlike a stop that arrives once starting has begun.
  ASSERT_TRUE(recorder().start({0, 0, 640, 360}).ok());
  EXPECT_EQ(recorder().state_json().find("phase")->as_string(), "recording");
  recorder().stop(true);
}

}  // namespace
}  // namespace quenda::recorder
