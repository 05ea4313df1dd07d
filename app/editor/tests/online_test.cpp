// Size-targeted encoding, by the arguments of each attempt (a scripted stand-in makes files of
// chosen sizes) and once for real.
#include <atomic>
#include <thread>

#include "app/editor/online.hpp"
#include "app/editor/tests/editor_fixture.hpp"

namespace quenda::editor {
namespace {

using namespace testing;

// A test calls script() before encode(), which reads the `input` set there. `fractions` is not
// cleared between encodes, so it gathers the progress of all of them in one test.
class OnlineTest : public EditorTest {
 protected:
  // The input probes as a 60-s 1080p60 clip; each attempt writes `sizes` bytes in turn (the
  // last size repeats), failing for the encoders `failing` matches (as a bash pattern), by
  // default the hardware ones, as they fail here.
  void script(const std::string& sizes,
              const std::string& failing = "_nvenc*|*h264_amf*|*h264_qsv") {
    input = logged.scratch() / "source.mp4";
    std::ofstream(input) << "x";
    logged.hook("ffprobe", R"(echo '{"format":{"duration":"60.0"},"streams":[)"
                           R"({"codec_type":"video","height":1080,"width":1920,)"
                           R"("avg_frame_rate":"60/1"}]}'; exit 0)");
    // The count file holds how many attempts have succeeded. A matching encoder exits before the
    // count is raised, so it uses up no size: with sizes (12000000 10000000) the first working
    // attempt writes 12 MB and later ones 10 MB. The output path is the last argument, and
    // truncate gives it its size without writing data.
    logged.hook("ffmpeg", "sizes=(" + sizes + ")\n" +
                              R"(n=$(cat "$here/count" 2>/dev/null || echo 0)
      case "$*" in *)" + failing +
                              R"(*) echo "no such encoder" >&2; exit 1;; esac
      echo $((n + 1)) > "$here/count"
      i=$(( n < ${#sizes[@]} ? n : ${#sizes[@]} - 1 ))
      truncate -s "${sizes[$i]}" "${@: -1}"; exit 0)");
  }
  Result<void> encode(std::string_view target_id, double length, bool with_sound) {
    // An unknown id gives an empty optional, which must not be dereferenced, so callers pass one
    // of the exact ids.
    const OnlineTarget target = *online_target(target_id);
    OnlineEncode request;
    request.input = input.string();
    request.start = 1.5;
    request.length = length;
    // Without sound the graph keeps its default, and the encode is expected to pass -an.
    if (with_sound) request.audio_graph = "[0:a:0]alimiter=limit=0.95[aout]";
    request.cap = target.cap;
    request.label = std::string(target.label);
    request.output = logged.scratch() / "out.mp4";
    return encode_for_online(editor, request,
                             [this](double fraction) { fractions.push_back(fraction); });
  }

  fs::path input;
  std::vector<double> fractions;
};

TEST_F(OnlineTest, DiscordSixtySecondsWithSoundOfA1080p60Source) {
  script("1000");
  ASSERT_TRUE(encode("discord", 60, true));
  const auto runs = ffmpeg_runs();
  // 1000 bytes fit under the cap at once, so the list ends with the first encoder that works.
  ASSERT_EQ(runs.size(), 4u);  // h264_nvenc, h264_amf and h264_qsv fail
  const auto& run = runs.back();
  EXPECT_EQ(after(run, "-c:v"), "libx264");
  EXPECT_EQ(after(run, "-ss"), "1.500");
  EXPECT_EQ(after(run, "-t"), "60.000");
  EXPECT_EQ(after(run, "-b:a"), "96000");
  // 10,000,000 bytes over 60 s are 1,333,333 bits a second. 96% of that is 1,280,000, and taking
  // off 96,000 for sound leaves 1,184,000 for video. The peak rate is 1.5 times this and the
  // buffer twice.
  EXPECT_EQ(after(run, "-b:v"), "1184000");
  EXPECT_EQ(after(run, "-maxrate"), "1776000");
  EXPECT_EQ(after(run, "-bufsize"), "2368000");
  EXPECT_EQ(after(run, "-g"), "120");
  // min(540,ih) keeps smaller sources at their own height, and halving, truncating and doubling
  // makes the height even, as yuv420p needs. The 60 fps source is brought down to 30 at this bit
  // rate.
  EXPECT_EQ(after(run, "-filter_complex"),
            "[0:v:0]scale=-2:'trunc(min(540,ih)/2)*2':flags=lanczos,fps=30,format=yuv420p[vout];"
            "[0:a:0]alimiter=limit=0.95[aout]");
  // The encode goes to a .tmp name and takes the final one only when it fits, so a file under the
  // final name is a finished one.
  EXPECT_EQ(after(run, "-y"), (logged.scratch() / "out.tmp.mp4").string());
  EXPECT_TRUE(fs::exists(logged.scratch() / "out.mp4"));
  EXPECT_FALSE(fs::exists(logged.scratch() / "out.tmp.mp4"));
  EXPECT_EQ(fractions.back(), 1.0);
}

TEST_F(OnlineTest, NitroBasicThirtySecondsKeepsFullHeightAndRate) {
  script("1000");
  ASSERT_TRUE(encode("nitro", 30, true));
  const auto run = ffmpeg_runs().back();
  EXPECT_EQ(after(run, "-b:a"), "128000");
  EXPECT_TRUE(after(run, "-filter_complex")
                  .starts_with("[0:v:0]scale=-2:'trunc(min(1080,ih)/2)*2':flags=lanczos,fps=60,"));
  // 240 frames at 60 fps are 4 s between keyframes, the same spacing as 120 frames at 30 fps for
  // Discord.
  EXPECT_EQ(after(run, "-g"), "240");
}

TEST_F(OnlineTest, TooLongClipsAreRefusedWithTheLimit) {
  script("1000");
  struct Case {
    const char* target;
    double length;
    bool sound;
    const char* refusal;
  };
  // The limits match 96% of the cap spent at a lowest rate of 150,000 bits a second for video,
  // plus 64,000 when there is sound. For Discord that is 76,800,000 / 214,000, or 358 s (5:58),
  // and without sound 76,800,000 / 150,000, or 512 s (8:32). Fractions of a second are dropped.
  const Case cases[] = {
      {"discord", 400, true, "Too long for Discord (10 MB). Trim it to under 5:58."},
      {"discord", 600, false, "Too long for Discord (10 MB). Trim it to under 8:32."},
      {"messenger", 1000, true, "Too long for Messenger (25 MB). Trim it to under 14:57."},
      {"nitro", 2000, true, "Too long for Nitro Basic (50 MB). Trim it to under 29:54."},
  };
  for (const Case& c : cases) {
    auto refused = encode(c.target, c.length, c.sound);
    ASSERT_FALSE(refused) << c.refusal;
    EXPECT_EQ(refused.error().text(), c.refusal);
  }
  // The length is checked before any encoder starts, so a refusal costs no run.
  EXPECT_TRUE(ffmpeg_runs().empty());
  // Without sound Discord still takes 400 s, at 360 lines.
  ASSERT_TRUE(encode("discord", 400, false));
  EXPECT_TRUE(holds(ffmpeg_runs().back(), "-an"));
  EXPECT_TRUE(after(ffmpeg_runs().back(), "-filter_complex").find("min(360,ih)") !=
              std::string::npos);
}

TEST_F(OnlineTest, AFileOverTheCapIsEncodedAgainAtALowerRate) {
  script("12000000 10000000", "_nvenc");
  ASSERT_TRUE(encode("discord", 60, true));
  auto runs = ffmpeg_runs();
  // The failed h264_nvenc attempts wrote no file. Without them the list holds just the attempts
  // whose size was compared with the cap.
  std::erase_if(runs, [](const auto& run) { return after(run, "-c:v") == "h264_nvenc"; });
  ASSERT_EQ(runs.size(), 2u);  // the second one, exactly at the cap, is accepted
  EXPECT_EQ(after(runs[0], "-c:v"), "h264_amf");
  EXPECT_EQ(after(runs[1], "-c:v"), "h264_amf");
  // The rate is scaled by cap over size and then by 0.93 as a margin, giving about 917,600. The
  // sum is repeated here in doubles and truncated the same way, since rounding could land just
  // under the whole number.
  EXPECT_EQ(
      after(runs[1], "-b:v"),
      std::to_string(static_cast<std::uint64_t>(1184000.0 * 0.93 * (10'000'000.0 / 12'000'000.0))));
  // The height is chosen again for the lower rate, so it drops from 540 to 480 lines.
  EXPECT_TRUE(after(runs[1], "-filter_complex").find("min(480,ih)") != std::string::npos);
}

TEST_F(OnlineTest, FilesThatNeverFitAreGivenUp) {
  // The one size repeats, so the attempts that work all give three times the cap. The retries have
  // to end with an error and remove the last oversized file.
  script("30000000", "_nvenc");
  auto failed = encode("discord", 60, true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "Couldn't get this under 10 MB for Discord. Trim it shorter.");
  EXPECT_FALSE(fs::exists(logged.scratch() / "out.tmp.mp4"));
  EXPECT_FALSE(fs::exists(logged.scratch() / "out.mp4"));
}

TEST_F(OnlineTest, TheLadderStartsWhereItLastWorked) {
  // The text lands between two stars in a bash case pattern, so it reads as *_nvenc* | *h264_amf*
  // and leaves h264_qsv as the first that works.
  script("1000", "_nvenc* | *h264_amf");
  ASSERT_TRUE(encode("discord", 60, true));
  ASSERT_TRUE(encode("discord", 60, true));
  std::vector<std::string> encoders;
  for (const auto& run : ffmpeg_runs())
    encoders.push_back(after(run, "-c:v"));
  // The first encode climbs three rungs and the second starts at h264_qsv, so the working rung is
  // remembered beyond a single encode.
  EXPECT_EQ(encoders, (std::vector<std::string>{"h264_nvenc", "h264_amf", "h264_qsv", "h264_qsv"}));
}

TEST_F(OnlineTest, NoWorkingEncoderGivesTheLastError) {
  // Each encode run carries -c:v, so this pattern fails the whole ladder, libx264 included. The
  // text after the colon is what the last encoder wrote to its error output.
  script("1000", "-c:v");
  auto failed = encode("discord", 60, false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "Couldn't encode for Discord: no such encoder");
}

TEST_F(OnlineTest, ACancelEndsTheEncodeAndLeavesNoFile) {
  script("1000");
  // This replaces the hook from script(), whose input and probe are still needed. The output gets
  // 10 bytes so that there is a partial file to remove, and exec puts sleep in the shell's own
  // process, so stopping the child stops the sleep too.
  logged.hook("ffmpeg", R"(echo out_time_us=1; truncate -s 10 "${@: -1}"; exec sleep 60)");
  std::atomic<bool> started = false;
  std::thread canceller([&] {
    for (int i = 0; i < 3000 && fractions.empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A cancel has no effect while no job runs, so it must come after the encode has its child.
    editor.runner.cancel_export();
  });
  auto cancelled = encode("discord", 60, true);
  canceller.join();
  ASSERT_FALSE(cancelled);
  // A cancel is reported in its own words, without the "Couldn't encode for" prefix of a failed
  // encoder.
  EXPECT_EQ(cancelled.error().text(), "Export was cancelled");
  EXPECT_FALSE(fs::exists(logged.scratch() / "out.tmp.mp4"));
  EXPECT_FALSE(fs::exists(logged.scratch() / "out.mp4"));
}

TEST(OnlineTargetTest, OnlyExactIdsNameATarget) {
  // The caps count decimal megabytes: 10 MB is 10,000,000 bytes, not 10 times 1024 squared.
  EXPECT_EQ(online_target("discord")->cap, 10'000'000u);
  EXPECT_EQ(online_target("messenger")->label, "Messenger");
  EXPECT_EQ(online_target("nitro")->label, "Nitro Basic");
  EXPECT_FALSE(online_target("Discord"));
  EXPECT_FALSE(online_target(""));
}

class RealOnlineTest : public EditorTest {};

TEST_F(RealOnlineTest, TenSecondsOf1080p60NoiseFitDiscord) {
  const fs::path source = Fixtures::get().noise_1080p60();
  OnlineEncode request;
  request.input = source.string();
  request.length = 10;
  request.audio_graph = "[0:a:0]alimiter=limit=0.95[aout]";
  request.cap = 10'000'000;
  request.label = "Discord";
  request.output = logged.scratch() / "noise (Discord).mp4";
  // The progress callback may be null.
  ASSERT_TRUE(encode_for_online(editor, request, nullptr));
  EXPECT_LE(fs::file_size(request.output), 10'000'000u);
  // Noise compresses badly, so the encoder has to spend its bit rate. The lower bound catches a
  // file that fits merely because the quality was thrown away.
  EXPECT_GT(fs::file_size(request.output), 1'000'000u);
}

}  // namespace
}  // namespace quenda::editor
