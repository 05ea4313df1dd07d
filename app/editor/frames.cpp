/*
 * Pulls still pictures and keyframe times out of a clip with ffmpeg and ffprobe and keeps them in
 * the editor's cache. Thumbnails and filmstrips both go through grab_frame_jpeg, which holds a
 * lock named after the destination, returns early when the picture exists, and otherwise renames a
 * completed work file into place. Keyframe times follow the same order of lock, look, then make,
 * around a JSON file of numbers. The cache names begin with the clip's cache key.
 */
#include "app/editor/frames.hpp"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <thread>

#include "common/json/utf8.hpp"
#include "common/json/write.hpp"

namespace quenda::editor {

namespace fs = std::filesystem;

namespace {

// The probe's duration when it is a number; 0 otherwise.
double duration_of(Editor& editor, std::string_view clip) {
  auto probe = editor.probes.probe_clip(clip);
  if (!probe) return 0;
  const json::Value* duration = probe->find("duration");
  return duration && duration->is_number() ? duration->as_number().to_double() : 0;
}

struct FrameJob {
  fs::path destination;
  double seconds;
};

std::string_view trim(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && space(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && space(text.back()))
    text.remove_suffix(1);
  return text;
}

// The whole trimmed text must be a number, since from_chars skips no leading blanks and stops at
// the first stray character: " 12.5 " gives 12.5, while "12.5x" and "N/A" give nothing.
std::optional<double> read_time(std::string_view text) {
  text = trim(text);
  double value = 0;
  auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (failed != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

bool grab_frame_jpeg(Editor& editor, std::string_view input, double seconds, std::uint32_t width,
                     const fs::path& destination) {
  // Locked before the look, so a second caller for the same picture waits and then finds it made.
  auto held = editor.locks.hold(destination.native());
  if (editor.tools.files().exists(destination)) return true;
  const fs::path work = work_file_for(destination);
  // With -ss ahead of -i, ffmpeg seeks in the input instead of decoding up to the time. The -2
  // keeps the aspect ratio with an even height.
  auto status = editor.tools.wait(
      editor.tools.ffmpeg_path(),
      media::ffmpeg_arguments({"-ss", seconds_text(seconds), "-i",
                               media::local_media_argument(input), "-frames:v", "1", "-vf",
                               "scale=" + std::to_string(width) + ":-2:flags=lanczos", "-q:v", "4",
                               "-y", work.native()}));
  if (!status || !status->success()) return false;
  return editor.tools.files().rename(work, destination, platform::AtTarget::replace).ok();
}

std::optional<fs::path> make_thumbnail(Editor& editor, std::string_view clip) {
  // A 10 s clip is grabbed at 2 s and a 60 s clip at 5 s, not 12. An unknown duration counts as 0
  // and gives the first frame.
  const double seconds = std::min(0.2 * duration_of(editor, clip), 5.0);
  const fs::path destination = editor.cache_file(editor.tools.cache_key(clip) + ".jpg");
  if (!grab_frame_jpeg(editor, clip, seconds, 320, destination)) return std::nullopt;
  return destination;
}

std::vector<fs::path> make_filmstrip(Editor& editor, std::string_view clip, std::uint64_t count) {
  if (count == 0) return {};
  const double duration = duration_of(editor, clip);
  const std::string key = editor.tools.cache_key(clip);
  std::vector<FrameJob> jobs;
  for (std::uint64_t i = 0; i < count; ++i) {
    // The added half aims at the middle of the slice: 4 frames of a 20 s clip fall at 2.5, 7.5,
    // 12.5 and 17.5 s, so the last stays short of the end.
    jobs.push_back({editor.cache_file(key + "_strip_" + std::to_string(i) + ".jpg"),
                    duration * (static_cast<double>(i) + 0.5) / static_cast<double>(count)});
  }
  std::mutex queue_mutex;
  // The workers empty this copy from the back; `jobs` stays whole to give the paths in index
  // order.
  std::vector<FrameJob> queue = jobs;
  auto frame_worker = [&, path = std::string(clip)] {
    for (;;) {
      FrameJob job;
      {
        // Held just while a job is taken, so the ffmpeg runs themselves go side by side.
        std::lock_guard lock(queue_mutex);
        if (queue.empty()) return;
        job = std::move(queue.back());
        queue.pop_back();
      }
      (void)grab_frame_jpeg(editor, path, job.seconds, 240, job.destination);
    }
  };
  {
    // Leaving this scope joins the threads. The workers refer to the queue and its mutex, and the
    // grabs must be over before the paths are returned.
    std::vector<std::jthread> workers;
    for (int i = 0; i < 3; ++i)
      workers.emplace_back(frame_worker);
  }
  std::vector<fs::path> paths;
  for (const FrameJob& job : jobs)
    paths.push_back(job.destination);
  return paths;
}

std::vector<double> keyframes_from_packets(std::string_view lines) {
  const std::string text = json::sanitize_utf8(lines);
  std::vector<double> times;
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto comma = line.find(',');
    if (comma == std::string_view::npos) continue;
    const auto time = read_time(line.substr(0, comma));
    if (!time) continue;
    std::string_view flags = line.substr(comma + 1);
    flags = flags.substr(0, flags.find(','));
    if (flags.find('K') != std::string_view::npos) times.push_back(*time);
  }
  // Packets come in decoding order, which need not be the order of their presentation times; the
  // subtraction below needs the earliest in front.
  std::sort(times.begin(), times.end());
  if (!times.empty()) {
    // Times of 1.5, 3.5 and 5.5 become 0, 2 and 4.
    const double first = times.front();
    for (double& time : times)
      time -= first;
  }
  return times;
}

std::vector<double> read_keyframes(Editor& editor, std::string_view clip) {
  const fs::path cache = editor.cache_file(editor.tools.cache_key(clip) + "_kf.json");
  auto held = editor.locks.hold(cache.native());
  if (auto cached = read_cached_numbers(editor, cache)) return *cached;
  auto run = editor.tools.capture(
      editor.tools.ffprobe_path(),
      media::ffprobe_arguments({"-select_streams", "v:0", "-show_entries", "packet=pts_time,flags",
                                "-of", "csv=p=0", media::local_media_argument(clip)}));
  // Returns ahead of the cache write, so a later call tries again.
  if (!run) return {};
  std::vector<double> times = keyframes_from_packets(run->output);
  std::string text = "[";
  for (std::size_t i = 0; i < times.size(); ++i) {
    if (i > 0) text += ',';
    json::write_f64(text, times[i]);
  }
  text += ']';
  (void)editor.tools.files().replace_atomically(cache, text);
  return times;
}

}  // namespace quenda::editor
