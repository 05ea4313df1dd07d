// The screen recorder's cost beside bare FFmpeg and parec doing the same capture, against an
// Xvfb and a PulseAudio of its own: CPU and peak memory over 20 s of 1280 x 720 at 30 fps, and
// the time from the stop to "shots://changed" and to the "Recording saved" notice for 10-s
// recordings beside the same FFmpeg steps run by hand (the quit key, then the same mux). Each side
// runs in a process of its own so that its figures hold only its own work and children.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "app/audiocap/system_streams.hpp"
#include "app/bridge/events.hpp"
#include "app/recorder/capture_command.hpp"
#include "app/recorder/ffmpeg_jobs.hpp"
#include "app/recorder/finish.hpp"
#include "app/recorder/recorder.hpp"
#include "app/recorder/tests/real_host.hpp"
#include "app/shot/screenshot.hpp"
#include "platform/testing/test_services.hpp"

namespace {

using namespace quenda;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace services = quenda::testing;

// Crosses a pipe as raw bytes in in_own_process, so it must stay plain data without pointers or
// strings. Values that a run does not measure stay 0.
struct Figures {
  double cpu_seconds = 0;
  double peak_mib = 0;  // this process and its largest child
  double stop_to_changed_ms = 0;
  double stop_to_saved_ms = 0;  // to the "Recording saved" notice
};

double seconds_of(const timeval& time) {
  // Adds whole seconds and microseconds: 2 s and 500000 us give 2.5.
  return time.tv_sec + time.tv_usec / 1e6;
}

// RUSAGE_CHILDREN covers only children that have ended and been waited for, so a run must reap its
// programs before it calls this.
Figures own_figures() {
  rusage self{};
  rusage children{};
  ::getrusage(RUSAGE_SELF, &self);
  ::getrusage(RUSAGE_CHILDREN, &children);
  Figures figures;
  figures.cpu_seconds = seconds_of(self.ru_utime) + seconds_of(self.ru_stime) +
                        seconds_of(children.ru_utime) + seconds_of(children.ru_stime);
  // Linux gives ru_maxrss in KiB, and for children it is the largest one, not their sum. For
  // example, 51200 KiB here and 153600 KiB in the largest child give 200 MiB.
  figures.peak_mib = (self.ru_maxrss + children.ru_maxrss) / 1024.0;
  return figures;
}

// Runs the work in a child process and returns the figures it reports.
template <class Work>
Figures in_own_process(Work work) {
  // The child sends its figures back through this pipe, as memory it changes after the fork is not
  // seen by the parent.
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // The work runs on the child's copy of the parent's memory, so lambdas that capture by
    // reference work here. The child then leaves with _exit, which skips the exit handlers and the
    // flush of output buffers copied from the parent.
    Figures figures = work();
    (void)!::write(fds[1], &figures, sizeof figures);
    ::_exit(0);
  }
  ::close(fds[1]);
  // The parent's write end has to be closed before the read, or a child that died without writing
  // would leave the read waiting forever. In that case the figures stay 0.
  Figures figures;
  (void)!::read(fds[0], &figures, sizeof figures);
  ::close(fds[0]);
  services::wait_for(pid);
  return figures;
}

Figures run_recorder(const fs::path& folder, const std::string& display,
                     std::chrono::seconds length) {
  audiocap::SystemRecordStreams streams(
      [] { return platform::connect_audio_streams("Quenda bench"); });
  records::Settings settings;
  settings.rec_fps = 30;
  // No countdown, so that the wait below is spent on recording. System sound without the
  // microphone matches the single monitor source that the bare runs capture.
  settings.rec_countdown = false;
  settings.rec_system_audio = true;
  settings.rec_mic = false;
  // Atomic, because the callbacks that set them may run on another thread. They hold steady_clock
  // ticks, the same unit as stop_at, and are declared before the recorder so that they outlive it.
  std::atomic<std::int64_t> changed_at = 0;
  std::atomic<std::int64_t> saved_at = 0;
  recorder::RecorderHost host = recorder::testing::real_recorder_host(
      folder, display, streams, settings,
      [&changed_at](std::string_view event, const json::Value&) {
        if (event == app::events::shots_changed) {
          changed_at = std::chrono::steady_clock::now().time_since_epoch().count();
        }
      });
  // Shared by both kinds of toast, since the notice may come with or without an image. The title
  // must match the recorder's text exactly to be timed.
  auto note_saved = [&saved_at](std::string_view title) {
    if (title == "Recording saved") {
      saved_at = std::chrono::steady_clock::now().time_since_epoch().count();
    }
  };
  host.toast = [note_saved](std::string_view, std::string_view title, std::string_view) {
    note_saved(title);
  };
  host.toast_with_image = [note_saved](std::string_view, std::string_view title, std::string_view,
                                       std::string_view) { note_saved(title); };
  recorder::Recorder recorder(host);
  if (auto started = recorder.start({0, 0, 1280, 720}); !started) {
    std::fprintf(stderr, "recorder: %s\n", started.error().text().c_str());
    return {};
  }
  std::this_thread::sleep_for(length);
  // Taken just before the stop, so that all of the stop's own work falls within the measured
  // times.
  const auto stop_at = std::chrono::steady_clock::now().time_since_epoch().count();
  recorder.stop(false);
  // Read once stop has returned, so the work and reaped children up to that point are counted,
  // while the recorder's destructor is not.
  Figures figures = own_figures();
  // steady_clock ticks are nanoseconds in the usual Linux libraries, so dividing by 1e6 gives
  // milliseconds: 250000000 ticks are 250 ms.
  figures.stop_to_changed_ms = (changed_at - stop_at) / 1e6;
  figures.stop_to_saved_ms = (saved_at - stop_at) / 1e6;
  return figures;
}

