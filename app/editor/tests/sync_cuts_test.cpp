// Cuts of flash-and-beep clips, judged by what the files hold: the first picture against the
// source's frame at the recorded start, where the picture and the sound start, the length, and
// the flashes and beeps kept, each where the source had it.
#include <cmath>

#include "app/editor/export.hpp"
#include "app/editor/tests/sync_clips.hpp"

namespace quenda::editor {
namespace {

using namespace testing;

struct Case {
  const char* what;
  const char* extension;
  bool precise;
  float gain_db;  // 0 copies the sound
  double start;
  double end;
  double recorded_start;
};

// Keyframes at 0, 2.5, 5 and 7.5: a fast cut starts at the one at or before its start.
const Case cases[] = {
    {"MkvFastCopied", "mkv", false, 0, 6.1, 9.8, 5.0},
    {"MkvFastReencoded", "mkv", false, 1, 6.1, 9.8, 5.0},
    {"MkvPreciseCopied", "mkv", true, 0, 3.35, 7.7, 3.35},
    {"MkvPreciseReencoded", "mkv", true, 1, 3.35, 7.7, 3.35},
    {"Mp4FastCopied", "mp4", false, 0, 6.1, 9.8, 5.0},
    {"Mp4FastReencoded", "mp4", false, -1, 6.1, 9.8, 5.0},
    {"Mp4PreciseCopied", "mp4", true, 0, 3.35, 7.7, 3.35},
    {"Mp4PreciseReencoded", "mp4", true, -1, 3.35, 7.7, 3.35},
};

class SyncCutTest : public EditorTest, public ::testing::WithParamInterface<Case> {
 protected:
  SyncCutTest() {
    host.output_dir = [this] { return (logged.scratch() / "Videos").string(); };
  }

  ExportHost host;
};

// The first frame at or after a time of the source.
int frame_at(double seconds) {
  return static_cast<int>(std::ceil(seconds * sync_fps - 1e-6));
}

TEST_P(SyncCutTest, StartsWhereRecordedWithPictureAndSoundTogether) {
  const Case& c = GetParam();
  const fs::path source =
      own_copy(sync_clip(c.extension), std::string("Videos/") + c.what + "." + c.extension);
  ExportRequest request;
  request.input = source.string();
  request.start = c.start;
  request.end = c.end;
  request.precise = c.precise;
  request.layout = "separate";
  // Named anew: the cut carries the name it is given, copied or re-encoded.
  request.tracks = {TrackChoice{0, true, c.gain_db, "Game"}};
  auto output = export_clip(editor, host, request);
  ASSERT_TRUE(output) << output.error().text();
  EXPECT_EQ(editor.index.clip_meta(*output)->cut_range,
            (std::vector<double>{c.recorded_start, c.end}));
  auto probe = editor.probes.probe_clip(*output);
  ASSERT_TRUE(probe);
  const json::Array& audio = probe->find("audio")->as_array();
  ASSERT_EQ(audio.size(), 1u);
  EXPECT_EQ(audio[0].find("title")->as_string(), "Game");

  // The first frame at or after the recorded start.
  const int first = frame_at(c.recorded_start);
  const Picture picture = frame_of(*output, 0);
  const double match = psnr(picture, frame_of(source, first));
  if (c.precise) {
    EXPECT_GT(match, 35);
  } else {
    EXPECT_EQ(match, std::numeric_limits<double>::infinity());
  }
  EXPECT_LT(psnr(picture, frame_of(source, first - 1)), 30);

  const CutFacts facts = measure_cut(*output);
  // Each stream starts within a few frames (or packets) of 0, never a keyframe interval apart.
  EXPECT_LT(std::abs(facts.video_start), 0.1);
  EXPECT_NEAR(facts.audio_start, facts.video_start, 0.1);
  // A copy's picture starts a little after 0 and runs the B-frames' delay past its end.
  EXPECT_NEAR(facts.duration, c.end - c.recorded_start, c.precise ? 0.1 : 0.25);
  std::vector<double> flashes;
  for (double onset = 0.5; onset < c.end; onset += 1) {
    const int frame = frame_at(onset);
    if (frame >= first) flashes.push_back(facts.video_start + (frame - first) / sync_fps);
  }
  ASSERT_EQ(facts.flashes.size(), flashes.size());
  ASSERT_EQ(facts.beeps.size(), flashes.size());
  for (std::size_t i = 0; i < flashes.size(); ++i) {
    // FFmpeg may repeat a precise cut's first frame to fill its first frame's time.
    EXPECT_NEAR(facts.flashes[i], flashes[i], 1 / sync_fps + 0.005) << "flash " << i;
    EXPECT_NEAR(facts.beeps[i], facts.flashes[i], 0.03) << "beep " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Cuts, SyncCutTest, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace quenda::editor
