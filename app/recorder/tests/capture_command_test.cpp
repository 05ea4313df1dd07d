/*
 * Pins the FFmpeg arguments that capture_arguments builds, and the encoder order that
 * encoder_candidates gives, as plain string lists; FFmpeg itself is not run. The input part varies
 * with the PictureInput (X11 grab, desktop duplication or a test pattern), the encoder part with
 * the candidate. Several tests cut the list by position or at a known flag, so a new argument near
 * the front shifts what they compare.
 */
#include "app/recorder/capture_command.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace quenda::recorder {
namespace {

using Args = std::vector<std::string>;

// The area is left, top, right, bottom: 740 - 100 = 640 wide and 410 - 50 = 360 high. The
// monitor's rectangle, the frame rate and the cursor follow.
const CaptureRequest kArea{{100, 50, 740, 410}, {0, 0, 1920, 1080}, 30, true};

bool contains(const Args& args, const std::string& item) {
  return std::find(args.begin(), args.end(), item) != args.end();
}

// Order matters to FFmpeg, which applies options to the next file named, so the whole list is
// compared. The second output is a still of the first frame, named like the video but ending in
// .jpg.
TEST(CaptureCommandTest, X11GrabOfTheRegionIsExact) {
  PictureInput screen{std::nullopt, ":7", ""};
  EXPECT_EQ(capture_arguments(screen, kArea, "x264", "/work/rec-1.mkv"),
            (Args{"-hide_banner",
                  "-y",
                  "-stats_period",
                  "0.1",
                  "-f",
                  "x11grab",
                  "-framerate",
                  "30",
                  "-draw_mouse",
                  "1",
                  "-grab_x",
                  "100",
                  "-grab_y",
                  "50",
                  "-video_size",
                  "640x360",
                  "-i",
                  ":7",
                  "-c:v",
                  "libx264",
                  "-preset",
                  "veryfast",
                  "-crf",
                  "20",
                  "-g",
                  "60",
                  "-pix_fmt",
                  "yuv420p",
                  "-flush_packets",
                  "1",
                  "-cluster_time_limit",
                  "500",
                  "/work/rec-1.mkv",
                  "-vf",
                  "trim=end_frame=1,scale=256:-2",
                  "-update",
                  "1",
                  "/work/rec-1.jpg"}));
  CaptureRequest no_cursor = kArea;
  no_cursor.cursor = false;
  const Args args = capture_arguments(screen, no_cursor, "x264", "/o.mkv");
  EXPECT_EQ(*(std::find(args.begin(), args.end(), "-draw_mouse") + 1), "0");
}

TEST(CaptureCommandTest, EncoderRowsTakeAKeyFrameEveryTwoSeconds) {
  PictureInput screen{std::nullopt, ":7", ""};
  // Cuts from the codec flag up to the pixel format, so both must be present, as they are with the
  // X11 input. The -g value is 2 s x 30 frames = 60.
  auto encoder_part = [&](const std::string& candidate) {
    Args args = capture_arguments(screen, kArea, candidate, "/o.mkv");
    auto from = std::find(args.begin(), args.end(), "-c:v");
    auto to = std::find(args.begin(), args.end(), "-pix_fmt");
    return Args(from, to);
  };
  EXPECT_EQ(encoder_part("nvenc"), (Args{"-c:v", "h264_nvenc", "-preset", "p5", "-tune", "hq",
                                         "-rc", "vbr", "-cq", "21", "-b:v", "0", "-g", "60"}));
  EXPECT_EQ(encoder_part("amf"), (Args{"-c:v", "h264_amf", "-quality", "quality", "-rc", "cqp",
                                       "-qp_i", "20", "-qp_p", "22", "-g", "60"}));
  // This family has no row of its own here and gets the x264 arguments.
  EXPECT_EQ(encoder_part("qsv"),
            (Args{"-c:v", "libx264", "-preset", "veryfast", "-crf", "20", "-g", "60"}));
  // Without desktop duplication every encoder keeps the pixel format.
  EXPECT_TRUE(contains(capture_arguments(screen, kArea, "nvenc", "/o.mkv"), "-pix_fmt"));
}

TEST(CaptureCommandTest, CandidatesFallBackToX264) {
  EXPECT_EQ(encoder_candidates("x264"), (Args{"x264"}));
  EXPECT_EQ(encoder_candidates("nvenc"), (Args{"nvenc", "x264"}));
  EXPECT_EQ(encoder_candidates("amf"), (Args{"amf", "x264"}));
  // An empty family is still tried first, with x264 after it.
  EXPECT_EQ(encoder_candidates(""), (Args{"", "x264"}));
}

TEST(CaptureCommandTest, DesktopDuplicationByOutputIndex) {
  PictureInput duplication{1, ":7", ""};
  // The second monitor starts at x = 1920 and ddagrab's offsets count from that monitor's corner:
  // 2020 - 1920 = 100 across and 50 - 0 = 50 down.
  const CaptureRequest second{{2020, 50, 2660, 410}, {1920, 0, 3840, 1080}, 30, true};
  const Args x264 = capture_arguments(duplication, second, "x264", "/o.mkv");
  EXPECT_EQ(Args(x264.begin() + 4, x264.begin() + 10),
            (Args{"-f", "lavfi", "-i",
                  "ddagrab=output_idx=1:framerate=30:video_size=640x360:offset_x=100:offset_y=50:"
                  "draw_mouse=1",
                  "-vf", "hwdownload,format=bgra"}));
  EXPECT_TRUE(contains(x264, "-pix_fmt"));
  for (const std::string hardware : {"nvenc", "amf"}) {
    const Args args = capture_arguments(duplication, second, hardware, "/o.mkv");
    // Ends at the video's path because the thumbnail output after it has a -vf of its own.
    const Args video(args.begin(), std::find(args.begin(), args.end(), "/o.mkv"));
    EXPECT_FALSE(contains(video, "-vf")) << hardware;
    EXPECT_FALSE(contains(video, "-pix_fmt")) << hardware;
    // The thumbnail takes its frame out of the graphics memory in every case.
    EXPECT_EQ(*(std::find(args.begin(), args.end(), "/o.mkv") + 2),
              "trim=end_frame=1,hwdownload,format=bgra,scale=256:-2")
        << hardware;
  }
}

TEST(CaptureCommandTest, TestPatternsReplaceTheScreenAtTheirOwnPace) {
  const Args pattern = capture_arguments({std::nullopt, ":7", "testsrc2"}, kArea, "x264", "/o.mkv");
  EXPECT_EQ(Args(pattern.begin() + 4, pattern.begin() + 9),
            (Args{"-re", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30"}));
  const Args noise = capture_arguments({std::nullopt, ":7", "noise"}, kArea, "x264", "/o.mkv");
  // Index 8 is the source: four common arguments come first, then -re, -f, lavfi and -i.
  EXPECT_EQ(noise[8], "testsrc2=size=640x360:rate=30,noise=alls=100:allf=t+u");
}

}  // namespace
}  // namespace quenda::recorder