Figures run_bare(const fs::path& folder, const std::string& display, const std::string& server,
                 std::chrono::seconds length) {
  const auto env = services::environment_with({{"PULSE_SERVER", server}});
  // The recorder's own capture command, cut to the length.
  const recorder::CaptureRequest request{{0, 0, 1280, 720}, {0, 0, 1920, 1080}, 30, true};
  const fs::path video = folder / "bare.mkv";
  std::vector<std::string> command{(fs::path(QUENDA_RUNTIME_DIR) / "ffmpeg" / "ffmpeg").string()};
  for (auto& argument :
       recorder::capture_arguments({std::nullopt, display, ""}, request, "x264", video))
    command.push_back(std::move(argument));
  // FFmpeg applies an option to the file named after it, so -t has to stand right before the
  // output path. For 20 s the command ends in "-t 20" and the path of bare.mkv.
  command.insert(std::find(command.begin(), command.end(), video.string()),
                 {"-t", std::to_string(length.count())});
  const pid_t ffmpeg = services::spawn(command, env);
  // Records the monitor of the speakers, that is, what is being played to them. At 48000 frames a
  // second, two channels and 4 bytes a sample, this is 384000 bytes a second.
  const pid_t parec =
      services::spawn({"parec", "--latency-msec=20", "--format=float32le", "--rate=48000",
                       "--channels=2", "-d", "speakers.monitor", (folder / "bare.raw").string()},
                      env);
  // FFmpeg ends by itself through -t, but parec would go on without end, so it is interrupted once
  // the picture is done. Both are waited for, or their CPU time would be missing from the figures.
  services::wait_for(ffmpeg);
  ::kill(parec, SIGINT);
  services::wait_for(parec);
  return own_figures();
}

// The same steps by hand: the recorder's capture command and parecord for the length, then
// the quit key and the recorder's own mux; the time from the quit key to the mux's end.
Figures run_stop_by_hand(const fs::path& folder, const std::string& display,
                         const std::string& server, std::chrono::seconds length) {
  fs::create_directories(folder);
  const fs::path ffmpeg = fs::path(QUENDA_RUNTIME_DIR) / "ffmpeg" / "ffmpeg";
  const fs::path video = folder / "hand.mkv";
  const fs::path wav = folder / "hand.wav";
  platform::ProgramStart capture;
  capture.program = ffmpeg;
  capture.arguments =
      recorder::capture_arguments({std::nullopt, display, ""},
                                  {{0, 0, 1280, 720}, {0, 0, 1920, 1080}, 30, true}, "x264", video);
  // Piped so that the quit key can be written to FFmpeg later, which lets it finish the file
  // properly.
  capture.input = platform::StreamSetup::piped;
  auto grab = platform::real_process_launcher().start(capture);
  const pid_t parecord = services::spawn({"parecord", "--latency-msec=20", "--file-format=wav",
                                          "-d", "speakers.monitor", wav.string()},
                                         services::environment_with({{"PULSE_SERVER", server}}));
  if (!grab) return {};
  // Serves the mux both as the start of the sound track and as the time it is compared with, so
  // the two do not differ.
  const auto sound_started = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(length);
  // The clock starts before the quit key is sent, so the time FFmpeg needs to close its file is
  // included, as it is on the recorder's side.
  const auto stop_at = std::chrono::steady_clock::now();
  (void)grab->input->write("q");
  grab->input->close();
  ::kill(parecord, SIGINT);
  (void)grab->process->wait();
  // Both recordings must be complete on disk before the mux reads them, so both programs are
  // waited for first.
  services::wait_for(parecord);
  // Only the FFmpeg path and the launcher are filled in; this host serves a single FFmpeg run and
  // no Recorder is made from it.
  recorder::RecorderHost host;
  host.ffmpeg = ffmpeg;
  host.launcher = &platform::real_process_launcher();
  (void)recorder::run_ffmpeg_once(
      host, recorder::mux_arguments(video, {recorder::SoundTrack{wav, sound_started}},
                                    sound_started, folder / "hand.mp4"));
  Figures figures = own_figures();
  // Holds the whole time from the quit key to the mux's end, in the field that main compares with
  // both of the recorder's times. There is no notice here, so stop_to_saved_ms stays 0.
  figures.stop_to_changed_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - stop_at).count();
  return figures;
}

