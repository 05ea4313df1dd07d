// The recorder over the real things: FFmpeg's x11grab on an Xvfb of its own, the sound of a
// PulseAudio of its own, the X clipboard, and the clip editor's sized encoder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <random>
#include <regex>

#include "app/audiocap/system_streams.hpp"
#include "app/editor/editor.hpp"
#include "app/library/clip_index.hpp"
#include "app/media/probe.hpp"
#include "app/recorder/ffmpeg_jobs.hpp"
#include "app/recorder/output_check.hpp"
#include "app/recorder/recorder.hpp"
#include "app/recorder/recovery.hpp"
#include "app/recorder/tests/crash_trial.hpp"
#include "app/recorder/tests/recorder_fixture.hpp"
#include "app/shot/screenshot.hpp"
#include "common/busy_loops.hpp"
#include "common/json/parse.hpp"
#include "platform/clipboard.hpp"
#include "platform/files.hpp"
#include "platform/testing/test_services.hpp"

namespace quenda::recorder {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace services = quenda::testing;

const fs::path kRuntime = QUENDA_RUNTIME_DIR;

// Returns what the command wrote to its standard output. Error output is not included unless the
// command redirects it, the exit status is not reported, and a command that cannot be started
// gives an empty string.
std::string run_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t got = 0;
    // Appends by length, so zero bytes survive. The raw samples read further below are full of
    // them.
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
      out.append(buffer, got);
    ::pclose(pipe);
  }
  return out;
}

// For the shell behind popen. Works for paths that contain no single quote themselves.
std::string quoted(const fs::path& path) {
  return "'" + path.string() + "'";
}

class RecorderEndToEndTest : public testing::RecorderFixture {
 protected:
  // The X and sound servers are started once and shared by the tests of the suite, so a test that
  // changes them has to put them back. Both variables must be set before a test connects or starts
  // a program, as clients find the servers through them.
  static void SetUpTestSuite() {
    x_ = new services::TestXServer("1920x1080x24");
    // The second output exists for its monitor: made the default source below, it serves as the
    // microphone, apart from the speakers whose sound is the system audio.
    sound_ = new services::TestSoundServer({{"speakers", "Speakers"}, {"micsink", "Mic"}});
    ::setenv("DISPLAY", x_->display().c_str(), 1);
    ::setenv("PULSE_SERVER", sound_->server().c_str(), 1);
    sound_->run({"pactl", "set-default-sink", "speakers"});
    sound_->run({"pactl", "set-default-source", "micsink.monitor"});
    // A dark start, against which the sync tests can see the picture turn white.
    x_->run({"xsetroot", "-solid", "black"});
  }
  static void TearDownTestSuite() {
    delete sound_;
    delete x_;
  }

  void expect_picture_and_sound_together();

  // The base fixture is built first, so folder and host can be used here. The members are built in
  // the order of their declaration, which matters because the probes need the tools, and the
  // editor needs the tools, the probes and the index.
  RecorderEndToEndTest()
      : tools_(kRuntime, folder / "data", platform::real_files(),
               platform::real_process_launcher()),
        probes_(tools_),
        index_(platform::real_files(), folder / "data" / "clips.json"),
        editor_(tools_, probes_, index_, static_cast<std::uint32_t>(::getpid())) {
    // From here the fixture's host is pointed at the real services. Its toasts and events are
    // still noted for the tests to read.
    host.ffmpeg = tools_.ffmpeg_path();
    host.streams = &streams_;
    host.picture_input = [](const PixelRect&) {
      return PictureInput{std::nullopt, x_->display(), ""};
    };
    // The real clock, so tests match file names against a pattern instead of a fixed time.
    host.stamp = shot::capture_stamp;
    host.copy_to_clipboard = [](const fs::path& file) {
      return platform::real_clipboard().copy_files({file}).ok();
    };
    host.probe = [this](const fs::path& file) { return probes_.probe_clip(file.string()); };
    host.encode_for_online = [this](const editor::OnlineEncode& encode,
                                    const editor::Progress& progress) {
      return editor::encode_for_online(editor_, encode, progress);
    };
    settings.rec_fps = 30;
  }

