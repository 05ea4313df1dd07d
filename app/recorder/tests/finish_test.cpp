/*
 * Exercises the step that turns a stopped capture's work files into a saved recording: the helpers
 * that build FFmpeg arguments, names and texts, then the whole finish and its announcement. The
 * finishing tests put files under the work folder, describe them in a StoppedCapture and hand that
 * to finish_recording, whose variant result is a finished recording, an error or a discard. They
 * check the disk as well as the result, because which files stay in the work and captures folders
 * is part of what the step promises. FFmpeg is either the real program or a shell script,
 * depending on where host.ffmpeg points.
 */
#include "app/recorder/finish.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "app/recorder/ffmpeg_jobs.hpp"
#include "app/recorder/output_check.hpp"
#include "app/recorder/tests/recorder_fixture.hpp"

namespace quenda::recorder {
namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;
namespace fs = std::filesystem;

// The filters depend only on the distance between a sound's start and this moment, so a fixed
// point on the steady clock serves and the expected strings never vary.
const Instant kVideo = std::chrono::steady_clock::time_point(100s);

// The temporary stream closes at the end of the statement, so the bytes are on disk before the
// caller goes on. The folder must exist already. The content is no valid media, which suffices
// where only presence and size matter.
void write_bytes(const fs::path& file, std::size_t size) {
  std::ofstream(file, std::ios::binary) << std::string(size, 'w');
}

class FinishTest : public testing::RecorderFixture {
 protected:
  fs::path work(const std::string& name) { return folder / "work" / name; }

  // Gives a capture that began three seconds ago, with a fresh log, no dated first frame and no
  // sound. Tests add the system or microphone WAV themselves, usually with capture.started as its
  // start so that no offset arises.
  StoppedCapture stopped(const fs::path& video) {
    StoppedCapture capture;
    capture.video = video;
    capture.progress = std::make_shared<CaptureProgress>();
    capture.log = std::make_shared<CaptureLog>();
    capture.started = host.now() - 3s;
    capture.fps = 30;
    return capture;
  }

  void use_real_ffmpeg() { host.ffmpeg = fs::path(QUENDA_RUNTIME_DIR) / "ffmpeg" / "ffmpeg"; }