// An odd number, so that the median is the time of one real trial.
constexpr int kStopTrials = 5;

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // Sorting works on the function's own copy. With 300, 250, 900, 260 and 270 the sorted middle,
  // index 2, is 270, so the one slow trial does not count. An even number of values would give the
  // upper of the two middle ones.
  return values[values.size() / 2];
}

}  // namespace

int main() {
  // The screen has the 1920 x 1080 size that the capture requests name, and the recorded 1280 x
  // 720 lies in its top left corner. The environment is set before the first fork, so the child
  // processes inherit both servers.
  services::TestXServer x("1920x1080x24");
  services::TestSoundServer sound({{"speakers", "Speakers"}, {"spare", "Spare"}});
  ::setenv("DISPLAY", x.display().c_str(), 1);
  ::setenv("PULSE_SERVER", sound.server().c_str(), 1);
  // The bare runs name speakers.monitor outright, while the recorder is asked only for system
  // sound; making the speakers the default output lets both sides hear the same source.
  sound.run({"pactl", "set-default-sink", "speakers"});
  const fs::path folder = services::make_private_folder("quenda-recorder-bench");
  // A tone keeps the sound busy on both sides.
  const fs::path tone = folder / "tone.wav";
  services::write_tone_then_silence(tone, 40.0, 0.0);
  const pid_t player = services::spawn(
      {"paplay", tone.string()}, services::environment_with({{"PULSE_SERVER", sound.server()}}));

  const Figures recorder =
      in_own_process([&] { return run_recorder(folder / "rec", x.display(), 20s); });
  const Figures bare =
      in_own_process([&] { return run_bare(folder, x.display(), sound.server(), 20s); });
  // Stop to ready, the two sides taken in turn so that a change of load falls on both.
  std::vector<double> to_changed, to_saved, by_hand;
  for (int trial = 0; trial < kStopTrials; ++trial) {
    // The number goes into the folder names, such as short0 and hand0, so no trial meets the files
    // of another.
    const std::string name = std::to_string(trial);
    const Figures recorded =
        in_own_process([&] { return run_recorder(folder / ("short" + name), x.display(), 10s); });
    const Figures hand = in_own_process([&] {
      return run_stop_by_hand(folder / ("hand" + name), x.display(), sound.server(), 10s);
    });
    std::printf(
        "  trial %d: recorder stop to shots://changed %.0f ms, to the saved notice %.0f ms;"
        " by hand %.0f ms\n",
        trial + 1, recorded.stop_to_changed_ms, recorded.stop_to_saved_ms, hand.stop_to_changed_ms);
    // Shows each trial as it ends, and empties the buffer before the next fork copies it.
    std::fflush(stdout);
    to_changed.push_back(recorded.stop_to_changed_ms);
    to_saved.push_back(recorded.stop_to_saved_ms);
    by_hand.push_back(hand.stop_to_changed_ms);
  }
  ::kill(player, SIGTERM);
  // Waits for the player that was just told to stop, so that it is not left behind when the sound
  // server goes.
  services::wait_for(player);

  std::printf("20 s of 1280x720 at 30 fps with the default output's sound\n");
  std::printf("  recorder (its FFmpeg, sound capture, mux): CPU %.2f s, peak memory %.1f MiB\n",
              recorder.cpu_seconds, recorder.peak_mib);
  std::printf("  bare ffmpeg x11grab libx264 + parec:       CPU %.2f s, peak memory %.1f MiB\n",
              bare.cpu_seconds, bare.peak_mib);
  // Guards the division: a bare run that failed reports 0. For example, 12 s against 10 s prints
  // +20.0 %.
  if (bare.cpu_seconds > 0) {
    std::printf("  CPU %+.1f %% beside the bare pair\n",
                100.0 * (recorder.cpu_seconds - bare.cpu_seconds) / bare.cpu_seconds);
  }
  // Each median is taken from its own list, so the three may come from different trials.
  const double changed = median(to_changed);
  const double saved = median(to_saved);
  const double hand = median(by_hand);
  // The ratios set the recorder's medians against the one by hand: 550 ms against 500 ms prints
  // 1.10x, and a by-hand median of 0 prints 0.00x. The target is only printed; missing it does not
  // change the exit code.
  std::printf(
      "10-s recording, medians of %d: rec_stop to shots://changed %.0f ms, to the \"Recording "
      "saved\" notice %.0f ms; the same FFmpeg steps by hand (quit key, then the mux) %.0f ms: "
      "%.2fx and %.2fx (target at most 1.2x)\n",
      kStopTrials, changed, saved, hand, hand > 0 ? changed / hand : 0.0,
      hand > 0 ? saved / hand : 0.0);
  // A folder that cannot be removed does not spoil the figures already printed, so the error is
  // dropped.
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return 0;
}