  json::Value probe(const fs::path& file) {
    // No file was found, which only_capture has reported already. An empty object lets stream_of
    // answer null instead of running ffprobe on an empty name.
    if (file.empty()) return json::Object{};
    auto parsed = json::parse(
        run_output((kRuntime / "ffmpeg" / "ffprobe").string() +
                   " -v error -print_format json -show_format -show_streams " + quoted(file)));
    EXPECT_TRUE(parsed.ok()) << parsed.error().text();
    return parsed.ok() ? std::move(parsed).value() : json::Value(json::Object{});
  }
  // Accepts a null object and gives an empty string for a missing key or another type, so a check
  // on a failed probe fails by its text instead of crashing.
  static std::string text_of(const json::Value* object, const std::string& key) {
    const json::Value* found = object ? object->find(key) : nullptr;
    return found && found->is_string() ? found->as_string() : std::string();
  }
  // The result points into the probed value, so the caller must keep that in a variable for as
  // long as the stream is used.
  const json::Value* stream_of(const json::Value& probed, const std::string& type) {
    if (!probed.find("streams")) return nullptr;
    for (const auto& stream : probed.find("streams")->as_array())
      if (stream.find("codec_type")->as_string() == type) return &stream;
    return nullptr;
  }
  // Requires exactly one file of the extension. It fails the test softly and returns an empty path
  // if there is none, which probe understands.
  fs::path only_capture(const std::string& extension) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder / "captures"))
      if (entry.path().extension() == extension) found.push_back(entry.path());
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? fs::path() : found.front();
  }
  // The default area has odd sides on purpose, as H.264 output with halved colour planes needs
  // even ones. The ASSERT leaves only this helper, so callers still check the file they expect.
  void record_for(std::chrono::milliseconds span, records::StartReq area = {100, 50, 641, 361}) {
    Recorder recorder(host);
    ASSERT_TRUE(recorder.start(area).ok());
    std::this_thread::sleep_for(span);
    recorder.stop(false);
  }

  static services::TestXServer* x_;
  static services::TestSoundServer* sound_;
  audiocap::SystemRecordStreams streams_{
      [] { return platform::connect_audio_streams("Quenda recorder test"); }};
  // These four must stay in this order: each is built from those above it and destroyed before
  // them.
  media::MediaTools tools_;
  media::ProbeCache probes_;
  library::ClipIndex index_;
  editor::Editor editor_;
};

services::TestXServer* RecorderEndToEndTest::x_ = nullptr;
services::TestSoundServer* RecorderEndToEndTest::sound_ = nullptr;

TEST_F(RecorderEndToEndTest, AreaWithSoundBecomesAnMp4OnTheClipboard) {
  settings.rec_system_audio = true;
  settings.rec_mic = true;
  std::string image;
  // The old function is copied into the capture before the new one is assigned, so the toast is
  // still noted by the fixture and the picture is kept as well.
  host.toast_with_image = [&image, shown = host.toast_with_image](
                              std::string_view kind, std::string_view title,
                              std::string_view detail, std::string_view picture) {
    // Copied into a string, because the view need not outlive the call.
    image = picture;
    shown(kind, title, detail, picture);
  };
  Recorder recorder(host);
  ASSERT_TRUE(recorder.start({100, 50, 641, 361}).ok());
  std::this_thread::sleep_for(3s);
  recorder.stop(false);

  const auto seen = noted("rec://state");
  // The states are starting, recording, finishing and idle, in that order. The count is asserted
  // first since the checks below index into the list.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_NE(seen[0].find("\"starting\""), std::string::npos);
  EXPECT_TRUE(std::regex_search(
      seen[1],
      std::regex("\"name\":\"Screen recording \\d{4}-\\d\\d-\\d\\d \\d\\d-\\d\\d-\\d\\d\"")));
  EXPECT_NE(seen[2].find("\"finishing\""), std::string::npos);
  EXPECT_NE(seen[3].find("\"idle\""), std::string::npos);

  const fs::path mp4 = only_capture(".mp4");
  EXPECT_TRUE(
      std::regex_match(mp4.filename().string(),
                       std::regex("Screen recording \\d{4}-\\d\\d-\\d\\d \\d\\d-\\d\\d-\\d\\d"
                                  "\\.mp4")));
  const json::Value probed = probe(mp4);
  const json::Value* video = stream_of(probed, "video");
  const json::Value* audio = stream_of(probed, "audio");
  ASSERT_TRUE(video && audio);
  EXPECT_EQ(video->find("codec_name")->as_string(), "h264");
  // The area of 641 by 361 loses one column and one row to become even.
  EXPECT_EQ(video->find("width")->as_unsigned(), 640u);
  EXPECT_EQ(video->find("height")->as_unsigned(), 360u);
  EXPECT_EQ(audio->find("codec_name")->as_string(), "aac");
  // ffprobe prints the sample rate as a string but width and channels as numbers, hence the
  // different accessors.
  EXPECT_EQ(audio->find("sample_rate")->as_string(), "48000");
  EXPECT_EQ(audio->find("channels")->as_unsigned(), 2u);
  const double seconds = std::stod(probed.find("format")->find("duration")->as_string());
  // The file starts at FFmpeg's first frame, which the encoder's start-up delay puts a little
  // before the recording is reported running.
  std::printf("MP4 of %.3f s for a stop 3 s after the start returned\n", seconds);
  EXPECT_GE(seconds, 2.7);
  // The extra ffprobe run happens only if the check fails, and then shows which stream is too
  // long.
  EXPECT_LE(seconds, 4.0) << run_output(
      (kRuntime / "ffmpeg" / "ffprobe").string() +
      " -v error -show_entries stream=codec_type,start_time,duration " + quoted(mp4));

  // Each entry of a text/uri-list ends with a carriage return and line feed. Reading it back with
  // another program shows that the file is really offered on the display.
  EXPECT_EQ(run_output("xclip -o -selection clipboard -t text/uri-list"),
            platform::file_uri(mp4) + "\r\n");
  const auto toasts = noted("toast");
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0].rfind("toast shot | Recording saved | 3 sec \u00B7 MP4 \u00B7 ", 0), 0u)
      << toasts[0];
  // The capture's own JPEG of its first frame.
  EXPECT_EQ(image.rfind("data:image/jpeg;base64,/9j/", 0), 0u) << image.substr(0, 40);
  EXPECT_EQ(noted("shots://changed").size(), 1u);
  EXPECT_TRUE(fs::is_empty(folder / "work"));
}