  // A recording as the capture leaves it: an H.264 Matroska video and a WAV of that length.
  StoppedCapture real_work_files(const std::string& id, int seconds) {
    // Must come first: both run_ffmpeg_once calls below start whatever host.ffmpeg names.
    use_real_ffmpeg();
    const fs::path video = work("rec-" + id + ".mkv");
    const fs::path wav = work("sys-" + id + ".wav");
    const std::string length = std::to_string(seconds);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so cannot stand in a
    // function that returns one.
    EXPECT_TRUE(run_ffmpeg_once(host, {"-hide_banner", "-y", "-f", "lavfi", "-i",
                                       "testsrc2=size=640x360:rate=30:duration=" + length, "-c:v",
                                       "libx264", "-preset", "ultrafast", video.string()}));
    EXPECT_TRUE(
        run_ffmpeg_once(host, {"-hide_banner", "-y", "-f", "lavfi", "-i",
                               "sine=frequency=440:duration=" + length, "-ac", "1", wav.string()}));
    StoppedCapture capture = stopped(video);
    // Moves the start back by the real length, so that the time recorded and the length of the
    // files agree. With 4 seconds, the three from stopped() would be one short.
    capture.started = host.now() - std::chrono::seconds(seconds);
    capture.system = audiocap::CapturedWav{wav, capture.started};
    return capture;
  }
};

TEST(AlignmentTest, LateSoundIsDelayedAndEarlySoundTrimmed) {
  // A late sound gets silence in front, in whole milliseconds: 200.999 ms is cut down to 200, not
  // rounded up.
  EXPECT_EQ(alignment_filter(kVideo + 200ms + 999us, kVideo), "adelay=200:all=1");
  // A sound that began 125 ms early loses its first 0.1250 s. The asetpts part then restarts its
  // timestamps at zero, as they would otherwise still begin at 0.125 and leave the gap in place.
  EXPECT_EQ(alignment_filter(kVideo - 125ms, kVideo), "atrim=start=0.1250,asetpts=PTS-STARTPTS");
  // Equal starts take the trimming branch with a length of zero.
  EXPECT_EQ(alignment_filter(kVideo, kVideo), "atrim=start=0.0000,asetpts=PTS-STARTPTS");
}

TEST_F(FinishTest, MuxArgumentsForNoneOneAndTwoTracks) {
  write_bytes(work("sys.wav"), 4096);
  write_bytes(work("mic.wav"), 4096);
  // Both files above are large enough to count as sound, while these 1000 bytes are below the
  // limit for a usable track.
  write_bytes(work("tiny.wav"), 1000);
  const fs::path video = work("rec.mkv");
  const fs::path out = folder / "out.mp4";
  const SoundTrack sys{work("sys.wav"), kVideo - 125ms};
  const SoundTrack mic{work("mic.wav"), kVideo + 200ms};
  const SoundTrack tiny{work("tiny.wav"), kVideo};
  const SoundTrack gone{work("gone.wav"), kVideo};
  // Without sound there is one input, no filter graph and no audio codec. The video stream is
  // copied, not encoded again, and +faststart moves the index to the front of the MP4.
  const Args copy_only = {"-hide_banner", "-y",   "-i",        video.string(), "-map",      "0:v",
                          "-c",           "copy", "-movflags", "+faststart",   out.string()};
  EXPECT_EQ(mux_arguments(video, {std::nullopt, std::nullopt}, kVideo, out), copy_only);
  // A track that is too small or whose file is absent is treated like no track at all. Passing it
  // on would make FFmpeg fail on that input and lose the video with it.
  EXPECT_EQ(mux_arguments(video, {tiny, gone}, kVideo, out), copy_only);

  // Input numbers follow the tracks really used: with no system sound the microphone is input 1,
  // not 2. A single track passes through anull, so the mapped label is [aout] just as after
  // mixing.
  EXPECT_EQ(mux_arguments(video, {std::nullopt, mic}, kVideo, out),
            (Args{"-hide_banner",
                  "-y",
                  "-i",
                  video.string(),
                  "-i",
                  mic.path.string(),
                  "-filter_complex",
                  "[1:a]adelay=200:all=1,aresample=48000,aformat=channel_layouts=stereo[a1];"
                  "[a1]anull[aout]",
                  "-map",
                  "0:v",
                  "-map",
                  "[aout]",
                  "-c:v",
                  "copy",
                  "-c:a",
                  "aac",
                  "-b:a",
                  "192k",
                  "-shortest",
                  "-movflags",
                  "+faststart",
                  out.string()}));

  // The first four arguments are the two flags, "-i" and the video. The six after them are the two
  // sound inputs and the filter graph, the part that differs from the case of one track.
  const Args both = mux_arguments(video, {sys, mic}, kVideo, out);
  // Each track is aligned by itself before mixing: the system sound, 125 ms early, is trimmed and
  // the microphone, 200 ms late, is delayed. With normalize=0 amix adds the tracks without
  // lowering their volume, and duration=longest keeps the mix going until the longer one ends.
  EXPECT_EQ(Args(both.begin() + 4, both.begin() + 10),
            (Args{"-i", sys.path.string(), "-i", mic.path.string(), "-filter_complex",
                  "[1:a]atrim=start=0.1250,asetpts=PTS-STARTPTS,aresample=48000,"
                  "aformat=channel_layouts=stereo[a1];"
                  "[2:a]adelay=200:all=1,aresample=48000,aformat=channel_layouts=stereo[a2];"
                  "[a1][a2]amix=inputs=2:duration=longest:normalize=0[aout]"}));
}

TEST_F(FinishTest, GifRunsAtMostTwentyFramesASecond) {
  const Args at60 = gif_arguments("/w/rec.mkv", "/c/out.gif", 60);
  // 60 frames a second are brought down to 20. The width is at most 1280 and a smaller picture is
  // not enlarged, while -2 derives an even height of the same proportions. The picture is split
  // because one copy is used up in computing the palette that the other is drawn with. A loop
  // value of 0 repeats without end.
  EXPECT_EQ(at60, (Args{"-hide_banner", "-y", "-i", "/w/rec.mkv", "-filter_complex",
                        "fps=20,scale='min(1280,iw)':-2:flags=lanczos,split[a][b];[a]palettegen="
                        "stats_mode=diff[p];[b][p]paletteuse=dither=bayer:bayer_scale=4:"
                        "diff_mode=rectangle",
                        "-loop", "0", "/c/out.gif"}));
  // Argument 5 is the filter graph. A rate below the limit stays as it is, so 15 is not raised to
  // 20.
  EXPECT_EQ(gif_arguments("/w/rec.mkv", "/c/out.gif", 15)[5].substr(0, 7), "fps=15,");
}

TEST(AnnouncementTextTest, LengthAndSize) {
  // Seconds are rounded before the form is chosen: 59.6 becomes 60 and shows as minutes, 59.4
  // becomes 59 and stays in seconds. A negative length counts as zero.
  EXPECT_EQ(length_text(59.6), "1:00");
  EXPECT_EQ(length_text(59.4), "59 sec");
  EXPECT_EQ(length_text(65), "1:05");
  EXPECT_EQ(length_text(-3), "0 sec");
  // Units are steps of 1024: 1,500,000 bytes are about 1.43 MB and show as 1, while 2,147,483,648
  // are exactly 2 GB. Only gigabytes carry decimals.
  EXPECT_EQ(size_text(1'500'000), "1 MB");
  EXPECT_EQ(size_text(2'147'483'648), "2.00 GB");
  EXPECT_EQ(size_text(10'240), "10 KB");
  EXPECT_EQ(size_text(0), "0 KB");
}

TEST_F(FinishTest, SameSecondNamesGetANumber) {
  // Nothing of that name exists yet, so the name is used without a number.
  const fs::path first = unique_capture_path(folder, "Screen recording 2025-03-07 21-07-42", "mp4");
  EXPECT_EQ(first.filename(), "Screen recording 2025-03-07 21-07-42.mp4");
  // The function looks at the disk and reserves nothing, so the file must be there before the next
  // call gives another name. Numbering then starts at 2.
  write_bytes(first, 1);
  EXPECT_EQ(unique_capture_path(folder, "Screen recording 2025-03-07 21-07-42", "mp4").filename(),
            "Screen recording 2025-03-07 21-07-42 (2).mp4");
  write_bytes(folder / "Screen recording 2025-03-07 21-07-42 (2).mp4", 1);
  EXPECT_EQ(unique_capture_path(folder, "Screen recording 2025-03-07 21-07-42", "mp4").filename(),
            "Screen recording 2025-03-07 21-07-42 (3).mp4");
}

TEST_F(FinishTest, RealMuxAlignsTheSoundAndRemovesTheWorkFiles) {
  use_real_ffmpeg();
  const fs::path video = work("rec-1.mkv");
  const fs::path wav = work("sys-1.wav");
  ASSERT_TRUE(run_ffmpeg_once(
      host, {"-hide_banner", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=3",
             "-c:v", "libx264", "-preset", "ultrafast", video.string()}));
  ASSERT_TRUE(run_ffmpeg_once(host, {"-hide_banner", "-y", "-f", "lavfi", "-i",
                                     "sine=frequency=440:duration=3", "-ac", "1", wav.string()}));
  // The start lies three seconds back, which matches the length of the video and sound generated
  // above.
  StoppedCapture capture = stopped(video);
  capture.system = audiocap::CapturedWav{wav, capture.started};
  auto outcome = finish_recording(host, capture, std::nullopt, false, folder / "captures");
  ASSERT_TRUE(std::holds_alternative<FinishedRecording>(outcome));
  const auto& finished = std::get<FinishedRecording>(outcome);
  // The time in the name comes from the fixture's host and is fixed, so the whole name can be
  // compared.
  EXPECT_EQ(finished.path, folder / "captures" / "Screen recording 2025-03-07 21-05-09.mp4");
  EXPECT_NEAR(finished.seconds, 3.0, 0.5);
  EXPECT_TRUE(fs::exists(finished.path));
  // The work files may go only once the finished file is in place, as until then they are the only
  // copy of the recording.
  EXPECT_FALSE(fs::exists(video));
  EXPECT_FALSE(fs::exists(wav));
}

TEST_F(FinishTest, FailedMuxKeepsTheWorkFilesAndDropsThePartialOutput) {
  // The loop leaves the last argument in $last, which is the output path because mux_arguments
  // puts it at the end. The script thus writes a partial file, two lines of errors and one of
  // spaces, then fails.
  write_ffmpeg(
      "#!/bin/sh\nfor last; do :; done\necho partial > \"$last\"\n"
      "echo 'first problem' >&2\necho 'Invalid data found when processing input' >&2\n"
      "echo '   ' >&2\nexit 1\n");
  const fs::path video = work("rec-2.mkv");
  // 5000 bytes here and for the microphone, so that neither file is passed over as empty and the
  // mux really runs.
  write_bytes(video, 5000);
  write_bytes(work("mic-2.wav"), 5000);
  StoppedCapture capture = stopped(video);
  capture.microphone = audiocap::CapturedWav{work("mic-2.wav"), capture.started};
  auto outcome = finish_recording(host, capture, std::nullopt, false, folder / "captures");
  ASSERT_TRUE(std::holds_alternative<Error>(outcome));
  // The reason is the last error line with text in it: neither the earlier "first problem" nor the
  // line of spaces after it. The place where the work files stay follows behind a middle dot.
  EXPECT_EQ(std::get<Error>(outcome).text(),
            "Invalid data found when processing input \u00B7 The recording was kept in " +
                (folder / "work").string());
  EXPECT_TRUE(fs::exists(video));
  EXPECT_TRUE(fs::exists(work("mic-2.wav")));
  // The partial output has to be removed, or it would look like a saved recording.
  EXPECT_TRUE(fs::is_empty(folder / "captures"));
}

TEST_F(FinishTest, FullCapturesDiskKeepsTheWorkFiles) {
  // 64 KiB cannot hold four seconds of this video, so the mux runs out of space whatever the
  // machine.
  testing::SmallVolume captures(folder / "small", 64 * 1024);
  if (!captures.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here";
  const StoppedCapture capture = real_work_files("8", 4);
  auto outcome = finish_recording(host, capture, std::nullopt, false, captures.path());
  ASSERT_TRUE(std::holds_alternative<Error>(outcome));
  const std::string text = std::get<Error>(outcome).text();
  // Only the part about the kept files is compared. The reason in front of it comes from how the
  // write failed.
  EXPECT_NE(text.find(" \u00B7 The recording was kept in " + (folder / "work").string()),
            std::string::npos)
      << text;
  EXPECT_TRUE(fs::exists(capture.video));
  EXPECT_TRUE(fs::exists(capture.system->path));
  EXPECT_TRUE(fs::is_empty(captures.path()));
}

TEST_F(FinishTest, MuxThatSucceedsWithACutFileKeepsTheWorkFiles) {
  const StoppedCapture capture = real_work_files("10", 3);
  // Made by the real FFmpeg, without sound, as the source of the cut file. It lies outside the
  // captures folder, which must be empty at the end.
  const fs::path whole = folder / "whole.mp4";
  ASSERT_TRUE(run_ffmpeg_once(host, mux_arguments(capture.video, {}, capture.started, whole)));
  // As FFmpeg did on a full volume: exit 0 with the file cut where the disk ended.
  write_ffmpeg("#!/bin/sh\nfor last; do :; done\nhead -c " +
               std::to_string(fs::file_size(whole) / 2) + " '" + whole.string() +
               "' > \"$last\"\n");
  // real_work_files pointed the host at the real program. From here the script answers the mux
  // call instead.
  host.ffmpeg = folder / "ffmpeg";
  auto outcome = finish_recording(host, capture, std::nullopt, false, folder / "captures");
  ASSERT_TRUE(std::holds_alternative<Error>(outcome));
  // FFmpeg's exit status alone does not make a recording saved: the output is checked too, before
  // the work files may go.
  EXPECT_EQ(std::get<Error>(outcome).text(),
            "The saved recording is cut short \u00B7 The recording was kept in " +
                (folder / "work").string());
  EXPECT_TRUE(fs::exists(capture.video));
  EXPECT_TRUE(fs::exists(capture.system->path));
  EXPECT_TRUE(fs::is_empty(folder / "captures"));
}

TEST_F(FinishTest, OutputCheckReadsTheIndexAndItsLength) {
  const StoppedCapture capture = real_work_files("9", 3);
  const fs::path whole = folder / "whole.mp4";
  ASSERT_TRUE(run_ffmpeg_once(host, mux_arguments(capture.video, {}, capture.started, whole)));
  std::ifstream in(whole, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being read as a function
  // declaration.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const fs::path cut = folder / "cut.mp4";
  // The mux put the index in front of the media data, so the first half still has an index with
  // its length. What gives the cut away is that the data it describes runs past the end of the
  // file.
  std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  const fs::path bare = folder / "bare.mp4";
  // 32 bytes are too few to hold an index.
  std::ofstream(bare, std::ios::binary) << bytes.substr(0, 32);
  std::ofstream(folder / "empty.mp4");
  // Begins like a GIF but does not end with the closing semicolon byte of one.
  std::ofstream(folder / "cut.gif", std::ios::binary) << "GIF89a....";

  auto seconds = mp4_seconds(whole);
  ASSERT_TRUE(seconds.ok()) << seconds.error().text();
  EXPECT_NEAR(*seconds, 3.0, 0.1);
  // The expected length is compared with some room: 3.9 s passes for a file of 3 s, while the 4.5
  // s at the end of this test does not.
  EXPECT_TRUE(check_recording_file(whole, 3.9).ok());
  // These are checked without an expected length, so the fault must show in the file itself.
  const std::vector<std::pair<fs::path, std::string>> faults = {
      {cut, "The saved recording is cut short"},
      {folder / "empty.mp4", "The saved recording is empty"},
      {folder / "cut.gif", "The saved GIF is cut short"},
  };
  for (const auto& [file, text] : faults) {
    auto checked = check_recording_file(file, std::nullopt);
    ASSERT_FALSE(checked.ok()) << file;
    EXPECT_EQ(checked.error().text(), text);
  }
  EXPECT_FALSE(check_recording_file(bare, std::nullopt).ok());
  // Minutes count towards the result: 00:01:04.97 is 60 + 4.97 seconds. A duration of N/A gives no
  // value rather than zero.
  EXPECT_EQ(first_input_seconds("Input #0, matroska,webm, from 'rec-1.mkv':\n  Duration: "
                                "00:01:04.97, start: 0.000000, bitrate: N/A\n"),
            64.97);
  EXPECT_EQ(first_input_seconds("Input #0, matroska,webm, from 'rec-1.mkv':\n  Duration: N/A"),
            std::nullopt);
  // Both lengths are rounded for the message, so the 4.5 asked for reads as 5 s.
  EXPECT_EQ(check_recording_file(whole, 4.5).error().text(),
            "The saved recording is 3 s long instead of 5 s");
}

TEST_F(FinishTest, MissingVideoNamesTheLogsLastLine) {
  // Sound alone, since the video named below is never created.
  write_bytes(work("sys-3.wav"), 5000);
  StoppedCapture capture = stopped(work("rec-3.mkv"));
  capture.system = audiocap::CapturedWav{work("sys-3.wav"), capture.started};
  capture.log->append_line("Cannot open display :0, error 1.");
  capture.log->append_line(":0: Input/output error");
  auto outcome = finish_recording(host, capture, std::nullopt, false, folder / "captures");
  ASSERT_TRUE(std::holds_alternative<Error>(outcome));
  // Only the last log line is quoted, not the one before it.
  EXPECT_EQ(std::get<Error>(outcome).text(), "No video was written. :0: Input/output error");
  // Unlike after a failed mux, the sound is deleted and the message names no folder: without a
  // video there is nothing to mux again.
  EXPECT_FALSE(fs::exists(work("sys-3.wav")));
}

TEST_F(FinishTest, DiscardDeletesEverything) {
  write_bytes(work("rec-4.mkv"), 5000);
  write_bytes(work("sys-4.wav"), 5000);
  StoppedCapture capture = stopped(work("rec-4.mkv"));
  capture.system = audiocap::CapturedWav{work("sys-4.wav"), capture.started};
  // The fourth argument asks for the discard. Video and sound both go and no error is reported.
  auto outcome = finish_recording(host, capture, std::nullopt, true, folder / "captures");
  EXPECT_TRUE(std::holds_alternative<Discarded>(outcome));
  EXPECT_TRUE(fs::is_empty(folder / "work"));
}

TEST_F(FinishTest, SizedCopyOnlyAboveTheCapAndANoteWhenItFails) {
  // A cap of 4 bytes, which any muxed file exceeds, so a copy is always asked for.
  const editor::OnlineTarget small{"discord", "Discord", 4};
  std::vector<editor::OnlineEncode> asked;
  // Supplies what the request is built from: the length of 2.5 s and a single audio track.
  host.probe = [](const fs::path&) {
    return std::optional<json::Value>(
        json::Object{{"duration", 2.5}, {"audio", json::Array{json::Object{}}}});
  };
  // Keeps each request for the checks below, reports progress once and writes a file at the output
  // path, as a real encode would.
  host.encode_for_online = [&](const editor::OnlineEncode& encode,
                               const editor::Progress& progress) {
    asked.push_back(encode);
    progress(0.5);
    write_bytes(encode.output, 10);
    return Result<void>();
  };
  write_bytes(work("rec-5.mkv"), 5000);
  auto big = finish_recording(host, stopped(work("rec-5.mkv")), small, false, folder / "captures");
  ASSERT_TRUE(std::holds_alternative<FinishedRecording>(big));
  // The result names the sized copy, as that is the file to share.
  EXPECT_EQ(std::get<FinishedRecording>(big).path.filename(),
            "Screen recording 2025-03-07 21-05-09 (Discord).mp4");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].length, 2.5);
  // One audio track needs no mixing, so the graph only passes it on.
  EXPECT_EQ(asked[0].audio_graph, "[0:a:0]anull[aout]");
  EXPECT_EQ(asked[0].cap, 4u);
  EXPECT_EQ(noted("rec://progress"), std::vector<std::string>{"rec://progress 0.5"});

  // The stand-in writes a bare index: under the cap, no copy.
  write_bytes(work("rec-6.mkv"), 5000);
  auto fits = finish_recording(host, stopped(work("rec-6.mkv")),
                               editor::OnlineTarget{"discord", "Discord", 10'000'000}, false,
                               folder / "captures");
  // Number 2 shows that the first recording kept its full-size file under the plain name beside
  // the Discord copy.
  EXPECT_EQ(std::get<FinishedRecording>(fits).path.filename(),
            "Screen recording 2025-03-07 21-05-09 (2).mp4");
  // Still the one request from before: a file under the cap is not encoded again.
  EXPECT_EQ(asked.size(), 1u);

  host.encode_for_online = [](const editor::OnlineEncode&, const editor::Progress&) {
    return Result<void>(Error("Too long for Discord (10 MB). Trim it to under 1:00."));
  };
  write_bytes(work("rec-7.mkv"), 5000);
  auto failed =
      finish_recording(host, stopped(work("rec-7.mkv")), small, false, folder / "captures");
  // A failed copy does not fail the recording. The full-size file is returned and the encoder's
  // message travels in the note.
  const auto& kept = std::get<FinishedRecording>(failed);
  EXPECT_EQ(kept.path.filename(), "Screen recording 2025-03-07 21-05-09 (3).mp4");
  EXPECT_EQ(kept.note, "Too long for Discord (10 MB). Trim it to under 1:00.");
}

TEST_F(FinishTest, AnnouncementCopiesToastsAndTellsTheList) {
  write_bytes(folder / "clip.mp4", 1'500'000);
  // With no picture given, the plain toast is used. 59.6 seconds read as 1:00 and 1,500,000 bytes
  // as 1 MB.
  announce_recording(host, folder / "clip.mp4", 59.6, "");
  EXPECT_EQ(
      noted(),
      (std::vector<std::string>{
          "clipboard clip.mp4", "shots://changed \"" + (folder / "clip.mp4").string() + "\"",
          "toast success | Recording saved | 1:00 \u00B7 MP4 \u00B7 1 MB \u00B7 copied, paste "
          "it anywhere"}));
}

// The capture wrote the thumbnail as it started: the saved file's notice carries it without
// a decode of its own, and it goes with the work files.
TEST_F(FinishTest, TheCapturesThumbnailGoesWithTheSavedFile) {
  StoppedCapture capture = real_work_files("1", 2);
  // The first three bytes of a JPEG, which is enough as the file is only encoded, not decoded.
  // Three bytes give exactly four base64 characters, here /9j/, with no padding.
  std::ofstream(thumbnail_path(capture.video), std::ios::binary) << "\xff\xd8\xff";
  auto outcome = finish_recording(host, capture, std::nullopt, false, folder / "captures");
  ASSERT_TRUE(std::holds_alternative<FinishedRecording>(outcome));
  const auto& finished = std::get<FinishedRecording>(outcome);
  EXPECT_EQ(finished.image, "data:image/jpeg;base64,/9j/");
  EXPECT_TRUE(fs::is_empty(folder / "work"));
  announce_recording(host, finished.path, finished.seconds, finished.image);
  auto toasts = noted("toast");
  ASSERT_EQ(toasts.size(), 1u);
  // Finding the text at position 0 means that the toast starts with it. The size behind it is left
  // open, since it depends on the encoder.
  EXPECT_EQ(toasts[0].rfind("toast shot | Recording saved | 2 sec \u00B7 MP4 \u00B7 ", 0), 0u)
      << toasts[0];
  EXPECT_NE(toasts[0].find("| image"), std::string::npos);
}

}  // namespace
}  // namespace quenda::recorder
