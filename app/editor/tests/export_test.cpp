// Exports on real FFmpeg, checked by the arguments of each run and by ffprobe of the result.
#include <atomic>
#include <thread>

#include "app/editor/export.hpp"
#include "app/editor/tests/editor_fixture.hpp"
#include "app/library/clip_list.hpp"
#include "common/json/parse.hpp"
#include "common/json/utf8.hpp"
#include "platform/paths.hpp"

namespace quenda::editor {
namespace {

using namespace testing;
using records::Event;

// ffprobe's lines of the audio streams with these titles, one per line.
std::string audio_lines(std::string titles) {
  std::string lines;
  // Each title must end in a newline, since text after the last one is dropped. "Mixed
  // audio\nGame\n" gives "audio,Mixed audio\naudio,Game\n".
  for (std::size_t at; (at = titles.find('\n')) != std::string::npos; titles.erase(0, at + 1))
    lines += "audio," + titles.substr(0, at) + "\n";
  return lines;
}

// The index counts audio tracks from 0. Gain and keep come last here because most cases leave them
// at their defaults.
TrackChoice track(std::uint64_t index, const char* title, float gain = 0, bool keep = true) {
  return TrackChoice{index, keep, gain, title};
}

// Calls export_clip directly, without the command bridge. The host callbacks record progress,
// announcements and clipboard files, while the run log of the base fixture shows which FFmpeg
// command lines the export led to.
class ExportTest : public EditorTest {
 protected:
  ExportTest() {
    host.output_dir = [this] { return videos.string(); };
    host.progress = [this](double fraction) {
      // The cancel test reads the fractions from a second thread while an export is still adding
      // to them.
      std::lock_guard lock(mutex);
      progress.push_back(fraction);
    };
    host.copy_file_to_clipboard = [this](const fs::path& file) { clipboard.push_back(file); };
    host.library_changed = [this](const std::string& path) {
      std::lock_guard lock(mutex);
      changed.push_back(path);
      // A snapshot taken at the announcement, so a test can tell that 1.0 was reported before the
      // file was announced and not after.
      progress_when_changed = progress;
    };
  }

  fs::path clip(const fs::path& fixture, const std::string& relative) {
    return own_copy(fixture, "Videos/" + relative);
  }
  // Chooses no audio tracks and sets neither a name nor a precise cut; tests add what they need.
  ExportRequest request_for(const fs::path& source, double start, double end) {
    ExportRequest request;
    request.input = source.string();
    request.start = start;
    request.end = end;
    request.layout = "separate";
    return request;
  }
  // The last FFmpeg run that wrote the export (not a probe or keyframe read).
  std::vector<std::string> last_run() { return ffmpeg_runs().back(); }