// A sound already playing into the default output, silent until `click` puts 0.2 s of a loud
// tone into it at the next fill: no program start between the moment and its sound, which a
// busy machine stretches to a second and more. A busy machine can still hold the fill back,
// so the moment the tone was handed to the sound server is kept.
class Clicker {
 public:
  Clicker() : streams_(platform::connect_audio_streams("Quenda recorder test clicks").value()) {
    platform::RenderOptions options;
    options.format = {platform::SampleFormat::F32, 48000, 1};
    // 480 frames are 10 ms at 48,000 a second, which keeps the wait between a click and the next
    // fill short.
    options.target_frames = 480;
    options.on_fill = [this](void* data, uint32_t frames, platform::AudioClock) {
      auto* out = static_cast<float*>(data);
      // The counter has its full value only at the first fill after a click, before any sample is
      // taken from it, so the moment is noted once for each tone.
      if (left_.load() == kClick) handed_at_ = std::chrono::steady_clock::now();
      for (uint32_t i = 0; i < frames; ++i, ++played_) {
        // The load comes first so that the counter is not taken below zero during silence:
        // fetch_sub runs only while something is left.
        const bool loud = left_.load() > 0 && left_.fetch_sub(1) > 0;
        // Half of full scale, so in 16-bit samples the peaks reach about 16,000, well over the
        // 3000 that counts as loud.
        out[i] =
            loud ? static_cast<float>(0.5 * std::sin(2 * M_PI * 440.0 * played_ / 48000)) : 0.0f;
      }
    };
    stream_ = streams_->open_render(std::move(options)).value();
  }
  // Only sets the counter. The fill callback runs on its own and picks the value up, hence the
  // atomic.
  void click() { left_.store(kClick); }
  // When the tone went to the server, once it has.
  std::optional<std::chrono::steady_clock::time_point> handed_at() {
    // To be called after click(): the counter also lies below kClick before one, and there is no
    // moment to return then. The callback stores the moment before it takes the first sample, so
    // once the counter has dropped the moment is there.
    if (!services::eventually([&] { return left_.load() < kClick; })) return std::nullopt;
    return handed_at_.load();
  }

 private:
  static constexpr int kClick = 9600;
  std::unique_ptr<platform::AudioStreams> streams_;
  std::unique_ptr<platform::RenderStream> stream_;
  std::atomic<int> left_{0};
  std::atomic<std::chrono::steady_clock::time_point> handed_at_{};
  // Runs on through silence too and is touched only by the callback, so it needs no atomic.
  std::uint64_t played_ = 0;
};

