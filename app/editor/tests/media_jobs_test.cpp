// Preview copies, stems, thumbnails, the filmstrip, keyframes and peaks on real FFmpeg, checked
// by the arguments the runs were given and by the files they made.
#include <clocale>
#include <thread>

#include "app/editor/frames.hpp"
#include "app/editor/peaks.hpp"
#include "app/editor/previews.hpp"
#include "app/editor/tests/editor_fixture.hpp"
#include "common/json/write.hpp"

namespace quenda::editor {
namespace {

using namespace testing;

class PreviewTest : public EditorTest {};

TEST_F(PreviewTest, AnMp4PlaysInPlaceWithoutAnyRun) {
  const fs::path clip = own_copy(Fixtures::get().mp4_two_tracks(), "Clip.MP4");
  // The extension is in capitals, so the test for a playable file has to ignore case. The answer
  // is the clip's own path, not a copy in the cache.
  EXPECT_EQ(make_preview_copy(editor, clip.string(), false), clip.string());
  EXPECT_TRUE(ffmpeg_runs().empty());
}

TEST_F(PreviewTest, AnMkvIsRemuxedOnceAndReused) {
  const fs::path clip = own_copy(Fixtures::get().mkv_three_tracks(), "clip.mkv");
  const std::string key = editor.tools.cache_key(clip.string());
  auto first = make_preview_copy(editor, clip.string(), false);
  ASSERT_TRUE(first);
  EXPECT_EQ(fs::path(*first), editor.tools.cache_dir() / (key + "_remux.mp4"));
  // The fixture's audio tracks are left out of the copy, which holds video alone. Sound reaches
  // the editor through extract_audio_stems instead.
  EXPECT_EQ(probe_text(*first, "stream=codec_type"), "video\n");
  // The file name comes from the cache key, so a second call for the same clip finds the first
  // copy. The run count below shows that it did not just remux again to the same path.
  EXPECT_EQ(make_preview_copy(editor, clip.string(), false), first);
  EXPECT_EQ(ffmpeg_runs().size(), 1u);
}

TEST_F(PreviewTest, TwoLoadsAtOnceRunOneRemux) {
  const fs::path clip = own_copy(Fixtures::get().mkv_three_tracks(), "clip.mkv");
  std::optional<std::string> a, b;
  std::thread other([&] { a = make_preview_copy(editor, clip.string(), false); });
  b = make_preview_copy(editor, clip.string(), false);
  // The other thread writes `a`, so it may be read only after the join. Whether the two calls
  // overlap or follow one another, one remux has to serve both.
  other.join();
  EXPECT_EQ(a, b);
  EXPECT_EQ(ffmpeg_runs().size(), 1u);
}

TEST_F(PreviewTest, Vp8FallsToASoftwareProxyAfterTheHardwareRungs) {
  const fs::path clip = own_copy(Fixtures::get().vp8_webm(), "clip.webm");
  auto video = make_preview_copy(editor, clip.string(), false);
  ASSERT_TRUE(video);
  EXPECT_TRUE(video->ends_with("_proxy.mp4"));
  const auto runs = ffmpeg_runs();
  // Failed attempts are logged too, so the position in the list is the rung of the ladder. No hook
  // is set in this test, so the count of five rests on the three hardware encoders failing where
  // it runs.
  ASSERT_EQ(runs.size(), 5u);  // the remux, then h264_nvenc, h264_amf, h264_qsv and libx264
  EXPECT_EQ(after(runs[1], "-c:v"), "h264_nvenc");
  EXPECT_EQ(after(runs[1], "-preset"), "p1");
  EXPECT_EQ(after(runs[2], "-c:v"), "h264_amf");
  EXPECT_FALSE(holds(runs[2], "-preset"));
  EXPECT_EQ(after(runs[4], "-c:v"), "libx264");
  EXPECT_EQ(after(runs[4], "-preset"), "ultrafast");
  // min(1280,iw) narrows wide sources only, and -2 keeps the aspect with an even height. The inner
  // quotes stop the filter parser from taking the comma in min() as the end of the filter. This
  // 320-wide source therefore stays 320 wide, as the probe below confirms.
  EXPECT_EQ(after(runs[4], "-vf"), "scale='min(1280,iw)':-2,fps=30");
  EXPECT_EQ(probe_text(*video, "stream=codec_name,width,r_frame_rate"), "h264,320,30/1\n");
}

TEST_F(PreviewTest, ForceProxyMakesAProxyOfAnMp4) {
  const fs::path clip = own_copy(Fixtures::get().mp4_two_tracks(), "clip.mp4");
  // The pattern is matched against all arguments joined together. Runs that name no hardware
  // encoder fall out of the case without an exit, so the libx264 attempt can still succeed.
  logged.hook("ffmpeg", R"(case "$*" in *h264_nvenc*|*h264_amf*|*h264_qsv*) exit 1;; esac)");
  auto video = make_preview_copy(editor, clip.string(), true);
  ASSERT_TRUE(video);
  EXPECT_TRUE(video->ends_with("_proxy.mp4"));
  EXPECT_EQ(make_preview_copy(editor, clip.string(), true), video);
  // Three refused hardware encoders and one libx264 run make four. A forced proxy skips the remux,
  // and the second call adds nothing because the proxy is already cached.
  EXPECT_EQ(ffmpeg_runs().size(), 4u);
}

TEST_F(PreviewTest, MissingStemsAreExtractedInOneRun) {
  const fs::path clip = own_copy(Fixtures::get().mkv_three_tracks(), "clip.mkv");
  const std::string key = editor.tools.cache_key(clip.string());
  // Tracks 0 and 2 get placeholders under the names the extractor looks for, which leaves track 1
  // as the only gap. The text inside is not audio: a file that exists counts as made.
  for (int track : {0, 2}) {
    std::ofstream(editor.tools.cache_dir() / (key + "_a" + std::to_string(track) + ".m4a"))
        << "made before";
  }
  const auto stems = extract_audio_stems(editor, clip.string());
  ASSERT_EQ(stems.size(), 3u);
  const auto runs = ffmpeg_runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(std::count(runs[0].begin(), runs[0].end(), "-map"), 1);
  // The map names the track by its place in the clip, 1, although it is the only stem in this run.
  // Counting from the missing stems would give 0:a:0 and the wrong sound.
  EXPECT_EQ(after(runs[0], "-map"), "0:a:1");
  EXPECT_EQ(stems[1], (editor.tools.cache_dir() / (key + "_a1.m4a")).string());
  EXPECT_EQ(probe_text(stems[1], "stream=codec_name"), "aac\n");
  // An existing file is taken as finished, so a half-written stem under the final name would be
  // reused. The work goes to a .tmp name, which must be gone afterwards.
  EXPECT_FALSE(fs::exists(editor.tools.cache_dir() / (key + "_a1.tmp.m4a")));
}

TEST_F(PreviewTest, AnOpusStemIsWebm) {
  const fs::path clip = own_copy(Fixtures::get().opus_mkv(), "opus.mkv");
  const auto stems = extract_audio_stems(editor, clip.string());
  ASSERT_EQ(stems.size(), 2u);
  // The container follows the codec: Opus stays Opus and goes into WebM, while the AAC stems above
  // are .m4a.
  EXPECT_TRUE(stems[0].ends_with("_a0.webm"));
  EXPECT_EQ(probe_text(stems[0], "stream=codec_name"), "opus\n");
}

TEST_F(PreviewTest, AMissingClipCannotBeRead) {
  auto loaded = load_editor_clip(editor, (logged.scratch() / "gone.mkv").string(), false);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().text(), "Could not read this clip");
  // The missing file is refused before FFmpeg is started, so no run is logged.
  EXPECT_TRUE(ffmpeg_runs().empty());
}

class FramesTest : public EditorTest {
 protected:
  // A clip the stand-in probes as `seconds` long; the frame grabs only log.
  fs::path clip_of_length(const std::string& name, const std::string& seconds) {
    const fs::path clip = logged.scratch() / name;
    std::ofstream(clip) << "not media";
    // The raw string is closed around `seconds` to splice it in. For "60.0" the hook prints
    // {"format":{"duration":"60.0"},"streams":[]}, with the duration as a string.
    logged.hook("ffprobe",
                R"(echo '{"format":{"duration":")" + seconds + R"("},"streams":[]}'; exit 0)");
    // Failing grabs leave no frames in the cache, but their arguments are logged before that and
    // can be checked.
    logged.hook("ffmpeg", "exit 1");
    return clip;
  }
  std::vector<std::string> seeks() {
    std::vector<std::string> times;
    for (const auto& run : ffmpeg_runs())
      times.push_back(after(run, "-ss"));
    // The order of the grabs is not part of what is tested, so the times are sorted. They sort as
    // text: "12.500" comes before "2.500".
    std::sort(times.begin(), times.end());
    return times;
  }
};

TEST_F(FramesTest, AFilmstripTakesTheMiddleOfEachSliceInAnyLocale) {
  const char* before = std::setlocale(LC_ALL, nullptr);
  // setlocale returns a pointer to storage that a later call may overwrite, so the name is copied
  // before the locale changes.
  const std::string saved = before ? before : "C";
  // German writes a decimal comma, so a seek formatted through the locale would come out as
  // "2,500" and fail below. Where the locale is not installed, setlocale returns null and changes
  // nothing; the failure message then says which case ran.
  const bool german = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  const fs::path clip = clip_of_length("sixty.mkv", "60.000000");
  const auto frames = make_filmstrip(editor, clip.string(), 12);
  // The locale belongs to the whole process. It is restored before the first ASSERT, which could
  // leave the test early and pass the German locale on to later tests.
  std::setlocale(LC_ALL, saved.c_str());
  // All twelve paths come back although the grabs failed, so a returned path does not prove that
  // the frame exists.
  ASSERT_EQ(frames.size(), 12u);
  EXPECT_EQ(frames[3],
            editor.tools.cache_dir() / (editor.tools.cache_key(clip.string()) + "_strip_3.jpg"));
  std::vector<std::string> expected;
  // 60 s in 12 slices gives 5 s each, with middles at 2.5, 7.5 and so on up to 57.5.
  for (int i = 0; i < 12; ++i)
    expected.push_back(seconds_text(5.0 * i + 2.5));
  std::sort(expected.begin(), expected.end());
  // A fixed text is compared as well, because the rest of the list is built with seconds_text and
  // would follow a change in its format.
  EXPECT_EQ(expected.front(), "12.500");
  EXPECT_EQ(seeks(), expected) << (german ? "de_DE" : "C locale only");
  EXPECT_EQ(after(ffmpeg_runs()[0], "-vf"), "scale=240:-2:flags=lanczos");
  EXPECT_TRUE(fs::path(after(ffmpeg_runs()[0], "-y")).native().ends_with(".tmp.jpg"));
}

TEST_F(FramesTest, ThumbnailsSeekAFifthInAtMostFiveSeconds) {
  // A fifth of 60 s is 12 s, which the limit cuts to 5; a fifth of 10 s is 2 s and stays.
  for (auto [length, seek] : {std::pair{"60.0", "5.000"}, std::pair{"10.0", "2.000"}}) {
    logged.forget_runs();
    const fs::path clip = clip_of_length(std::string(length) + ".mkv", length);
    // Unlike the filmstrip, a thumbnail whose grab failed gives no path at all.
    EXPECT_EQ(make_thumbnail(editor, clip.string()), std::nullopt);
    ASSERT_EQ(ffmpeg_runs().size(), 1u);
    EXPECT_EQ(after(ffmpeg_runs()[0], "-ss"), seek);
    EXPECT_EQ(after(ffmpeg_runs()[0], "-vf"), "scale=320:-2:flags=lanczos");
  }
}

TEST_F(FramesTest, AnUnprobeableClipTakesEveryFrameAtTheStart) {
  const fs::path clip = logged.scratch() / "broken.mp4";
  std::ofstream(clip) << "not media";
  logged.hook("ffmpeg", "exit 1");
  EXPECT_EQ(make_filmstrip(editor, clip.string(), 4).size(), 4u);
  // Plain text has no length to probe, so there are no slices to find the middle of. The four
  // grabs are still attempted, all at zero.
  EXPECT_EQ(seeks(), std::vector<std::string>(4, "0.000"));
}

TEST_F(FramesTest, RealFramesAreMadeOnceAndCountZeroRunsNothing) {
  const fs::path clip = own_copy(Fixtures::get().mp4_two_tracks(), "clip.mp4");
  auto thumbnail = make_thumbnail(editor, clip.string());
  ASSERT_TRUE(thumbnail);
  EXPECT_EQ(probe_text(*thumbnail, "stream=codec_name,width"), "mjpeg,320\n");
  const auto frames = make_filmstrip(editor, clip.string(), 3);
  for (const auto& frame : frames)
    EXPECT_EQ(probe_text(frame, "stream=width"), "240\n");
  const std::size_t runs = ffmpeg_runs().size();
  // One run for the thumbnail and one for each of the three strip frames. The calls below must not
  // raise this number.
  EXPECT_EQ(runs, 4u);
  EXPECT_EQ(make_thumbnail(editor, clip.string()), thumbnail);
  EXPECT_EQ(make_filmstrip(editor, clip.string(), 3), frames);
  EXPECT_TRUE(make_filmstrip(editor, clip.string(), 0).empty());
  EXPECT_EQ(ffmpeg_runs().size(), runs);
}

TEST(KeyframesTest, PacketLinesGiveKeyframesRelativeToTheFirst) {
  // The first keyframe, at 1.4, becomes zero, so 3.4 becomes 2.0. The N/A line is dropped even
  // though its flags hold a K.
  EXPECT_EQ(keyframes_from_packets("1.400000,K__\n1.433333,___\n3.400000,K__\nN/A,K_\n"),
            (std::vector<double>{0.0, 2.0}));
  // The K may stand anywhere in the flags, and a carriage return or a further field does no harm.
  // The keyframes found are 2.0 and 0.5; they are sorted before the first is subtracted, which
  // gives 0.0 and 1.5.
  EXPECT_EQ(keyframes_from_packets("2.0,_K\r\nno comma\n0.5,K,extra\n 1.0 ,__"),
            (std::vector<double>{0.0, 1.5}));
  EXPECT_TRUE(keyframes_from_packets("").empty());
}

class KeyframesFileTest : public EditorTest {};

TEST_F(KeyframesFileTest, AGop60ClipAt30FpsHasAKeyframeEveryTwoSecondsCachedAfterTheFirstRead) {
  const fs::path clip = own_copy(Fixtures::get().gop60_30fps_mp4(), "gop.mp4");
  // A keyframe every 60 frames at 30 frames a second is one every 2 s.
  EXPECT_EQ(read_keyframes(editor, clip.string()), (std::vector<double>{0.0, 2.0, 4.0}));
  EXPECT_EQ(read_keyframes(editor, clip.string()), (std::vector<double>{0.0, 2.0, 4.0}));
  // The second read is answered from the JSON file, so ffprobe runs once for both.
  EXPECT_EQ(logged.runs("ffprobe").size(), 1u);
  std::ifstream cached(editor.tools.cache_dir() /
                       (editor.tools.cache_key(clip.string()) + "_kf.json"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(cached), {}), "[0.0,2.0,4.0]");
}

TEST(PeaksTest, BucketsTakeTheSquareRootOfTheirLoudestSample) {
  // Two samples fall in each bucket. 32767/32768 has the root 0.99998474, while -32768 gives
  // exactly 1.0; its absolute value does not fit in 16 bits, so it needs a wider type.
  const std::vector<std::int16_t> extremes = {-32768, 0, 32767, 0, 0, 0};
  EXPECT_EQ(peaks_json(peaks_from_samples(extremes, 3)), "[1.0,0.99998474,0.0]");
  // With fewer samples than buckets, the first 500 buckets take one sample each and the rest stay
  // zero. 8192/32768 is 0.25, whose root is 0.5.
  std::vector<std::int16_t> five_hundred(500, 8192);
  const auto peaks = peaks_from_samples(five_hundred, 1200);
  ASSERT_EQ(peaks.size(), 1200u);
  EXPECT_EQ(peaks[499], 0.5f);
  EXPECT_EQ(peaks[500], 0.0f);
  EXPECT_EQ(peaks_json({0.0f, 0.35355338f, 1.0f}), "[0.0,0.35355338,1.0]");
  // 80,000 samples in 1,200 buckets: bucket 0 covers 0..65, bucket 1 66..132.
  std::vector<std::int16_t> marks(80'000, 0);
  // Both marks sit on the last sample of their bucket, so a bucket that ended one sample early
  // would pass its mark to the next one.
  marks[65] = 32767;
  marks[132] = -32768;
  const auto marked = peaks_from_samples(marks, 1200);
  EXPECT_GT(marked[0], 0.99f);
  EXPECT_EQ(marked[1], 1.0f);
  EXPECT_EQ(marked[2], 0.0f);
}

class PeaksFileTest : public EditorTest {};

TEST_F(PeaksFileTest, AQuarterScaleToneGivesHalfAndIsCached) {
  const fs::path clip = own_copy(Fixtures::get().tone_10s_mkv(), "tone.mkv");
  const auto peaks = compute_peaks(editor, clip.string(), 0, 1200);
  ASSERT_EQ(peaks.size(), 1200u);
  // A quarter of full scale has the root 0.5. Each bucket covers about 8 ms of the 10 s, and the
  // tone has to come near its peak in all of them.
  for (float peak : peaks)
    ASSERT_NEAR(peak, 0.5, 0.005);
  const fs::path cache =
      editor.tools.cache_dir() / (editor.tools.cache_key(clip.string()) + "_peaks_0_1200.json");
  EXPECT_TRUE(fs::exists(cache));
  // The second result is read back from the JSON file and compared exactly, so the numbers must be
  // written with enough digits to give the same floats.
  EXPECT_EQ(compute_peaks(editor, clip.string(), 0, 1200), peaks);
  EXPECT_EQ(ffmpeg_runs().size(), 1u);
  EXPECT_EQ(after(ffmpeg_runs()[0], "-map"), "0:a:0");
}

TEST_F(PeaksFileTest, ATrackBeyondTheStreamsGivesZerosAndNoFile) {
  const fs::path clip = own_copy(Fixtures::get().tone_10s_mkv(), "tone.mkv");
  EXPECT_EQ(compute_peaks(editor, clip.string(), 5, 10), std::vector<float>(10, 0.0f));
  // A cached file would answer later calls without a run, so the zeros for a track that is not
  // there are returned but not stored.
  EXPECT_FALSE(fs::exists(editor.tools.cache_dir() /
                          (editor.tools.cache_key(clip.string()) + "_peaks_5_10.json")));
}

TEST_F(PeaksFileTest, AStemIsDecodedInsteadOfTheClip) {
  const fs::path clip = own_copy(Fixtures::get().mkv_three_tracks(), "clip.mkv");
  ASSERT_EQ(extract_audio_stems(editor, clip.string()).size(), 3u);
  logged.forget_runs();
  EXPECT_EQ(compute_peaks(editor, clip.string(), 2, 100).size(), 100u);
  ASSERT_EQ(ffmpeg_runs().size(), 1u);
  EXPECT_TRUE(after(ffmpeg_runs()[0], "-i").ends_with("_a2.m4a"));
  // The stem file holds a single audio stream, so track 2 of the clip is read as stream 0 of the
  // stem.
  EXPECT_EQ(after(ffmpeg_runs()[0], "-map"), "0:a:0");
}

}  // namespace
}  // namespace quenda::editor
