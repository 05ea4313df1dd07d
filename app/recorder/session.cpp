/*
 * Runs one screen recording: an FFmpeg process for the picture and up to two sound captures with
 * WAV files of their own. A start opens the sounds first, then tries the encoder candidates in
 * turn until one proves itself, and the session returned owns all of them. The caller can poll
 * capture_broke_off meanwhile and ends by moving the session into stop_capture, which hands back
 * the files, the log and the reason for an early end.
 */
#include "app/recorder/session.hpp"

namespace quenda::recorder {

namespace {

using namespace std::chrono_literals;

constexpr auto kAudioStartWait = 1500ms;
constexpr auto kCandidateProof = 2500ms;
constexpr auto kCandidatePoll = 30ms;

audiocap::CaptureClock capture_clock() {
  return {};
}

std::optional<audiocap::AudioCapture> start_sound(const RecorderHost& host,
                                                  audiocap::AudioSource source,
                                                  const std::filesystem::path& file) {
  return audiocap::start_audio_capture(*host.streams, std::move(source), file, capture_clock());
}

// Keeps a capture that reports its start in time; a late one is told to stop and left alone.
void keep_if_started(std::optional<audiocap::AudioCapture>& capture) {
  if (capture && !audiocap::wait_audio_started(*capture, kAudioStartWait)) capture.reset();
}

enum class Proof { accepted, exited };

// Accepted once FFmpeg reports a frame, or is still alive after 2.5 s.
Proof prove_candidate(const RecorderHost& host, CaptureProcess& capture) {
  const Instant deadline = host.now() + kCandidateProof;
  for (;;) {
    auto status = capture.process->try_wait();
    // The exit is checked before the frames, so a process that reported a frame and then ended is
    // still refused. A status that cannot be read counts as an exit.
    if (!status.ok() || *status) return Proof::exited;
    if (capture.progress->frames_reported()) return Proof::accepted;
    if (host.now() >= deadline) return Proof::accepted;
    host.sleep(kCandidatePoll);
  }
}

// False for a capture that was not asked for or was dropped as late, so a recording without sound
// does not look broken off.
bool sound_ended(std::optional<audiocap::AudioCapture>& capture) {
  return capture && capture->shared().ended;
}

// FFmpeg's own reason when it exited with an error; the signal that ended it otherwise.
std::string ffmpeg_fault(const platform::ExitStatus& status, const CaptureLog& log) {
  const std::string last = log.last_line();
  // A log line explains only a plain exit: code 1 after "disk full" gives "FFmpeg stopped
  // recording: disk full", while a signal or an empty log gives the described status.
  if (status.signal || last.empty()) return "FFmpeg ended unexpectedly (" + status.describe() + ")";
  return "FFmpeg stopped recording: " + last;
}

// The system sound is looked at first, so its failure is the one told when both files failed.
std::optional<std::string> sound_fault(const StoppedCapture& stopped) {
  for (const auto* wav : {&stopped.system, &stopped.microphone})
    if (*wav && (*wav)->failure) return (*wav)->failure;
  return std::nullopt;
}

std::optional<audiocap::CapturedWav> stop_sound(std::optional<audiocap::AudioCapture>& capture) {
  if (!capture) return std::nullopt;
  auto wav = audiocap::stop_audio_capture(*capture);
  if (!wav) return std::nullopt;
  return std::move(wav).value();
}

}  // namespace

Result<RecorderSession> start_recording_session(const RecorderHost& host,
                                                const SessionStart& start) {
  RecorderSession session;
  if (!start.gif && start.system_audio) {
    session.system =
        start_sound(host, audiocap::AudioSource::default_output(),
                    start.work_dir / ("sys-" + std::to_string(host.unix_millis()) + ".wav"));
  }
  if (!start.gif && start.microphone) {
    session.microphone =
        start_sound(host, audiocap::AudioSource::recording_device(start.mic_device),
                    start.work_dir / ("mic-" + std::to_string(host.unix_millis()) + ".wav"));
  }
  keep_if_started(session.system);
  keep_if_started(session.microphone);

  const PictureInput input = host.picture_input(start.capture.monitor);
  std::string detail;
  for (const std::string& candidate : encoder_candidates(start.encoder_family)) {
    auto spawned = spawn_capture_ffmpeg(
        host, capture_arguments(input, start.capture, candidate, start.video), start.capture.fps);
    // A failed spawn ends the start at once; only a candidate that ran and exited leads to the
    // next one.
    if (!spawned) return spawned.take_error();
    if (prove_candidate(host, *spawned) == Proof::accepted) {
      session.ffmpeg = std::move(spawned).value();
      session.video = start.video;
      session.online = start.online;
      session.gif = start.gif;
      session.fps = start.capture.fps;
      session.started = host.now();
      return session;
    }
    CaptureProcess failed = std::move(spawned).value();
    // The process is waited for and the reader joined before the log is read, so the last lines
    // are in it. Each failure replaces detail: when nvenc and then x264 fail, the error tells
    // x264's lines.
    failed.input.reset();
    (void)failed.process->wait();
    failed.process.reset();
    if (failed.reader.joinable()) failed.reader.join();
    detail = failed.log->first_lines(3);
  }
  return Error("FFmpeg could not start the recording. " + detail);
}

bool capture_broke_off(RecorderSession& session) {
  auto status = session.ffmpeg.process->try_wait();
  if (!status.ok() || *status) return true;
  return sound_ended(session.system) || sound_ended(session.microphone);
}

StoppedCapture stop_capture(RecorderSession session) {
  StoppedCapture stopped;
  // Asked before the quit goes out, so the exit that this stop causes is not taken for a fault.
  auto early = session.ffmpeg.process->try_wait();
  const std::optional<platform::ExitStatus> ended =
      early.ok() ? *early : std::optional<platform::ExitStatus>();
  // The sound ends with the quit key, as the picture does, not after FFmpeg's last write.
  for (auto* sound : {&session.system, &session.microphone})
    if (*sound) (*sound)->shared().stop = true;
  stop_capture_process(session.ffmpeg);
  stopped.system = stop_sound(session.system);
  stopped.microphone = stop_sound(session.microphone);
  stopped.video = session.video;
  stopped.progress = session.ffmpeg.progress;
  stopped.log = session.ffmpeg.log;
  stopped.started = session.started;
  stopped.gif = session.gif;
  stopped.fps = session.fps;
  // Comes after both stop_sound calls because sound_fault reads their results; an early FFmpeg
  // exit hides a sound failure.
  stopped.fault = ended ? ffmpeg_fault(*ended, *stopped.log) : sound_fault(stopped);
  return stopped;
}

}  // namespace quenda::recorder