// The root window painted one colour by this process, done when the server has painted it.
void paint_root(std::uint32_t colour) {
  // With no name given, the connection goes to the display in DISPLAY, which the suite has set.
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  // A new background colour shows only when the window is cleared, which the next request does. A
  // width and height of 0 reach to the window's edges.
  xcb_change_window_attributes(connection, root, XCB_CW_BACK_PIXEL, &colour);
  xcb_clear_area(connection, 0, root, 0, 0, 0, 0);
  // The answer itself is not needed. The server handles a connection's requests in order, so once
  // it has replied the painting is done. The reply is allocated and must be freed.
  std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
  xcb_disconnect(connection);
}

// Both work files of the recording are being written: the video and a quarter second of sound.
bool under_way(const fs::path& work) {
  bool video = false;
  bool sound = false;
  // Other files may lie in the folder, so each kind is remembered once seen and the order of the
  // entries does not matter.
  for (const auto& entry : fs::directory_iterator(work)) {
    const auto size = fs::file_size(entry.path());
    if (entry.path().extension() == ".mkv") video = video || size > 0;
    // 48,000 frames a second of 8 bytes each, divided by four: more than 96,000 bytes. The size of
    // the header alone thus never passes.
    if (entry.path().extension() == ".wav") sound = sound || size > 48000 * 8 / 4;
  }
  return video && sound;
}

// The first moment the picture turns bright, and the first moment the sound is loud.
void RecorderEndToEndTest::expect_picture_and_sound_together() {
  settings.rec_system_audio = true;
  // Created before the recorder, so the silent stream is already running when the recording
  // begins.
  Clicker clicker;
  Recorder recorder(host);
  ASSERT_TRUE(recorder.start({0, 0, 640, 360}).ok());
  // A started recorder may not have both inputs flowing yet. A change made before that would be
  // missing from the file.
  ASSERT_TRUE(services::eventually([&] { return under_way(folder / "work"); }));
  std::this_thread::sleep_for(1s);  // the moment well inside the file
  paint_root(0xffffff);
  // Taken after paint_root has waited for the server, so the picture has changed by this moment.
  const auto painted_at = std::chrono::steady_clock::now();
  clicker.click();
  const auto handed_at = clicker.handed_at();
  ASSERT_TRUE(handed_at);
  std::this_thread::sleep_for(1s);
  recorder.stop(false);
  // The root window is shared with the other tests, which expect it dark.
  x_->run({"xsetroot", "-solid", "black"});

  const fs::path mp4 = only_capture(".mp4");
  // showinfo prints a line for each frame to the error output, so that is redirected for
  // run_output to see. Scaling to 8 by 8 first makes the mean cheap to compute.
  const std::string frames =
      run_output((kRuntime / "ffmpeg" / "ffmpeg").string() + " -hide_banner -i " + quoted(mp4) +
                 " -map 0:v -vf scale=8:8,showinfo -f null - 2>&1");
  // The change lies between the last dark frame and the first bright one: FFmpeg held back by
  // a busy machine grabs nothing in between, for a fraction of a second at times.
  double dark_at = -1;
  double bright_at = -1;
  // The first number in the mean is the brightness plane. The dot does not match a line end, so
  // time and mean always come from the same frame.
  std::regex info("pts_time:([0-9.]+).*mean:\\[(\\d+)");
  for (std::sregex_iterator it(frames.begin(), frames.end(), info), end; it != end; ++it) {
    // 128 lies midway: black is near the bottom of the range and white near its top. The loop
    // stops at the first bright frame, which leaves dark_at at the frame just before it.
    if (std::stoi((*it)[2]) > 128) {
      bright_at = std::stod((*it)[1]);
      break;
    }
    dark_at = std::stod((*it)[1]);
  }
  // Decoded to one channel of 16-bit samples without a header, so a byte offset gives the time:
  // halved for the sample number, then divided by 48,000.
  const std::string samples =
      run_output((kRuntime / "ffmpeg" / "ffmpeg").string() + " -hide_banner -loglevel error -i " +
                 quoted(mp4) + " -map 0:a -ac 1 -ar 48000 -f s16le -");
  double loud_at = -1;
  for (std::size_t at = 0; at + 1 < samples.size(); at += 2) {
    // The bytes go through unsigned char, because a negative char in the low half would spread its
    // sign over the high half.
    const auto value =
        static_cast<std::int16_t>(static_cast<unsigned char>(samples[at]) |
                                  (static_cast<unsigned char>(samples[at + 1]) << 8));
    if (std::abs(value) > 3000) {
      loud_at = static_cast<double>(at / 2) / 48000.0;
      break;
    }
  }
  // The tone reached the server a little after the picture changed, so this delay is real and is
  // taken off before the two are compared.
  const double sound_after = std::chrono::duration<double>(*handed_at - painted_at).count();
  std::printf(
      "picture changed between %.3f s and %.3f s, sound at %.3f s, the tone handed over "
      "%.3f s after the picture\n",
      dark_at, bright_at, loud_at, sound_after);
  // Both times stay at -1 if nothing was found, which fails here.
  ASSERT_GT(bright_at, 0.5) << frames;
  ASSERT_GT(loud_at, 0.5);
  // Where a sound made exactly with the picture would lie. With the tone at 1.90 s and a delay of
  // 0.03 s that is 1.87 s. For a change between 1.83 s and 1.87 s, anything from 1.73 s to 1.97 s
  // passes.
  const double sound_of_the_change = loud_at - sound_after;
  EXPECT_GT(sound_of_the_change, dark_at - 0.1);
  EXPECT_LT(sound_of_the_change, bright_at + 0.1);
}

