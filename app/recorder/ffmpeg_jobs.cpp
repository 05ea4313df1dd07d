/*
 * Runs FFmpeg in two ways: a long capture whose input pipe takes the quit key while a thread reads
 * its errors, and a blocking job that collects its errors until it exits. The capture's progress
 * and log are shared between that thread and the owner through shared pointers. Both ways report
 * failure as text, and the parsers at the end take the length or the last useful line out of what
 * FFmpeg printed.
 */
#include "app/recorder/ffmpeg_jobs.hpp"

#include <cctype>
#include <cstdio>

#include "common/json/utf8.hpp"

namespace quenda::recorder {

namespace {

using namespace std::chrono_literals;

platform::ProgramStart ffmpeg_start(const RecorderHost& host, std::vector<std::string> arguments) {
  platform::ProgramStart start;
  start.program = host.ffmpeg;
  start.arguments = std::move(arguments);
  start.end_with_parent = true;
  return start;
}

// True for an empty line too. The cast matters: isspace is undefined for the negative values that
// bytes above 127 can have as char.
bool blank(std::string_view line) {
  for (char c : line)
    if (!std::isspace(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

// The child is ended before the join, because the reader may be waiting for output as long as the
// child lives. A moved-from or stopped capture has no process and skips the kill.
CaptureProcess::~CaptureProcess() {
  if (process) {
    (void)process->kill();
    (void)process->wait();
  }
  if (reader.joinable()) reader.join();
}

Result<CaptureProcess> spawn_capture_ffmpeg(const RecorderHost& host,
                                            std::vector<std::string> arguments, std::uint32_t fps) {
  platform::ProgramStart start = ffmpeg_start(host, std::move(arguments));
  start.input = platform::StreamSetup::piped;
  start.errors = platform::StreamSetup::piped;
  // Interrupted, FFmpeg completes the video of a program killed while it records.
  start.on_parent_death = platform::ParentDeath::interrupt;
  auto child = host.launcher->start(start);
  if (!child) return child.take_error();
  CaptureProcess capture;
  capture.process = std::move(child->process);
  capture.input = std::move(child->input);
  capture.progress = std::make_shared<CaptureProgress>();
  capture.log = std::make_shared<CaptureLog>();
  try {
    // The thread holds its own shares of progress, log and pipe, and copies of the clocks, never a
    // reference to `capture`, which is moved to the caller while the thread runs.
    capture.reader =
        std::thread([progress = capture.progress, log = capture.log,
                     errors = std::shared_ptr<platform::ChildOutput>(std::move(child->errors)), fps,
                     now = host.now, unix = host.unix_seconds] {
          ffmpeg_progress_reader(*progress, *log, *errors, fps, [&] {
            return ReadMoment{now(), unix()};
          });
        });
  } catch (const std::system_error& failure) {
    // Returning destroys `capture`, and its destructor kills the FFmpeg already started.
    return Error("Couldn't read FFmpeg's progress: " + std::string(failure.what()));
  }
  return capture;
}

// Needs a capture that still has its process, so it is called once for each.
void stop_capture_process(CaptureProcess& capture) {
  if (capture.input) {
    (void)capture.input->write("q");
    capture.input->close();
    capture.input.reset();
  }
  // Waited on, not polled: the stop's every millisecond is the user's wait for the file.
  (void)capture.process->wait_for(10s);
  (void)capture.process->kill();
  (void)capture.process->wait();
  // Tells the destructor that nothing is left to kill.
  capture.process.reset();
  if (capture.reader.joinable()) capture.reader.join();
}

Result<std::string> run_ffmpeg_once(const RecorderHost& host, std::vector<std::string> arguments) {
  platform::ProgramStart start = ffmpeg_start(host, std::move(arguments));
  start.errors = platform::StreamSetup::piped;
  auto child = host.launcher->start(start);
  if (!child) return child.take_error();
  // Read before waiting: a child that fills the pipe blocks until someone reads, and would then
  // never exit.
  auto errors = child->errors->read_to_end();
  auto status = child->process->wait();
  if (!status) return status.take_error();
  if (status->success()) return errors.ok() ? std::move(errors).value() : std::string();
  const std::string last = last_nonblank_line(errors.ok() ? *errors : std::string());
  return Error(last.empty() ? "FFmpeg failed" : last);
}

std::optional<double> first_input_seconds(std::string_view log) {
  const std::size_t at = log.find("Duration: ");
  if (at == std::string_view::npos) return std::nullopt;
  int hours = 0, minutes = 0;
  double seconds = 0;
  // Skips the 10 characters of the label; 16 more hold the time. "00:01:04.97" gives 0 + 60 + 4.97
  // = 64.97, while "N/A" fails the scan and gives nothing.
  const std::string text(log.substr(at + 10, 16));
  if (std::sscanf(text.c_str(), "%d:%d:%lf", &hours, &minutes, &seconds) != 3) return std::nullopt;
  return hours * 3600.0 + minutes * 60.0 + seconds;
}

std::string last_nonblank_line(std::string_view text) {
  std::string_view last;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!blank(line)) last = line;
    // Text without a closing newline ends here, after its last piece has been considered.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return json::sanitize_utf8(last);
}

}  // namespace quenda::recorder
