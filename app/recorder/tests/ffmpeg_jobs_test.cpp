/*
 * Checks how FFmpeg processes are run, stopped and reported on, from one-shot jobs up to whole
 * recording sessions. Shell scripts take FFmpeg's place where the log text or exit code matters,
 * and a fake launcher where the test must see the keys and signals a child receives. The tests
 * change the fixture's host before the call under test, since the program path and launcher are
 * taken from it.
 */
#include "app/recorder/ffmpeg_jobs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "app/recorder/session.hpp"
#include "app/recorder/tests/recorder_fixture.hpp"
#include "platform/fake/process.hpp"

namespace quenda::recorder {
namespace {

using namespace std::chrono_literals;

class FfmpegJobsTest : public testing::RecorderFixture {};

TEST_F(FfmpegJobsTest, OneShotJobTellsItsLastErrorLine) {
  // The output ends in a byte that is not valid UTF-8, a carriage return and blank lines. The last
  // line with text is told, with the byte replaced by U+FFFD and the line ending cut.
  write_ffmpeg("#!/bin/sh\necho 'one' >&2\nprintf 'two \\377\\r\\n\\n  \\n' >&2\nexit 3\n");
  auto failed = run_ffmpeg_once(host, {"-i", "x"});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text(), "two \uFFFD");
  write_ffmpeg("#!/bin/sh\nexit 1\n");
  EXPECT_EQ(run_ffmpeg_once(host, {}).error().text(), "FFmpeg failed");
  write_ffmpeg("#!/bin/sh\necho noise >&2\nexit 0\n");
  EXPECT_TRUE(run_ffmpeg_once(host, {}).ok());
  // With no program at this path the launch itself fails, and its error must differ from the one
  // for a silent exit.
  host.ffmpeg = folder / "missing" / "ffmpeg";
  auto missing = run_ffmpeg_once(host, {});
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().text(), "FFmpeg failed");
}

// The fake child does not react to the quit key, so the stop has to go the whole way: write q,
// close the input, wait 10 s, then send signal 9 (kill) once.
TEST_F(FfmpegJobsTest, StopSendsQThenKillsAfterTenSeconds) {
  platform::fake::FakeProcessLauncher launcher;
  host.launcher = &launcher;
  auto capture = spawn_capture_ffmpeg(host, {"-stats_period", "0.1", "/w/rec.mkv"}, 30);
  ASSERT_TRUE(capture.ok());
  auto child = launcher.children().at(0);
  EXPECT_TRUE(child->start().end_with_parent);
  EXPECT_EQ(child->start().on_parent_death, platform::ParentDeath::interrupt);
  EXPECT_EQ(child->start().program, host.ffmpeg);
  child->write_errors("frame=   30 fps=30\r");
  // The quit is waited on for real, so a child that ignores it takes the whole bound.
  const auto asked = std::chrono::steady_clock::now();
  stop_capture_process(*capture);
  const auto waited = std::chrono::steady_clock::now() - asked;
  EXPECT_EQ(child->input(), "q");
  EXPECT_TRUE(child->input_closed());
  EXPECT_EQ(child->signals(), std::vector<int>{9});
  EXPECT_GE(waited, 10s);
  EXPECT_TRUE(capture->progress->first_frame());
}

TEST_F(FfmpegJobsTest, CaptureThatQuitsOnQIsNotKilled) {
  platform::fake::FakeProcessLauncher launcher;
  host.launcher = &launcher;
  auto capture = spawn_capture_ffmpeg(host, {"/w/rec.mkv"}, 30);
  ASSERT_TRUE(capture.ok());
  auto child = launcher.children().at(0);
  // The exit has to come from a second thread because stop_capture_process blocks. The loop sleeps
  // about 1000 x 5 ms = 5 s at most and the child exits after it in either case, so the join
  // returns.
  std::thread quitter([child] {
    for (int i = 0; i < 1000 && child->input() != "q"; ++i)
      std::this_thread::sleep_for(5ms);
    child->exit({0, std::nullopt});
  });
  stop_capture_process(*capture);
  quitter.join();
  EXPECT_TRUE(child->signals().empty());
}

TEST_F(FfmpegJobsTest, FailedStartsGiveTheFirstLogLinesButNotFfmpegsNotices) {
  struct Case {
    std::string errors;
    std::string family;
    std::string text;
  };
  // The doubled backslashes leave \n for the shell's printf to turn into line ends. Of four lines
  // the first three are told; in the second case the notice is dropped. The script fails for nvenc
  // and again for x264, yet the message holds the lines of one run.
  const Case cases[] = {
      {"l1\\nl2\\nl3\\nl4\\n", "nvenc", "l1 \u00B7 l2 \u00B7 l3"},
      // What FFmpeg prints when it cannot open the display.
      {"ffmpeg stats and -progress period set to 0.1.\\n[x11grab @ 0x1] Cannot open display :9, "
       "error 1.\\n:9: Input/output error\\n",
       "x264", "[x11grab @ 0x1] Cannot open display :9, error 1. \u00B7 :9: Input/output error"},
  };
  for (const Case& c : cases) {
    write_ffmpeg("#!/bin/sh\nprintf '" + c.errors + "' >&2\nexit 1\n");
    SessionStart start;
    start.work_dir = folder / "work";
    start.video = folder / "work" / "rec-1.mkv";
    start.capture = {{0, 0, 640, 360}, {0, 0, 1920, 1080}, 30, true};
    start.encoder_family = c.family;
    auto session = start_recording_session(host, start);
    ASSERT_FALSE(session.ok());
    EXPECT_EQ(session.error().text(), "FFmpeg could not start the recording. " + c.text);
  }
}

TEST_F(FfmpegJobsTest, SoundCapturesOnlyOutsideGifMode) {
  SessionStart start;
  start.work_dir = folder / "work";
  start.video = folder / "work" / "rec-1.mkv";
  start.capture = {{0, 0, 640, 360}, {0, 0, 1920, 1080}, 30, true};
  start.encoder_family = "x264";
  start.system_audio = true;
  start.microphone = true;
  start.mic_device = "usb-mic";
  // GIF mode wins over the two sound flags set above.
  start.gif = true;
  auto gif = start_recording_session(host, start);
  ASSERT_TRUE(gif.ok()) << gif.error().text();
  EXPECT_FALSE(gif->system || gif->microphone);
  StoppedCapture gif_stopped = stop_capture(std::move(gif).value());
  EXPECT_FALSE(gif_stopped.system || gif_stopped.microphone);

  start.gif = false;
  auto mp4 = start_recording_session(host, start);
  ASSERT_TRUE(mp4.ok()) << mp4.error().text();
  StoppedCapture stopped = stop_capture(std::move(mp4).value());
  ASSERT_TRUE(stopped.system && stopped.microphone);
  EXPECT_EQ(stopped.system->path.filename().string().substr(0, 4), "sys-");
  EXPECT_EQ(stopped.microphone->path.filename().string().substr(0, 4), "mic-");
  std::vector<std::string> opened = streams.opened;  // each opens on its own thread
  std::sort(opened.begin(), opened.end());
  // Both runs use the same streams, so exactly two entries also show that the GIF run opened none.
  EXPECT_EQ(opened, (std::vector<std::string>{"<default output>", "usb-mic"}));
  EXPECT_TRUE(std::filesystem::exists(stopped.video));
}

}  // namespace
}  // namespace quenda::recorder