TEST_F(RecorderEndToEndTest, PictureAndSoundOfOneMomentStayTogether) {
  expect_picture_and_sound_together();
}

// A busy loop on each core holds the sound's deliveries back at times.
TEST_F(RecorderEndToEndTest, PictureAndSoundStayTogetherOnABusyMachine) {
  BusyLoops load;
  expect_picture_and_sound_together();
}

TEST_F(RecorderEndToEndTest, NvencFallsBackToX264) {
  // Asks for an encoder family that need not work on the machine. The recording must be saved all
  // the same, and the one toast must say so, with no notice of a failed attempt.
  host.encoder_family = [] { return std::string("nvenc"); };
  record_for(1500ms);
  const json::Value probed = probe(only_capture(".mp4"));
  EXPECT_EQ(text_of(stream_of(probed, "video"), "codec_name"), "h264");
  const auto toasts = noted("toast");
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_NE(toasts[0].find("Recording saved"), std::string::npos) << toasts[0];
}

TEST_F(RecorderEndToEndTest, GifOfTheWholeMonitorWithoutSound) {
  settings.rec_format = "gif";
  settings.rec_fps = 60;
  settings.rec_system_audio = true;
  settings.rec_mic = true;
  Recorder recorder(host);
  ASSERT_TRUE(recorder.start({0, 0, 1920, 1080}).ok());
  std::this_thread::sleep_for(1500ms);
  // Checked while the recording still runs, because stopping clears the work folder. Both sounds
  // are switched on, yet a GIF cannot hold any, so no WAV may be written.
  for (const auto& entry : fs::directory_iterator(folder / "work"))
    EXPECT_NE(entry.path().extension(), ".wav");
  recorder.stop(false);
  const json::Value probed = probe(only_capture(".gif"));
  const json::Value* video = stream_of(probed, "video");
  ASSERT_TRUE(video);
  EXPECT_EQ(video->find("codec_name")->as_string(), "gif");
  EXPECT_EQ(video->find("width")->as_unsigned(), 1280u);
  // The monitor's width of 1920 is brought down to 1280 and the height follows in proportion: 1080
  // * 1280 / 1920 = 720.
  EXPECT_EQ(video->find("height")->as_unsigned(), 720u);
  const std::string rate = video->find("r_frame_rate")->as_string();
  // ffprobe gives the rate as a fraction, such as 20/1, so both sides of the slash are parsed and
  // divided.
  const double fps =
      std::stod(rate.substr(0, rate.find('/'))) / std::stod(rate.substr(rate.find('/') + 1));
  EXPECT_LE(fps, 20.0);
  EXPECT_NE(noted("toast")[0].find("GIF"), std::string::npos);
}

