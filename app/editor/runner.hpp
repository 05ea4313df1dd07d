#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/media/tools.hpp"
#include "common/error.hpp"

namespace quenda::editor {

using Progress = std::function<void(double fraction)>;

// The fraction of an "out_time_us=" progress line over `duration` seconds, within 0..1;
// nothing for any other line or a value that is no number.
std::optional<double> progress_fraction(std::string_view line, double duration);

// The failure of a job whose FFmpeg wrote this: its disk is full.
inline constexpr std::string_view no_space_left = "No space left on device";

// What a failed job tells the user: the last line of FFmpeg's error output that holds more than
// white space, taken whole; "Export failed" when there is none.
std::string failure_sentence(std::string_view errors);

// The argument list for a second run with the software encoder: the value after the first
// "-c:v" becomes "libx264", the one after the first "-preset" "veryfast".
std::vector<std::string> software_retry_args(std::vector<std::string> arguments);

// Runs the export jobs' FFmpeg children, each stoppable by cancel_export. Every running job's
// child is kept here; each job reaps and judges its own child, and counts as cancelled only
// when a cancel took that child.
class ExportRunner {
 public:
  explicit ExportRunner(const media::MediaTools& tools) : tools_(tools) {}

  // Blocks until FFmpeg has ended: success, "Export was cancelled", `no_space_left`, FFmpeg's
  // last error line, "Export failed", or the system's text when FFmpeg cannot start. The progress
  // callback gets each "out_time_us=" line as a fraction of `duration` seconds.
  Result<void> run_ffmpeg_job(std::vector<std::string> arguments, double duration,
                              const Progress& progress);

  // Stops the most recently started job that still runs; nothing when none runs.
  void cancel_export();

 private:
  struct Running {
    std::uint64_t job;
    platform::ChildProcess* process;
  };
  // Takes the job's child out of the slot; false when a cancel took it first.
  bool take_back(std::uint64_t job);

  const media::MediaTools& tools_;
  std::mutex mutex_;
  std::uint64_t next_job_ = 0;
  std::vector<Running> running_;
};

}  // namespace quenda::editor
