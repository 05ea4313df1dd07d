/*
 * Runs ffmpeg jobs, turns their progress lines into fractions and lets another thread stop them. A
 * job sits in running_ from its start until either run_ffmpeg_job takes it back or cancel_export
 * removes it, both under mutex_. Whichever removes it decides whether the job counts as cancelled.
 * The child is reaped after its entry is gone, so cancel_export never holds a pointer to a freed
 * process.
 */
#include "app/editor/runner.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "common/json/utf8.hpp"
#include "common/text_case.hpp"

namespace quenda::editor {

namespace {

constexpr std::string_view progress_prefix = "out_time_us=";

// Changes the first occurrence alone; an absent option, or one with no value behind it, leaves the
// list as it was.
void replace_after(std::vector<std::string>& arguments, std::string_view option,
                   const char* value) {
  auto found = std::find(arguments.begin(), arguments.end(), option);
  if (found != arguments.end() && found + 1 != arguments.end()) *(found + 1) = value;
}

}  // namespace

std::optional<double> progress_fraction(std::string_view line, double duration) {
  if (line.size() < 12 || !line.starts_with(progress_prefix)) return std::nullopt;
  const std::string_view number = trimmed(line.substr(progress_prefix.size()));
  double microseconds = 0;
  auto [end, failed] = std::from_chars(number.data(), number.data() + number.size(), microseconds);
  if (failed != std::errc() || end != number.data() + number.size()) return std::nullopt;
  // "out_time_us=2500000" with a duration of 10 gives 0.25.
  const double fraction = microseconds / 1'000'000 / duration;
  // Zero divided by a zero duration gives NaN, which clamp would let through; a positive time over
  // zero is infinite and clamps to 1.
  if (std::isnan(fraction)) return std::nullopt;
  return std::clamp(fraction, 0.0, 1.0);
}

// Picks the last line that is not blank, so trailing empty lines do not hide the message.
std::string failure_sentence(std::string_view errors) {
  std::string_view last;
  while (!errors.empty()) {
    const auto end = errors.find('\n');
    const std::string_view line = errors.substr(0, end);
    if (!trimmed(line).empty()) last = line;
    if (end == std::string_view::npos) break;
    errors.remove_prefix(end + 1);
  }
  if (last.empty()) return "Export failed";
  return json::sanitize_utf8(last);
}

// Without -c:v there is no encoder to swap. Otherwise "-c:v h264_nvenc -preset p6" becomes "-c:v
// libx264 -preset veryfast", because the old preset name would mean nothing to libx264.
std::vector<std::string> software_retry_args(std::vector<std::string> arguments) {
  if (std::find(arguments.begin(), arguments.end(), "-c:v") == arguments.end()) return arguments;
  replace_after(arguments, "-c:v", "libx264");
  replace_after(arguments, "-preset", "veryfast");
  return arguments;
}

Result<void> ExportRunner::run_ffmpeg_job(std::vector<std::string> arguments, double duration,
                                          const Progress& progress) {
  auto child = tools_.stream(tools_.ffmpeg_path(), std::move(arguments), true);
  if (!child) return child.take_error();
  std::uint64_t job;
  {
    std::lock_guard lock(mutex_);
    // A number of its own identifies the job, since the address of a freed process can be used
    // again.
    job = ++next_job_;
    running_.push_back({job, child->process.get()});
  }
  // Takes over the error stream before the loop; a child stuck on a full error pipe would send no
  // more progress lines.
  media::OutputCollector errors(std::move(child->errors));
  for (;;) {
    auto line = child->output->read_line();
    if (!line || !*line) break;
    if (auto fraction = progress_fraction(**line, duration); fraction && progress) {
      progress(*fraction);
    }
  }
  child->output.reset();
  // A missing entry means cancel_export got there first. This must come before the wait, while the
  // pointer in the list is still good.
  const bool cancelled = !take_back(job);
  // Reaped in every case, a cancelled child too.
  auto status = child->process->wait();
  const std::string error_text = errors.take();
  // Checked ahead of success, so a job cancelled just as it finished is still reported as
  // cancelled. encode_once looks for this wording.
  if (cancelled || !status) return Error("Export was cancelled");
  if (status->success()) return {};
  // Its last line may be only "Error initializing output stream 0:0 -- ".
  if (error_text.find(no_space_left) != std::string::npos) return Error(std::string(no_space_left));
  return Error(failure_sentence(error_text));
}

bool ExportRunner::take_back(std::uint64_t job) {
  std::lock_guard lock(mutex_);
  auto found = std::find_if(running_.begin(), running_.end(),
                            [job](const Running& running) { return running.job == job; });
  if (found == running_.end()) return false;
  running_.erase(found);
  return true;
}

// Stops the most recently started job; earlier ones keep running. Removing the entry is what tells
// run_ffmpeg_job about the cancel.
void ExportRunner::cancel_export() {
  std::lock_guard lock(mutex_);
  if (running_.empty()) return;
  // Killed under the lock: the job cannot reap (and so free) its child meanwhile.
  (void)running_.back().process->kill();
  running_.pop_back();
}

}  // namespace quenda::editor
