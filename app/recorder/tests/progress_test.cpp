/*
 * Feeds FFmpeg's error output, line by line and as a byte stream, to the code that dates a
 * recording's first frame and keeps a log. The date comes from the frame counter or from the
 * input's wall clock start, and the estimates meet in one CaptureProgress, which keeps the
 * earliest. Lines of frame counts update the progress and stay out of the CaptureLog, which
 * collects the others up to a bound. Moments are passed in, so no test depends on the real clock.
 */
#include "app/recorder/progress.hpp"

#include <gtest/gtest.h>

namespace quenda::recorder {
namespace {

using namespace std::chrono_literals;

// Error output handed over in small pieces, as a pipe may.
class ScriptedOutput final : public platform::ChildOutput {
 public:
  explicit ScriptedOutput(std::string bytes) : bytes_(std::move(bytes)) {}
  Result<std::size_t> read_some(std::span<char> buffer) override {
    // At most seven bytes a call, so lines are split across reads. Once the bytes are used up this
    // returns 0, which tells the reader that the output has ended.
    const std::size_t take = std::min<std::size_t>({buffer.size(), 7, bytes_.size() - at_});
    std::copy_n(bytes_.data() + at_, take, buffer.data());
    at_ += take;
    return take;
  }

 private:
  std::string bytes_;
  std::size_t at_ = 0;
};

const Instant kNow = std::chrono::steady_clock::time_point(1000s);
// The same moment on both clocks, which lets a wall clock start be turned into a steady one.
const ReadMoment kRead{kNow, 1'797'406'660.0};

TEST(ProgressTest, FrameCountDatesTheFirstFrame) {
  CaptureProgress progress;
  CaptureLog log;
  // No frame exists yet, so nothing can be dated from it.
  take_progress_line("frame=0 fps=0.0 q=0.0", 60, kRead, progress, log);
  EXPECT_FALSE(progress.first_frame());
  take_progress_line("frame=  120 fps= 60 q=28.0 size=     256kB", 60, kRead, progress, log);
  // 120 frames at 60 a second began two seconds before the line was read.
  EXPECT_EQ(progress.first_frame(), kNow - 2s);
  take_progress_line("frame=  121 fps= 60", 60, {kNow + 1s, 0}, progress, log);  // later estimate
  EXPECT_EQ(progress.first_frame(), kNow - 2s);
  take_progress_line("frame=+600", 60, {kNow + 5s, 0}, progress, log);  // earlier estimate wins
  // 600 frames are ten seconds, counted back from five seconds after kNow.
  EXPECT_EQ(progress.first_frame(), kNow - 5s);
  take_progress_line("frame=abc", 60, kRead, progress, log);
  EXPECT_EQ(log.text(), "");
}

TEST(ProgressTest, InputsWallClockStartDatesTheFirstFrame) {
  CaptureProgress progress;
  CaptureLog log;
  take_progress_line("  Duration: N/A, start: 0.000000, bitrate: N/A", 30, kRead, progress, log);
  EXPECT_FALSE(progress.first_frame());
  // The wall clock was at ...660.0 when this was read, and the input began at ...653.5, so the
  // first frame is 6.5 s old.
  take_progress_line("  Duration: N/A, start: 1797406653.500000, bitrate: 221184 kb/s", 30, kRead,
                     progress, log);
  ASSERT_TRUE(progress.first_frame());
  EXPECT_NEAR(std::chrono::duration<double>(kNow - *progress.first_frame()).count(), 6.5, 1e-6);
  EXPECT_FALSE(progress.frames_reported());  // no proof that the encoder works
  take_progress_line("frame=   30", 30, kRead, progress, log);
  EXPECT_TRUE(progress.frames_reported());
  // 30 frames at 30 a second would give one second ago, which is later and changes nothing.
  EXPECT_NEAR(std::chrono::duration<double>(kNow - *progress.first_frame()).count(), 6.5, 1e-6);
  EXPECT_EQ(log.text(),
            "  Duration: N/A, start: 0.000000, bitrate: N/A\n"
            "  Duration: N/A, start: 1797406653.500000, bitrate: 221184 kb/s\n");
}

TEST(ProgressTest, LogStopsPastItsBound) {
  CaptureProgress progress;
  CaptureLog log;
  const std::string line(999, 'x');
  for (int i = 0; i < 20; ++i)
    take_progress_line(line, 30, kRead, progress, log);
  // 16 lines reach 16,000 bytes; nothing is added past 15,999.
  EXPECT_EQ(log.text().size(), 16'000u);
  take_progress_line("   ", 30, kRead, progress, log);
  EXPECT_EQ(log.text().size(), 16'000u);
}

TEST(ProgressTest, ReaderCutsLinesAtCarriageReturnsAndLineFeeds) {
  CaptureProgress progress;
  CaptureLog log;
  // Covers both line ends, blank lines, a byte that is not valid UTF-8 and a last line without an
  // end. The lone E9 is taken as Latin-1 and comes out as a two-byte é.
  ScriptedOutput errors(
      "Input #0, x11grab\nframe=   30 fps=30\rframe=   60 fps=30\r\n\r\nbad caf\xE9 line\r"
      "[libx264] error one\nlast without end");
  ffmpeg_progress_reader(progress, log, errors, 30, [] { return kRead; });
  // The second count decides: 60 frames at 30 a second.
  EXPECT_EQ(progress.first_frame(), kNow - 2s);
  EXPECT_EQ(log.text(),
            "Input #0, x11grab\nbad caf\xC3\xA9 line\n[libx264] error one\nlast without end\n");
  EXPECT_EQ(log.first_lines(3),
            "Input #0, x11grab \u00B7 bad caf\u00E9 line \u00B7 [libx264] error one");
  EXPECT_EQ(log.last_line(), "last without end");
  EXPECT_EQ(CaptureLog().first_lines(3), "");
  EXPECT_EQ(CaptureLog().last_line(), "");
}

}  // namespace
}  // namespace quenda::recorder
