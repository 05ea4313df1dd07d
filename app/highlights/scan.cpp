/*
 * Turns a clip into a list of highlights with two child processes. ffprobe gives the picture size,
 * from which the width of a 720-row frame is worked out; ffmpeg then writes raw frames of exactly
 * that size to a pipe. Each frame is measured as it arrives and only its reading is kept, so one
 * frame buffer serves the whole clip. The detectors run once, over all readings, after the stream
 * has ended.
 */
#include "app/highlights/scan.hpp"

#include <charconv>
#include <cmath>
#include <span>

#include "app/highlights/detectors.hpp"
#include "app/settings/text.hpp"

namespace quenda::highlights {
namespace {

namespace fs = std::filesystem;

// Used both for the fps filter and for turning a frame's index into seconds, so the two cannot
// drift apart.
constexpr int frames_per_second = 5;
// At 5 frames a second this is one report for every 5 seconds of clip.
constexpr std::size_t progress_every = 25;

Error unreadable_clip() {
  return Error("Could not read the clip");
}

std::optional<double> decimal(std::string_view field) {
  field = records::trim_unicode_space(field);
  double value = 0;
  const auto [end, failed] = std::from_chars(field.data(), field.data() + field.size(), value);
  // The number must fill the whole field: "1280" passes, while "1280x" and "N/A" do not.
  if (field.empty() || failed != std::errc() || end != field.data() + field.size()) {
    return std::nullopt;
  }
  return value;
}

// Only an absolute path is handed to the FFmpeg programs: other text could name a protocol or
// an option.
bool is_local_clip_path(std::string_view path) {
  // Program arguments end at their first NUL, so a path holding one would reach FFmpeg cut short.
  return path.find('\0') == std::string_view::npos && fs::path(path).is_absolute();
}

Result<std::size_t> probe_frame_width(const ScanPrograms& programs, std::string_view clip) {
  platform::ProgramStart start;
  start.program = programs.ffprobe;
  // With "p=0" the section name is left out, so the line starts directly with the width, as in
  // "1280,720".
  start.arguments = {"-v",  "error",         "-select_streams",
                     "v:0", "-show_entries", "stream=width,height:stream_side_data=rotation",
                     "-of", "csv=p=0",       std::string(clip)};
  start.output = platform::StreamSetup::piped;
  auto child = programs.launcher.start(start);
  if (!child || !child->output) return unreadable_clip();
  // The output is read to its end before the wait, so the child cannot hang on a full pipe. Its
  // exit status is ignored; the text decides.
  auto output = child->output->read_to_end();
  (void)child->process->wait();
  if (!output) return unreadable_clip();
  return frame_width_from_probe(*output);
}

// Fills the whole buffer; false at the end of the stream or on a read error first.
bool read_frame(platform::ChildOutput& output, std::vector<std::uint8_t>& frame) {
  std::size_t filled = 0;
  // One read from a pipe may return only part of a frame. If the stream ends partway through one,
  // that partial frame is dropped.
  while (filled < frame.size()) {
    auto got = output.read_some(
        std::span<char>(reinterpret_cast<char*>(frame.data()) + filled, frame.size() - filled));
    if (!got || *got == 0) return false;
    filled += *got;
  }
  return true;
}

}  // namespace

Result<std::size_t> frame_width_from_probe(std::string_view output) {
  std::string_view line = output.substr(0, output.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::size_t comma = line.find(',');
  if (comma == std::string_view::npos) return unreadable_clip();
  const std::string_view rest = line.substr(comma + 1);
  const auto width = decimal(line.substr(0, comma));
  const auto height = decimal(rest.substr(0, rest.find(',')));
  if (!width || !height) return unreadable_clip();
  // Rounding half the width and doubling it gives an even number: 1920 × 1080 becomes 1280, and
  // 1366 × 768 gives 1280.6, halved to 640.3, rounded to 640 and doubled to 1280.
  const double frame_width = 2 * std::round(*width * 720 / *height * 0.5);
  // A height of zero ends up here as infinity or NaN and is refused before the conversion to an
  // integer, which would be undefined for such values.
  if (!std::isfinite(frame_width) || frame_width < 64 || frame_width > max_frame_width) {
    return unreadable_clip();
  }
  return static_cast<std::size_t>(frame_width);
}

Result<std::vector<records::Event>> scan_clip_highlights(
    const ScanPrograms& programs, std::string_view clip_path,
    const std::function<void(double t)>& progress) {
  if (!is_local_clip_path(clip_path)) return unreadable_clip();
  auto width = probe_frame_width(programs, clip_path);
  if (!width) return width.take_error();

  platform::ProgramStart start;
  start.program = programs.ffmpeg;
  start.arguments = {"-nostdin",
                     "-v",
                     "error",
                     "-i",
                     std::string(clip_path),
                     "-an",
                     "-sn",
                     "-vf",
                     "fps=" + std::to_string(frames_per_second) +
                         ",scale=" + std::to_string(*width) + ":" + std::to_string(frame_rows) +
                         ":flags=bilinear",
                     "-f",
                     "rawvideo",
                     "-pix_fmt",
                     "rgb24",
                     "-"};
  start.output = platform::StreamSetup::piped;
  start.idle_priority = true;
  start.wide_output_pipe = true;
  auto child = programs.launcher.start(start);
  if (!child) return child.take_error();
  if (!child->output) return Error("no ffmpeg output");

  // Raw video has no frame headers, so this size must match the scale filter and rgb24 exactly, or
  // later frames would start at the wrong byte. At width 1280 it is 2,764,800 bytes.
  std::vector<std::uint8_t> frame(*width * frame_rows * 3);
  std::vector<FrameReading> readings;
  while (read_frame(*child->output, frame)) {
    const std::size_t k = readings.size();
    const double t = static_cast<double>(k) / frames_per_second;
    readings.push_back(measure_frame(Frame{frame, *width}, t));
    // The 25th frame has k = 24 and reports 4.8 s, the 50th reports 9.8 s.
    if ((k + 1) % progress_every == 0) progress(t);
  }
  // Closing the read end first lets an ffmpeg that is still writing after a read error fail and
  // exit, instead of blocking the wait forever.
  child->output.reset();
  (void)child->process->wait();
  // The exit status is not looked at: frames decoded before a failure still give highlights, and
  // only a clip without a single whole frame is an error.
  if (readings.empty()) return Error("Could not decode the clip");
  return find_highlights(readings);
}

}  // namespace quenda::highlights