  fs::path videos = logged.scratch() / "Videos";
  fs::path cut = videos / "Cut";
  ExportHost host;
  std::mutex mutex;
  std::vector<double> progress;
  std::vector<double> progress_when_changed;
  std::vector<std::string> changed;
  std::vector<fs::path> clipboard;
};

TEST_F(ExportTest, AFastCutStartsAtTheKeyframeBeforeAndIsRecorded) {
  const fs::path source = clip(Fixtures::get().gop60_mp4(), "gop.mp4");
  ExportRequest request = request_for(source, 2.5, 4.0);
  request.tracks = {track(0, "Game")};
  auto output = export_clip(editor, host, request);
  ASSERT_TRUE(output) << output.error().text();
  const auto run = last_run();
  // Aimed past the keyframe at 2, so that no demuxer lands on the one before; still ends at 4.
  EXPECT_EQ(after(run, "-ss"), "2.200");
  // The length counts from the seek point: 4.0 - 2.2 = 1.8. Counting from the keyframe would give
  // 2.0 and end the cut too late.
  EXPECT_EQ(after(run, "-t"), "1.800");
  EXPECT_EQ(after(run, "-c:v"), "copy");
  EXPECT_EQ(after(run, "-c:a"), "copy");
  EXPECT_EQ(after(run, "-movflags"), "+faststart");
  // The temporary file is hidden and numbered per export of this process.
  EXPECT_EQ(fs::path(after(run, "-y")).filename().native().substr(0, 14), ".gop.4242.1.tm");
  EXPECT_EQ(fs::path(*output).parent_path(), cut);
  EXPECT_TRUE(fs::path(*output).filename().native().starts_with("gop_trimmed_"));
  auto meta = editor.index.clip_meta(*output);
  ASSERT_TRUE(meta);
  // The record holds the keyframe at 2.0 where the copied video really begins, neither the
  // requested 2.5 nor the seek point 2.2.
  EXPECT_EQ(meta->cut_range, (std::vector<double>{2.0, 4.0}));
  EXPECT_EQ(meta->cut_from, source.string());
  // Announced once, under the final name and not the temporary one.
  EXPECT_EQ(changed, std::vector<std::string>{*output});
  ASSERT_FALSE(progress_when_changed.empty());
  EXPECT_EQ(progress_when_changed.back(), 1.0);
  EXPECT_TRUE(clipboard.empty());
}

TEST_F(ExportTest, LayoutsGainsAndCodecsMakeTheirCommandLines) {
  struct Case {
    const char* what;
    // A function and not a path, so the media is made only when its case is reached.
    std::function<fs::path()> fixture;
    const char* name;
    const char* layout;
    std::vector<TrackChoice> tracks;
    std::vector<std::pair<const char*, const char*>> expected;  // option, value ("" = absent)
    // Empty when the run must have no filter graph at all.
    const char* graph;
    const char* titles;  // ffprobe's stream titles of the output, MKV only
  };
  auto& f = Fixtures::get();
  // A single gain other than 0 re-encodes every kept track, the others passing at 0.00dB. With
  // System and Microphone kept, the mix takes these two and leaves Discord out; layout "both"
  // still adds it as a track of its own. An earlier "Mixed audio" track goes into neither the new
  // mix nor the separate tracks. A mix of one track needs no amix, only the limiter. The audio
  // codec follows the clip: Opus for WebM and for an MKV that already holds Opus, AAC otherwise.
  const Case cases[] = {
      {"mix with nothing kept",
       [&] { return f.mp4_two_tracks(); },
       "a.mp4",
       "mix",
       {track(0, "System", 0, false)},
       {{"-an", ""}},
       "",
       nullptr},
      {"all gains 0",
       [&] { return f.mp4_two_tracks(); },
       "b.mp4",
       "separate",
       {track(0, "System"), track(1, "Microphone")},
       {{"-c:a", "copy"}},
       "",
       nullptr},
      {"one gain",
       [&] { return f.mp4_two_tracks(); },
       "c.mp4",
       "separate",
       {track(0, "System", 0.5f), track(1, "Microphone")},
       {{"-c:a", "aac"}, {"-b:a", "256k"}, {"-movflags", "+faststart"}},
       "[0:a:0]volume=0.50dB[s0];[0:a:1]volume=0.00dB[s1]",
       nullptr},
      {"System, Microphone, Discord mixed",
       [&] { return f.mkv_three_tracks(); },
       "d.mkv",
       "mix",
       {track(0, "System"), track(1, "Microphone", -3), track(2, "Discord")},
       {{"-c:a", "aac"}, {"-movflags", ""}},
       "[0:a:0]volume=0.00dB[m0];[0:a:1]volume=-3.00dB[m1];[m0][m1]amix=inputs=2:duration=longest:"
       "dropout_transition=0:normalize=0,alimiter=limit=0.95[mix]",
       "Mixed audio\n"},
      {"both",
       [&] { return f.mkv_three_tracks(); },
       "e.mkv",
       "both",
       {track(0, "System"), track(1, "Microphone"), track(2, "Discord")},
       {{"-c:a", "aac"}},
       "[0:a:0]volume=0.00dB[m0];[0:a:1]volume=0.00dB[m1];[m0][m1]amix=inputs=2:duration=longest:"
       "dropout_transition=0:normalize=0,alimiter=limit=0.95[mix];[0:a:0]volume=0.00dB[s0];"
       "[0:a:1]volume=0.00dB[s1];[0:a:2]volume=0.00dB[s2]",
       "Mixed audio\nSystem\nMicrophone\nDiscord\n"},
      {"an old mix beside a game track",
       [&] { return f.mkv_three_tracks(); },
       "g.mkv",
       "both",
       {track(0, "Mixed audio"), track(1, "Game")},
       {{"-c:a", "aac"}},
       "[0:a:1]volume=0.00dB[m1];[m1]alimiter=limit=0.95[mix];[0:a:1]volume=0.00dB[s1]",
       "Mixed audio\nGame\n"},
      {"webm",
       [&] { return f.vp8_webm(); },
       "h.webm",
       "mix",
       {track(0, "")},
       {{"-c:a", "libopus"}, {"-b:a", "192k"}, {"-movflags", ""}},
       "[0:a:0]volume=0.00dB[m0];[m0]alimiter=limit=0.95[mix]",
       nullptr},
      {"opus mkv",
       [&] { return f.opus_mkv(); },
       "i.mkv",
       "separate",
       {track(0, "System", 2)},
       {{"-c:a", "libopus"}},
       "[0:a:0]volume=2.00dB[s0]",
       "System\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path source = clip(c.fixture(), c.name);
    ExportRequest request = request_for(source, 0, 1);
    request.layout = c.layout;
    request.tracks = c.tracks;
    auto output = export_clip(editor, host, request);
    ASSERT_TRUE(output) << output.error().text();
    const auto run = last_run();
    for (const auto& [option, value] : c.expected) {
      // "-an" is a flag without a value, so its empty string cannot mean "absent" as it does for
      // the other options.
      if (std::string(value).empty() && std::string(option) != "-an") {
        EXPECT_FALSE(holds(run, option)) << option;
      } else if (std::string(option) == "-an") {
        EXPECT_TRUE(holds(run, "-an"));
        EXPECT_FALSE(holds(run, "-c:a"));
      } else {
        EXPECT_EQ(after(run, option), value) << option;
      }
    }
    // after() gives an empty string for a missing option, so this also checks that a case without
    // a graph has no -filter_complex.
    EXPECT_EQ(after(run, "-filter_complex"), c.graph);
    if (c.titles) {
      EXPECT_EQ(probe_text(*output, "stream_tags=title:stream=codec_type"),
                "video\n" + audio_lines(c.titles));
    }
  }
}

TEST_F(ExportTest, AnEndBeforeTheStartCutsAQuarterSecond) {
  const fs::path source = clip(Fixtures::get().mp4_two_tracks(), "clip.mp4");
  // The end lies before the start, so the cut runs from 2 to 2.25. The precise mode keeps the seek
  // at 2.000; a fast cut would move it to a keyframe.
  ExportRequest request = request_for(source, 2, 1);
  request.precise = true;
  ASSERT_TRUE(export_clip(editor, host, request));
  EXPECT_EQ(after(last_run(), "-ss"), "2.000");
  EXPECT_EQ(after(last_run(), "-t"), "0.250");
}

TEST_F(ExportTest, ASecondUnnamedExportInOneSecondGetsANumber) {
  const fs::path source = clip(Fixtures::get().mp4_two_tracks(), "clip.mp4");
  const std::time_t moment = 1'700'000'000;
  // The clock stands still, so both exports ask for the same name.
  editor.now = [moment] { return moment; };
  auto first = export_clip(editor, host, request_for(source, 0, 1));
  auto second = export_clip(editor, host, request_for(source, 0, 1));
  ASSERT_TRUE(first && second);
  // The stamp is in local time, so the expected name is worked out here and not written down.
  const std::string stamp = local_time_stamp(moment);
  EXPECT_EQ(stamp.size(), 8u);
  EXPECT_EQ(fs::path(*first).filename(), "clip_trimmed_" + stamp + ".mp4");
  EXPECT_EQ(fs::path(*second).filename(), "clip_trimmed_" + stamp + "_2.mp4");
}

TEST_F(ExportTest, AValorantClipIsNamedByItsHighlights) {
  const fs::path source =
      clip(Fixtures::get().mp4_two_tracks(), "VALORANT/Replay 2025-01-02_10-11-12.mp4");
  editor.index.update(source.string(), [](records::ClipMeta& meta) {
    // The range 0 to 1.5 holds the ace, three kills and two abilities; the kill at 2.9 lies
    // outside it.
    meta.events = {{0.5, "ace", ""},     {0.6, "kill", "a"},    {0.7, "kill", "b"},
                   {0.8, "kill", "c"},   {0.9, "ability", "Q"}, {1.0, "ability", "E"},
                   {2.9, "kill", "late"}};
  });
  ExportRequest request = request_for(source, 0, 1.5);
  // The highlights win over a requested name for a clip in this folder.
  request.name = "ignored";
  auto output = export_clip(editor, host, request);
  ASSERT_TRUE(output) << output.error().text();
  // The stamp comes from the source's own file name, and the source's folder is repeated under
  // Cut.
  EXPECT_EQ(fs::path(*output), cut / "VALORANT" / "VAL_ACE_3K_2ABILITIES_2025-01-02_10-11-12.mp4");
}

TEST(HighlightTitleTest, PartsFollowTheEventsInRange) {
  const std::vector<Event> events = {{1, "ability", "Ult"}, {2, "ability", "Q"}, {30, "kill", ""}};
  // The range includes its end, so the ability at 2 counts, while the kill at 30 does not. "Ult"
  // becomes a part of its own and is left out of the ability count, which is why that stays at 1
  // and in the singular.
  EXPECT_EQ(highlight_title(events, 0.5, 2, "clip", "2026-01-01_00-00-00"),
            "VAL_ULT_1ABILITY_2026-01-01_00-00-00");
  // Without events only the stamp remains. The first of the two stamps in the name is taken, and
  // "now" is not needed.
  EXPECT_EQ(highlight_title({}, 0, 10, "x_2024-05-06_07-08-09_y_2025-01-01_00-00-00", "now"),
            "VAL_2024-05-06_07-08-09");
  // A kill shortly after the end still counts, here 10.5 against an end of 10. The name "a" holds
  // no stamp, so the given one is used.
  EXPECT_EQ(highlight_title({{10.5, "kill", ""}}, 0, 10, "a", "now"), "VAL_1K_now");
}

TEST_F(ExportTest, OverwriteReplacesTheSourceAndMarksItTrimmed) {
  const fs::path source = clip(Fixtures::get().mp4_two_tracks(), "clip.mp4");
  ExportRequest request = request_for(source, 0, 1);
  request.overwrite = true;
  // Overwriting keeps the source's path and pays no heed to the requested name.
  request.name = "other";
  auto output = export_clip(editor, host, request);
  ASSERT_TRUE(output) << output.error().text();
  EXPECT_EQ(*output, source.string());
  // The clip was 3 s long, so a length near 1 s shows that the source itself was replaced.
  EXPECT_LT(std::stod(probe_text(source, "format=duration")), 1.5);
  EXPECT_TRUE(editor.index.clip_meta(source.string())->trimmed);
  // An overwriting export does not even create the Cut folder.
  EXPECT_FALSE(fs::exists(cut));
}

TEST_F(ExportTest, RequestedNamesStayInTheCutFolder) {
  const fs::path source = clip(Fixtures::get().mp4_two_tracks(), "clip.mp4");
  struct Case {
    const char* name;
    // Only the start is compared, because a cut without a usable name ends in a time stamp.
    const char* prefix;
  };
  // Leading dots would hide the cut from the clip list.
  for (const Case& c :
       {Case{"../../x", "_.._x.mp4"}, Case{"..", "clip_trimmed_"}, Case{"", "clip_trimmed_"},
        Case{"a/b", "a_b.mp4"}, Case{".hidden", "hidden.mp4"}, Case{"...", "clip_trimmed_"}}) {
    ExportRequest request = request_for(source, 0, 1);
    // Slashes become underscores before the leading dots are dropped. "../../x" keeps "_.._x", but
    // ".." and "..." have nothing left and get the default name, as an empty request does.
    request.name = c.name;
    auto output = export_clip(editor, host, request);
    ASSERT_TRUE(output) << output.error().text();
    EXPECT_EQ(fs::path(*output).parent_path(), cut) << c.name;
    EXPECT_TRUE(fs::path(*output).filename().native().starts_with(c.prefix)) << *output;
  }
}

TEST_F(ExportTest, RangesAreClampedToTheClipAndRefusedOutsideIt) {
  const fs::path source = clip(Fixtures::get().mp4_two_tracks(), "clip.mp4");
  const double length = std::stod(probe_text(source, "format=duration"));
  struct Case {
    double start;
    double end;
    std::vector<double> recorded;  // empty: refused with the sentence
    const char* refusal;
  };
  // Exactly 3, because the refusal sentences below spell out "0 to 3 s".
  ASSERT_EQ(length, 3);
  // A range that only partly leaves the clip is cut to fit: 1.5 to 500 becomes 1.5 to 3. One
  // wholly outside is refused; -3 to -1 is not clamped to 0 and then stretched to a quarter
  // second.
  const Case cases[] = {
      {-5, 2, {0, 2}, nullptr},
      {1.5, 500, {1.5, length}, nullptr},
      {500, 510, {}, "Nothing to export: 500 to 510 s is outside the clip (0 to 3 s)"},
      {-3, -1, {}, "Nothing to export: -3 to -1 s is outside the clip (0 to 3 s)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    ExportRequest request = request_for(source, c.start, c.end);
    // A fast cut would record the keyframe before the start and not the clamped start.
    request.precise = true;
    const std::size_t runs = ffmpeg_runs().size();
    auto output = export_clip(editor, host, request);
    if (c.recorded.empty()) {
      ASSERT_FALSE(output);
      EXPECT_EQ(output.error().text(), c.refusal);
      // The count has not moved, so the refusal came before any FFmpeg run.
      EXPECT_EQ(ffmpeg_runs().size(), runs);
      continue;
    }
    ASSERT_TRUE(output) << output.error().text();
    EXPECT_EQ(editor.index.clip_meta(*output)->cut_range, c.recorded);
    // The length may miss by a little, as a cut consists of whole video frames, here 1/30 s each,
    // and whole audio packets.
    EXPECT_NEAR(std::stod(probe_text(*output, "format=duration")), c.recorded[1] - c.recorded[0],
                0.1);
  }
}

TEST_F(ExportTest, AKeptTrackTheClipLacksIsNamedBeforeFFmpegRuns) {
  const fs::path source = clip(Fixtures::get().mp4_two_tracks(), "clip.mp4");
  ExportRequest request = request_for(source, 0, 1);
  // The clip has the indexes 0 and 1. Index 2 is kept and so refused; index 5 is missing too, but
  // it is not kept and plays no part.
  request.tracks = {track(0, "System"), track(2, "Discord"), track(5, "", 0, false)};
  auto output = export_clip(editor, host, request);
  ASSERT_FALSE(output);
  // The sentence counts tracks from 1, so index 2 is "Track 3".
  EXPECT_EQ(output.error().text(),
            "Track 3 (\"Discord\") is not in this clip: it has 2 audio tracks");
  EXPECT_TRUE(ffmpeg_runs().empty());
  // A track without a title is named by its number alone, and an export for a chat service goes
  // through the same check.
  request.tracks = {track(4, "")};
  request.online = "discord";
  output = export_clip(editor, host, request);
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error().text(), "Track 5 is not in this clip: it has 2 audio tracks");
}

TEST_F(ExportTest, AFullDiskIsNamed) {
  const fs::path source = clip(Fixtures::get().mp4_two_tracks(), "clip.mp4");
  // FFmpeg's output goes to a device that is always full.
  logged.hook("ffmpeg", R"(ln -s /dev/full "${@: -1}")");
  auto output = export_clip(editor, host, request_for(source, 0, 1));
  ASSERT_FALSE(output);
  // The user reads which folder's disk is full and not FFmpeg's own line.
  EXPECT_EQ(output.error().text(), "The disk that holds " + platform::quoted(cut) +
                                       " is full: free some space and export again");
  // What stood at the temporary path is removed after the failure; the folder itself stays.
  EXPECT_TRUE(fs::is_empty(cut));
}

TEST_F(ExportTest, ALongSourceNameIsShortenedAndALongRequestedNameRefused) {
  const std::string long_stem(240, 'a');
  // The source name takes 240 + 2 + 4 = 246 bytes and fits. With "_trimmed_" and the 8-character
  // stamp it would take 263, more than the 255 a file name may have, so the stem must give way.
  const fs::path source = clip(Fixtures::get().mp4_two_tracks(), long_stem + "\u00e9.mp4");
  editor.now = [] { return std::time_t{1'700'000'000}; };
  // The second round meets the name of the first in the same second, so the shortened stem must
  // also leave room for "_2".
  for (const char* suffix : {"", "_2"}) {
    auto output = export_clip(editor, host, request_for(source, 0, 1));
    ASSERT_TRUE(output) << output.error().text();
    const std::string name = fs::path(*output).filename().native();
    EXPECT_LE(name.size(), 255u) << name;
    EXPECT_TRUE(name.starts_with("aaaa")) << name;
    EXPECT_TRUE(name.ends_with("_trimmed_" + local_time_stamp(editor.now()) + suffix + ".mp4"))
        << name;
    // The two-byte letter at the end of the stem must go whole; half of it would make the name
    // invalid UTF-8.
    EXPECT_TRUE(json::is_valid_utf8(name));
  }
  const std::size_t runs = ffmpeg_runs().size();
  ExportRequest request = request_for(source, 0, 1);
  // A requested name is refused and not shortened. With ".mp4" this one has 254 bytes, so the
  // refusal already sets in below 255.
  request.name = std::string(250, 'b');
  auto refused = export_clip(editor, host, request);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "The name is too long for a file name: shorten it");
  EXPECT_EQ(ffmpeg_runs().size(), runs);
}

TEST_F(ExportTest, TheFinalMoveNeverReplacesAFileThatAppearedMeanwhile) {
  const fs::path source = clip(Fixtures::get().mp4_two_tracks(), "clip.mp4");
  // The hook runs inside the FFmpeg run and writes to the folder of the temporary output, so the
  // wanted name gets taken while the export is under way.
  logged.hook("ffmpeg", R"(echo mine > "$(dirname "${@: -1}")/racer.mp4")");
  ExportRequest request = request_for(source, 0, 1);
  request.name = "racer";
  auto output = export_clip(editor, host, request);
  ASSERT_TRUE(output);
  EXPECT_EQ(fs::path(*output), cut / "racer_2.mp4");
  // "mine" and its newline are 5 bytes: the other file is untouched.
  EXPECT_EQ(fs::file_size(cut / "racer.mp4"), 5u);
}

TEST_F(ExportTest, APreciseCutIsRetriedInSoftwareWhenTheHardwareLeftNoFile) {
  const fs::path source = clip(Fixtures::get().gop60_mp4(), "gop.mp4");
  ExportRequest request = request_for(source, 2.5, 4);
  request.precise = true;
  auto output = export_clip(editor, host, request);
  ASSERT_TRUE(output) << output.error().text();
  const auto runs = ffmpeg_runs();
  // Two runs need a hardware encoder that fails before it writes a file. Where h264_nvenc works,
  // the first run would succeed and this count would not hold.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(after(runs[0], "-c:v"), "h264_nvenc");
  EXPECT_EQ(after(runs[0], "-preset"), "p5");
  EXPECT_EQ(after(runs[0], "-ss"), "2.500");
  // The retry keeps the same command line with the encoder and its preset exchanged.
  EXPECT_EQ(after(runs[1], "-c:v"), "libx264");
  EXPECT_EQ(after(runs[1], "-preset"), "veryfast");
  // A precise cut is re-encoded, so it begins at 2.5 itself and not at the keyframe before.
  EXPECT_EQ(editor.index.clip_meta(*output)->cut_range, (std::vector<double>{2.5, 4.0}));
  EXPECT_EQ(progress_when_changed.back(), 1.0);
}

TEST_F(ExportTest, APreciseCutTriesTheHardwareEncoderOnlyWhenTheCapabilitiesMayHaveIt) {
  struct Case {
    const char* caps;
    // The encoders in the order of their runs; two entries mean that the first run failed and was
    // repeated.
    std::vector<std::string> encoders;
  };
  // Unknown capabilities still give the hardware a try. Known ones must list h264 and name a
  // vendor; if either is missing or empty, the export goes straight to software.
  const Case cases[] = {
      {"null", {"h264_nvenc", "libx264"}},
      {R"({"codecs":["h264"],"vendor":"nvenc"})", {"h264_nvenc", "libx264"}},
      {R"({"codecs":["h264"],"vendor":""})", {"libx264"}},
      {R"({"codecs":[],"vendor":"vaapi"})", {"libx264"}},
      {R"({"codecs":["h264"]})", {"libx264"}},
  };
  const fs::path source = clip(Fixtures::get().gop60_mp4(), "gop.mp4");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caps);
    // The function refers to this turn's case and is replaced at the start of the next.
    editor.caps = [&c] { return *json::parse(c.caps); };
    // Without this the list of encoders would still hold the runs of the earlier cases.
    logged.forget_runs();
    ExportRequest request = request_for(source, 2.5, 4);
    request.precise = true;
    auto output = export_clip(editor, host, request);
    ASSERT_TRUE(output) << output.error().text();
    std::vector<std::string> encoders;
    for (const auto& run : ffmpeg_runs())
      encoders.push_back(after(run, "-c:v"));
    EXPECT_EQ(encoders, c.encoders);
    EXPECT_EQ(after(ffmpeg_runs().back(), "-preset"), "veryfast");
    // The clip has sound, but no track was chosen, so the result holds video only.
    EXPECT_EQ(probe_text(*output, "stream=codec_type"), "video\n");
  }
}

TEST_F(ExportTest, APreciseCutThatLeftAFileIsNotRetried) {
  const fs::path source = clip(Fixtures::get().gop60_mp4(), "gop.mp4");
  logged.hook("ffmpeg", R"(echo partial > "${@: -1}"; echo 'encoder broke' >&2; exit 1)");
  ExportRequest request = request_for(source, 0, 1);
  request.precise = true;
  auto output = export_clip(editor, host, request);
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error().text(), "encoder broke");
  // The partial file rules out the software run, unlike a failure that left no file.
  EXPECT_EQ(ffmpeg_runs().size(), 1u);
  EXPECT_TRUE(fs::is_empty(cut));
}

TEST_F(ExportTest, ACancelledExportLeavesNoTemporaryFile) {
  const fs::path source = clip(Fixtures::get().mp4_two_tracks(), "clip.mp4");
  logged.hook("ffmpeg", R"(echo out_time_us=1; echo part > "${@: -1}"; exec sleep 60)");
  std::thread canceller([&] {
    // Waits for the first fraction, since a cancel before the job has started would stop nothing.
    // It gives up after 3000 waits of 10 ms, about 30 s, and cancels anyway, well before the sleep
    // of 60 s is over.
    for (int i = 0; i < 3000; ++i) {
      {
        std::lock_guard lock(mutex);
        if (!progress.empty()) break;
      }
      // Sleeps after the lock is released, so that the progress callback can get in.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    editor.runner.cancel_export();
  });
  ExportRequest request = request_for(source, 0, 1);
  request.precise = true;
  auto output = export_clip(editor, host, request);
  // Joined before the first ASSERT, which may leave the function: destroying a thread that was not
  // joined ends the program.
  canceller.join();
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error().text(), "Export was cancelled");
  EXPECT_TRUE(fs::is_empty(cut));
  // A precise cut could be retried in software, but a cancelled one is not.
  EXPECT_EQ(ffmpeg_runs().size(), 1u);
}

TEST_F(ExportTest, ChatServiceCopiesGoToTheClipboard) {
  const fs::path source = clip(Fixtures::get().mp4_two_tracks(), "clip.mp4");
  ExportRequest request = request_for(source, 0.5, 1.5);
  request.tracks = {track(0, "System"), track(1, "Microphone")};
  request.online = "discord";
  request.name = "short";
  auto output = export_clip(editor, host, request);
  ASSERT_TRUE(output) << output.error().text();
  EXPECT_EQ(fs::path(*output), cut / "short_discord.mp4");
  EXPECT_EQ(clipboard, std::vector<fs::path>{*output});
  // The cut starts at 0.5 although it was not asked to be precise and the clip's only keyframe is
  // at 0.
  EXPECT_EQ(after(last_run(), "-ss"), "0.500");
  // The two separate tracks are recorded as one mix, whatever layout the request names.
  EXPECT_EQ(editor.index.clip_meta(*output)->tracks, std::vector<std::string>{"Mixed audio"});
  // An id that names no service makes an ordinary export, still put on the clipboard.
  request.online = "myspace";
  auto ordinary = export_clip(editor, host, request);
  ASSERT_TRUE(ordinary);
  // Without a known service the name gets no suffix.
  EXPECT_EQ(fs::path(*ordinary), cut / "short.mp4");
  EXPECT_EQ(clipboard.size(), 2u);
}

}  // namespace
}  // namespace quenda::editor