TEST_F(RecorderEndToEndTest, DenseRecordingGetsADiscordCopy) {
  settings.rec_online = "discord";
  // The plain black screen would compress to far less than the cap and no copy would be made. The
  // third field, empty in the other tests, makes this recording large enough.
  host.picture_input = [](const PixelRect&) {
    return PictureInput{std::nullopt, x_->display(), "noise"};
  };
  record_for(5s, {0, 0, 1280, 720});
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder / "captures"))
    files.push_back(entry.path());
  std::sort(files.begin(), files.end());  // " (Discord).mp4" before ".mp4"
  ASSERT_EQ(files.size(), 2u);
  EXPECT_NE(files[0].filename().string().find(" (Discord).mp4"), std::string::npos);
  // The copy has to fit the cap of 10,000,000 bytes, while the recording itself must exceed it, or
  // the copy would have had no cause.
  EXPECT_LE(fs::file_size(files[0]), 10'000'000u);
  EXPECT_GT(fs::file_size(files[1]), 10'000'000u);
  EXPECT_FALSE(noted("rec://progress").empty());
  // Number 2 is the finishing state, the one that names the target while the copy is made.
  EXPECT_NE(noted("rec://state")[2].find("\"online\":\"Discord\""), std::string::npos);
  EXPECT_NE(noted("toast")[0].find("Recording saved"), std::string::npos) << noted("toast")[0];
}

// The capture FFmpeg of this process's recording.
// FFmpeg itself, not the keeper it runs under.
pid_t capture_ffmpeg(const fs::path& ffmpeg, const fs::path& work) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    // The kernel gives the command line with a zero byte behind each argument. A process that has
    // ended in the meantime reads as empty and does not match.
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The path with its zero byte has to be the whole first argument. The keeper carries the same
    // path further along in its own command line, so a plain search would find it too.
    if (line.starts_with(ffmpeg.string() + '\0') &&
        line.find("-stats_period") != std::string::npos &&
        line.find(work.string()) != std::string::npos) {
      // The folder's name is the process number. Entries such as "self" show this test's own
      // command line, do not match and so never reach the conversion.
      return static_cast<pid_t>(std::stoi(entry.path().filename().string()));
    }
  }
  return 0;
}

TEST_F(RecorderEndToEndTest, KilledFfmpegEndsTheRecordingAtOnceKeepingWhatWasWritten) {
  settings.rec_system_audio = true;
  Recorder recorder(host);
  ASSERT_TRUE(recorder.start({0, 0, 640, 360}).ok());
  // Long enough for part of the video to be on disk when the process dies.
  std::this_thread::sleep_for(6s);
  const pid_t ffmpeg = capture_ffmpeg(host.ffmpeg, folder / "work");
  // Must stop the test on 0: kill with process number 0 would signal this program's whole group.
  ASSERT_GT(ffmpeg, 0);
  ::kill(ffmpeg, SIGKILL);
  // stop() is not called. The recorder has to notice the end of FFmpeg by itself and finish with
  // what is there.
  EXPECT_TRUE(services::eventually(
      [&] { return recorder.state_json().find("phase")->as_string() == "idle"; }));
  EXPECT_FALSE(recorder.active());
  const auto toasts = noted("toast");
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0].rfind("toast error | Recording failed | FFmpeg ended unexpectedly (signal 9 "
                            "(Killed)) \u00B7 What was recorded was saved as Screen recording ",
                            0),
            0u)
      << toasts[0];
  const fs::path mp4 = only_capture(".mp4");
  // No expected length is given, since how much reached the disk before the kill is not known. The
  // file must still be whole in itself.
  EXPECT_TRUE(check_recording_file(mp4, std::nullopt).ok());
  EXPECT_EQ(noted("shots://changed").size(), 1u);
}

TEST_F(RecorderEndToEndTest, FullWorkFolderStopsTheRecordingWithItsReason) {
  // Two sound tracks of 384,000 bytes a second fill 1 MiB in less than two seconds, even without
  // the video. The volume is declared before the recorder, so it is still mounted when the
  // recorder is destroyed.
  testing::SmallVolume work(folder / "small-work", 1024 * 1024);
  if (!work.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here";
  host.work_dir = [&work] { return work.path(); };
  settings.rec_system_audio = true;
  settings.rec_mic = true;
  Recorder recorder(host);
  ASSERT_TRUE(recorder.start({0, 0, 640, 360}).ok());
  EXPECT_TRUE(services::eventually(
      [&] { return recorder.state_json().find("phase")->as_string() == "idle"; }));
  // Stopping a recording that has already ended must add nothing: there is still only one toast
  // afterwards.
  recorder.stop(false);
  const auto toasts = noted("toast");
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0].rfind("toast error | Recording failed | ", 0), 0u) << toasts[0];
  EXPECT_NE(toasts[0].find("No space left on device"), std::string::npos) << toasts[0];
}

