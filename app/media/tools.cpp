/*
 * Runs FFmpeg-style child programs and derives the paths, arguments and cache keys they need. The
 * three ways of running a child build the same kind of start record and differ in which streams
 * are piped and who waits for the end. A captured run reads standard output on the calling thread
 * while an OutputCollector drains standard error on another, and the two meet again once the child
 * has ended.
 */
#include "app/media/tools.hpp"

#include <array>
#include <chrono>

#include "app/media/siphash.hpp"
#include "common/text_case.hpp"

namespace quenda::media {

namespace fs = std::filesystem;

namespace {

void append_little_endian(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    // Shifting a 64-bit value by 64 or more is undefined, so bytes past the eighth are written as
    // plain zeros. The value 0x0102 in 4 bytes becomes 02 01 00 00.
    out.push_back(static_cast<char>(i < 8 ? (value >> (8 * i)) & 0xff : 0));
  }
}

// Whole milliseconds since 1970; 0 for earlier times.
std::uint64_t unix_milliseconds(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto since_epoch = duration_cast<nanoseconds>(time.time_since_epoch()).count();
  // The sign is tested before the cast, which would turn a negative count into a huge one.
  // Division drops the fraction: 1,999,999 ns gives 1.
  return since_epoch < 0 ? 0 : static_cast<std::uint64_t>(since_epoch / 1'000'000);
}

platform::ProgramStart program_start(const fs::path& program, std::vector<std::string> arguments) {
  platform::ProgramStart start;
  start.program = program;
  start.arguments = std::move(arguments);
  return start;
}

std::string hex16(std::uint64_t value) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(16, '0');
  // Fills from the last digit backwards, so leading zeros stay in place: 0x2a gives fourteen zeros
  // and then "2a".
  for (int i = 15; i >= 0; --i, value >>= 4)
    out[static_cast<std::size_t>(i)] = digits[value & 0xf];
  return out;
}

}  // namespace

MediaTools::MediaTools(fs::path resource_folder, fs::path data_folder, platform::Files& files,
                       platform::ProcessLauncher& launcher)
    : resource_folder_(std::move(resource_folder)),
      data_folder_(std::move(data_folder)),
      files_(files),
      launcher_(launcher) {}

fs::path MediaTools::ffmpeg_path() const {
  return resource_folder_ / "ffmpeg" / "ffmpeg";
}

fs::path MediaTools::ffprobe_path() const {
  return resource_folder_ / "ffmpeg" / "ffprobe";
}

fs::path MediaTools::cache_dir() const {
  fs::path folder = data_folder_ / "cache";
  (void)files_.create_folders(folder);
  return folder;
}

std::string MediaTools::cache_key(std::string_view path) const {
  std::uint64_t size = 0;
  std::uint64_t milliseconds = 0;
  // A file whose details cannot be read still gets a key, with size and time left at 0.
  if (auto info = files_.info(fs::path(path))) {
    size = info->size_bytes;
    milliseconds = unix_milliseconds(info->modified);
  }
  std::string bytes = lower_case(path);
  // The byte 0xff never occurs in UTF-8, so it marks where such a path ends and the numbers begin.
  bytes.push_back(static_cast<char>(0xff));
  append_little_endian(bytes, size, 8);
  // The field is 16 bytes wide with the upper eight zero. Changing a width or the order here
  // changes the key of an unchanged file.
  append_little_endian(bytes, milliseconds, 16);
  return hex16(siphash13_zero_key(bytes));
}

// Only a failed start or a failed wait is returned as an error; how the child itself ended is in
// the run's status.
Result<CapturedRun> MediaTools::capture(const fs::path& program,
                                        std::vector<std::string> arguments) const {
  platform::ProgramStart start = program_start(program, std::move(arguments));
  start.output = platform::StreamSetup::piped;
  start.errors = platform::StreamSetup::piped;
  auto child = launcher_.start(start);
  if (!child) return child.take_error();
  // Must begin before standard output is read: a child blocked on a full error pipe would never
  // close its output, and both sides would wait forever.
  OutputCollector errors(std::move(child->errors));
  auto output = child->output->read_to_end();
  auto status = child->process->wait();
  CapturedRun run;
  // Joins the collector's thread, so the error text is complete before the run is returned.
  run.errors = errors.take();
  if (!status) return status.take_error();
  run.status = *status;
  // A read error keeps what was read, as a collector does.
  if (output) run.output = std::move(*output);
  return run;
}

Result<platform::ExitStatus> MediaTools::wait(const fs::path& program,
                                              std::vector<std::string> arguments) const {
  auto child = launcher_.start(program_start(program, std::move(arguments)));
  if (!child) return child.take_error();
  return child->process->wait();
}

// Returns without waiting. A caller that pipes both streams must drain both, or the child can
// stall on the one left unread.
Result<platform::Child> MediaTools::stream(const fs::path& program,
                                           std::vector<std::string> arguments,
                                           bool pipe_errors) const {
  platform::ProgramStart start = program_start(program, std::move(arguments));
  start.output = platform::StreamSetup::piped;
  if (pipe_errors) start.errors = platform::StreamSetup::piped;
  return launcher_.start(start);
}

std::vector<std::string> ffmpeg_arguments(std::vector<std::string> rest) {
  // With -nostdin, ffmpeg does not take commands from the standard input it was started with.
  std::vector<std::string> arguments = {"-nostdin", "-hide_banner", "-loglevel", "error"};
  arguments.insert(arguments.end(), std::make_move_iterator(rest.begin()),
                   std::make_move_iterator(rest.end()));
  return arguments;
}

std::vector<std::string> ffprobe_arguments(std::vector<std::string> rest) {
  std::vector<std::string> arguments = {"-v", "error"};
  arguments.insert(arguments.end(), std::make_move_iterator(rest.begin()),
                   std::make_move_iterator(rest.end()));
  return arguments;
}

std::string local_media_argument(std::string_view path) {
  std::error_code failed;
  // The error_code form reports failure without throwing, and the file need not exist. In /tmp,
  // "-x.wav" becomes "/tmp/-x.wav".
  fs::path absolute = fs::absolute(fs::path(path), failed);
  // Without a working folder a relative path still starts with a folder part.
  if (failed) return (fs::path(".") / fs::path(path)).string();
  return absolute.string();
}

OutputCollector::OutputCollector(std::unique_ptr<platform::ChildOutput> stream)
    : shared_(std::make_shared<Shared>()) {
  // No thread is started here, so a later take() returns an empty string at once.
  if (!stream) return;
  reader_ = std::thread([shared = shared_, stream = std::move(stream)] {
    std::string bytes;
    std::array<char, 1 << 14> buffer;
    for (;;) {
      auto got = stream->read_some(buffer);
      // A read error and the end of the stream both stop the loop, keeping the bytes gathered so
      // far.
      if (!got || *got == 0) break;
      bytes.append(buffer.data(), *got);
    }
    // The bytes are handed over once, after the last read, so the lock is never held during a
    // blocking read.
    std::lock_guard lock(shared->mutex);
    shared->bytes = std::move(bytes);
  });
}

OutputCollector::~OutputCollector() {
  // Destroying a joinable thread would end the program, so this blocks until the stream ends.
  if (reader_.joinable()) reader_.join();
}

// Meant to be called once, since the bytes are moved out.
std::string OutputCollector::take() {
  if (reader_.joinable()) reader_.join();
  std::lock_guard lock(shared_->mutex);
  return std::move(shared_->bytes);
}

}  // namespace quenda::media
