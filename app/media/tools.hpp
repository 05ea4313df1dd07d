#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/error.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"

namespace quenda::media {

// What a child run to its end left behind.
struct CapturedRun {
  platform::ExitStatus status;
  std::string output;
  std::string errors;
};

// The FFmpeg programs, the media cache and the ways of running a media child. Holds no state of
// its own; callable from any thread.
class MediaTools {
 public:
  // `resource_folder`: the program's runtime folder, which holds "ffmpeg"; `data_folder`: the
  // per-user data folder, which holds "cache".
  MediaTools(std::filesystem::path resource_folder, std::filesystem::path data_folder,
             platform::Files& files, platform::ProcessLauncher& launcher);

  // Neither is checked: a missing program shows up when its child cannot start. There is no
  // fallback to a program on the search path.
  std::filesystem::path ffmpeg_path() const;
  std::filesystem::path ffprobe_path() const;
  // Created (with its parents) on every call; a failure to create it is left to later writes.
  std::filesystem::path cache_dir() const;
  // 16 lower-case hex digits naming one state (path, size, modification time) of a media file.
  std::string cache_key(std::string_view path) const;

  // Runs to the end with both output streams collected in memory (drained at once, so a child
  // that writes much to either stream never stalls).
  Result<CapturedRun> capture(const std::filesystem::path& program,
                              std::vector<std::string> arguments) const;
  // Runs to the end with nothing read and takes the exit status.
  Result<platform::ExitStatus> wait(const std::filesystem::path& program,
                                    std::vector<std::string> arguments) const;
  // Starts with standard output piped (and standard error when asked) for the caller to read.
  Result<platform::Child> stream(const std::filesystem::path& program,
                                 std::vector<std::string> arguments, bool pipe_errors) const;

  platform::Files& files() const { return files_; }

 private:
  std::filesystem::path resource_folder_;
  std::filesystem::path data_folder_;
  platform::Files& files_;
  platform::ProcessLauncher& launcher_;
};

// The start of every FFmpeg command line, then `rest`.
std::vector<std::string> ffmpeg_arguments(std::vector<std::string> rest);
// The start of every ffprobe command line, then `rest`.
std::vector<std::string> ffprobe_arguments(std::vector<std::string> rest);

// A media path as FFmpeg must be given it: absolute, so that text such as "http:..." or
// "concat:..." names a local file and never a protocol, and "-x" is never read as an option.
std::string local_media_argument(std::string_view path);

// Drains one output stream of a child on a thread of its own; the bytes are taken once the
// stream has ended. Given no stream, it has nothing to take.
class OutputCollector {
 public:
  explicit OutputCollector(std::unique_ptr<platform::ChildOutput> stream);
  ~OutputCollector();
  OutputCollector(const OutputCollector&) = delete;
  OutputCollector& operator=(const OutputCollector&) = delete;

  // Waits for the stream's end; what was read before a read error is kept.
  std::string take();

 private:
  struct Shared {
    std::mutex mutex;
    std::string bytes;
  };
  std::shared_ptr<Shared> shared_;
  std::thread reader_;
};

}  // namespace quenda::media
