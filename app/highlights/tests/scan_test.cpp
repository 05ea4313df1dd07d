// The scan through the real FFmpeg programs, on clips made losslessly from painted frames.
#include "app/highlights/scan.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "app/highlights/tests/hud_frames.hpp"
#include "platform/tests/temporary_folder.hpp"

namespace quenda::highlights {
namespace {

namespace fs = std::filesystem;
using records::Event;

const fs::path ffmpeg = fs::path(QUENDA_RUNTIME_DIR) / "ffmpeg" / "ffmpeg";
const fs::path ffprobe = fs::path(QUENDA_RUNTIME_DIR) / "ffmpeg" / "ffprobe";

// The cases share one short clip and must not change it; what a case writes goes into its own
// `folder`. scan() runs the real programs and collects the reported times in `progress`.
class ScanTest : public ::testing::Test {
 protected:
  // Ten blank frames (2 s), made once for every case.
  static void SetUpTestSuite() {
    // Owned by the suite and deleted in TearDownTestSuite, so the clip outlives the single cases.
    shared = new platform::testing::TemporaryFolder;
    short_clip = *shared / "short.mkv";
    ASSERT_TRUE(testing::write_lossless_clip(std::vector<testing::HudFrame>(10), short_clip));
  }
  static void TearDownTestSuite() { delete shared; }
  static inline platform::testing::TemporaryFolder* shared = nullptr;
  static inline fs::path short_clip;

  platform::testing::TemporaryFolder folder;
  ScanPrograms programs{ffmpeg, ffprobe, platform::real_process_launcher()};
  std::vector<double> progress;

  Result<std::vector<Event>> scan(const fs::path& clip) {
    return scan_clip_highlights(programs, clip.string(),
                                [this](double t) { progress.push_back(t); });
  }
};

TEST(FrameWidthTest, WidthOfThe720RowFrame) {
  struct Case {
    const char* line;
    std::size_t width;
  };
  // The width is scaled to 720 rows and rounded to the nearest even number, halves upwards: 2560 ×
  // 720 / 1080 = 1706.67 gives 1706, and 1080 × 720 / 1920 = 405 gives 406. Spaces, a third field
  // and further lines are ignored.
  for (const Case& c :
       {Case{"1920,1080\n", 1280}, Case{"2560,1080", 1706}, Case{"1080,1920\r\nsecond line", 406},
        Case{" 1280 , 720 ,-90\n", 1280}, Case{"21845,960", 16384}}) {
    auto width = frame_width_from_probe(c.line);
    ASSERT_TRUE(width.ok()) << c.line;
    EXPECT_EQ(*width, c.width) << c.line;
  }
  // Sizes are refused by their scaled width: 50 is too narrow, and 21848 × 720 / 960 = 16386 is
  // just above the 16384 accepted before. The other lines lack a number, have text around it, or
  // give a size that is not positive.
  for (const char* line : {"50,720", "20000,16", "1920,0", "", "1920 1080", "1920,", "x,1080",
                           "1920,1080x", "nan,720", "-1920,1080", "21848,960"}) {
    auto width = frame_width_from_probe(line);
    ASSERT_FALSE(width.ok()) << line;
    EXPECT_EQ(width.error().text(), "Could not read the clip") << line;
  }
}

TEST_F(ScanTest, TheScriptedClipGivesItsFourHighlights) {
  const fs::path clip = folder / "scripted.mkv";
  ASSERT_TRUE(testing::write_lossless_clip(testing::scripted_clip_frames(), clip));
  auto events = scan(clip);
  ASSERT_TRUE(events.ok()) << events.error().text();
  // At 5 frames a second the times are frame numbers divided by 5: the kill starts at frame 10,
  // the ACE at 15, the C pip turns grey at 30 and the score changes at 50. The kill feed entry
  // stays for eleven frames but counts as one kill.
  EXPECT_EQ(*events, (std::vector<Event>{{2.0, "kill", "Kill"},
                                         {3.0, "ace", "ACE"},
                                         {6.0, "ability", "C"},
                                         {10.0, "round", "Round"}}));
  // Progress comes once in 25 frames, with the time of the last one: frame 24 is 4.8 s and frame
  // 49 is 9.8 s. The ten frames left over report nothing.
  EXPECT_EQ(progress, (std::vector<double>{4.8, 9.8}));
}

TEST_F(ScanTest, ATwoSecondClipReportsNoProgress) {
  auto events = scan(short_clip);
  ASSERT_TRUE(events.ok()) << events.error().text();
  EXPECT_TRUE(events->empty());
  // Ten frames end before the 25th, which would bring the first report.
  EXPECT_TRUE(progress.empty());
}

TEST_F(ScanTest, ClipsThatCannotBeReadOrDecodedFail) {
  const fs::path& clip = short_clip;
  std::ofstream(folder / "text.mkv") << "not a clip";

  struct Case {
    std::string path;
    std::string error;
  };
  // A file that is no clip, a missing file, a bare file name and a web address all end in the same
  // error.
  for (const Case& c : {Case{(folder / "text.mkv").string(), "Could not read the clip"},
                        Case{(folder / "missing.mkv").string(), "Could not read the clip"},
                        Case{"short.mkv", "Could not read the clip"},
                        Case{"http://127.0.0.1:9/clip.mkv", "Could not read the clip"}}) {
    auto events = scan_clip_highlights(programs, c.path, [](double) {});
    ASSERT_FALSE(events.ok()) << c.path;
    EXPECT_EQ(events.error().text(), c.error) << c.path;
  }

  // The probe reads the size, but no frame comes out of the decoder.
  ScanPrograms no_frames{"/bin/true", ffprobe, platform::real_process_launcher()};
  // /bin/true exits with success and prints nothing, so a good exit status alone does not make a
  // scan succeed.
  auto undecoded = scan_clip_highlights(no_frames, clip.string(), [](double) {});
  ASSERT_FALSE(undecoded.ok());
  EXPECT_EQ(undecoded.error().text(), "Could not decode the clip");

  // When the decoder cannot be started at all, the system's own message is passed on instead of
  // the decoding error.
  ScanPrograms missing{folder / "no-ffmpeg", ffprobe, platform::real_process_launcher()};
  auto not_started = scan_clip_highlights(missing, clip.string(), [](double) {});
  ASSERT_FALSE(not_started.ok());
  EXPECT_NE(not_started.error().text().find("No such file or directory"), std::string::npos)
      << not_started.error().text();
}

TEST_F(ScanTest, AClipWhoseFramesAreDamagedCannotBeDecoded) {
  // Works on a copy in memory, because the other cases use the same short clip.
  std::ifstream in(short_clip, std::ios::binary);
  std::string bytes(std::istreambuf_iterator<char>(in), {});
  // The header stays whole, so the probe reads the size; every frame after it is noise.
  const std::size_t first_cluster = bytes.find("\x1f\x43\xb6\x75");
  // Needed before the offset is used: npos + 40 would wrap round to 39 and overwrite the header.
  ASSERT_NE(first_cluster, std::string::npos);
  // The first 40 bytes from the match on are kept and the file's length does not change.
  std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(first_cluster + 40), bytes.end(), '\x55');
  const fs::path clip = folder / "damaged.mkv";
  std::ofstream(clip, std::ios::binary) << bytes;
  auto events = scan(clip);
  ASSERT_FALSE(events.ok());
  EXPECT_EQ(events.error().text(), "Could not decode the clip");
}

}  // namespace
}  // namespace quenda::highlights