// What a capture killed outright leaves: a video without its end and sound files whose header
// sizes were never written.
TEST_F(RecorderEndToEndTest, RecoveryMuxesAVideoCutShortWithSoundsOfUnwrittenSize) {
  const fs::path work = folder / "work";
  const fs::path video = work / "rec-1000.mkv";
  // Half a second at most goes into one Matroska cluster, so a cut loses little more than the
  // cluster it falls in.
  ASSERT_TRUE(run_ffmpeg_once(host, {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30", "-t",
                                     "4", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt",
                                     "yuv420p", "-cluster_time_limit", "500", video.string()})
                  .ok());
  // Keeps the first 60 percent of the bytes, which removes the end of the video and leaves roughly
  // 2.4 of its 4 seconds.
  fs::resize_file(video, fs::file_size(video) * 6 / 10);
  for (const char* name : {"sys-1001.wav", "mic-1002.wav"}) {
    const fs::path wav = work / name;
    ASSERT_TRUE(run_ffmpeg_once(host, {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
                                       "-t", "4", "-ac", "2", "-c:a", "pcm_f32le", wav.string()})
                    .ok());
    std::fstream file(wav, std::ios::in | std::ios::out | std::ios::binary);
    // 256 bytes are enough to include the "data" tag, whose position depends on what the header
    // holds before it.
    std::string head(256, '\0');
    file.read(head.data(), static_cast<std::streamsize>(head.size()));
    // A short read would leave the stream in a failed state, and the writes below would then do
    // nothing.
    file.clear();
    // A WAV holds two sizes: the one of the whole file at byte 4, and the one of the samples in
    // the four bytes right behind the "data" tag. Both are set to zero.
    for (std::size_t size_at : {std::size_t{4}, head.find("data") + 4}) {
      file.seekp(static_cast<std::streamoff>(size_at));
      file.write("\0\0\0\0", 4);
    }
  }
  recover_left_recordings(host, folder / "captures");
  const fs::path mp4 = only_capture(".mp4");
  ASSERT_TRUE(check_recording_file(mp4, std::nullopt).ok());
  // Bytes are not spread evenly over time, so the limit is set well below the 2.4 s expected.
  EXPECT_GT(*mp4_seconds(mp4), 1.5);
  const json::Value probed = probe(mp4);
  ASSERT_NE(stream_of(probed, "audio"), nullptr);
  // Recovered files must go, or the next start would recover them again.
  EXPECT_TRUE(fs::is_empty(work));
  EXPECT_EQ(noted("toast"), std::vector<std::string>{"toast success | Recording recovered | " +
                                                     mp4.filename().string()});
}

TEST_F(RecorderEndToEndTest, KilledProgramLosesNoRecording) {
  // Seeded by process number, so the kills fall at other moments in each run. The moment used is
  // printed below for a failure to be traced.
  std::mt19937 random(static_cast<std::uint32_t>(::getpid()));
  // Two kills within the first moments, when nothing of the video is on disk yet and a repeated
  // interrupt lost it, then the rest of the recording and its finish.
  std::uniform_int_distribution<int> early(200, 1500), later(1500, 5000);
  for (int trial = 0; trial < 5; ++trial) {
    // A folder for each trial, so that no trial finds what an earlier one left.
    const fs::path trial_folder = folder / ("trial-" + std::to_string(trial));
    const auto kill_after = std::chrono::milliseconds(trial < 2 ? early(random) : later(random));
    // The recording runs in a program of its own, as a kill here would end the tests too.
    const auto result =
        testing::run_crash_trial(QUENDA_CRASH_CHILD, trial_folder, x_->display(), kill_after, 4s);
    std::printf("killed after %lld ms: %.2f s recorded, %.2f s saved %s\n",
                static_cast<long long>(kill_after.count()), result.recorded_seconds,
                result.file_seconds, result.fault.c_str());
    // A failed trial does not end the loop, so the remaining moments are still tried.
    EXPECT_EQ(result.fault, "") << "trial " << trial;
  }
}

}  // namespace
}  // namespace quenda::recorder
