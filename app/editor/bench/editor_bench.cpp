// editor_bench: the editor's costs beside the same FFmpeg commands run directly, in one run.
//   1. a fast cut of 30 s of a 60-s 1080p60 clip through export_clip, with the probe and
//      keyframes cached as once the editor has the clip open, beside `ffmpeg -ss -to -c copy
//      -movflags +faststart` of the same range and `cp` of the whole file: wall time (target:
//      under 50 ms more than FFmpeg) and CPU seconds (target: within 1.2x FFmpeg's);
//   2. a precise cut of 10 s on a machine whose capabilities list no hardware encoder, beside
//      FFmpeg's re-encode at the same settings (target: CPU within 1.1x), and the same cut while
//      the capabilities are unknown, which tries NVENC first;
//   3. uncached editor peaks of a 10-minute track (target: within 10 % of FFmpeg's decode);
//   4. a cached peaks call (target: under 20 ms).
// Medians of alternating runs, so that the machine's load falls on all sides alike. CPU seconds
// are the children's and the bench's own, user and system.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/editor/export.hpp"
#include "app/editor/frames.hpp"
#include "app/editor/peaks.hpp"
#include "common/bench_figures.hpp"
#include "common/json/parse.hpp"
#include "platform/tests/temporary_folder.hpp"

namespace {

using namespace quenda;
namespace fs = std::filesystem;
using bench::Clock;
using bench::median;

const fs::path runtime_dir = QUENDA_RUNTIME_DIR;
const fs::path ffmpeg = runtime_dir / "ffmpeg" / "ffmpeg";

// Runs the program with its output piped and read to the end, as the editor's jobs do.
bool run_program(const fs::path& program, std::vector<std::string> arguments) {
  platform::ProgramStart start;
  start.program = program;
  start.arguments = std::move(arguments);
  start.output = platform::StreamSetup::piped;
  auto child = platform::real_process_launcher().start(start);
  if (!child) return false;
  (void)child->output->read_to_end();
  auto status = child->process->wait();
  return status && status->success();
}

bool run_ffmpeg(std::vector<std::string> arguments) {
  return run_program(ffmpeg, std::move(arguments));
}

double milliseconds(const std::function<void()>& work) {
  const auto begin = Clock::now();
  work();
  return std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
}

double seconds_of(const timeval& time) {
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

// User and system seconds of this process and of its children that have been waited for.
double cpu_seconds() {
  rusage self{};
  rusage children{};
  ::getrusage(RUSAGE_SELF, &self);
  ::getrusage(RUSAGE_CHILDREN, &children);
  return seconds_of(self.ru_utime) + seconds_of(self.ru_stime) + seconds_of(children.ru_utime) +
         seconds_of(children.ru_stime);
}

// Wall milliseconds and CPU seconds of each run of one piece of work.
struct Samples {
  std::vector<double> wall_ms;
  std::vector<double> cpu_s;

  void take(const std::function<void()>& work) {
    const double cpu = cpu_seconds();
    wall_ms.push_back(milliseconds(work));
    cpu_s.push_back(cpu_seconds() - cpu);
  }
  void print(const char* name, const Samples* peer) const {
    std::printf("  %-34s %8.1f ms wall %7.3f s CPU", name, median(wall_ms), median(cpu_s));
    if (peer) std::printf("   (%.2fx its CPU)", median(cpu_s) / median(peer->cpu_s));
    std::printf("\n");
  }
};

std::vector<std::string> with_start(std::vector<std::string> rest) {
  std::vector<std::string> arguments = {"-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
  arguments.insert(arguments.end(), rest.begin(), rest.end());
  return arguments;
}

// The video bit rate a precise cut of the clip encodes at.
std::string precise_bitrate(const media::ClipProbe& probe) {
  const json::Value* video = probe.find("video");
  const json::Value* bitrate = video ? video->find("bitrate") : nullptr;
  if (!bitrate || !bitrate->is_unsigned()) return "20000000";
  return std::to_string(std::clamp<std::uint64_t>(bitrate->as_unsigned(), 2'000'000, 150'000'000));
}

}  // namespace

int main() {
  platform::testing::TemporaryFolder folder;
  const fs::path clip = folder / "Videos" / "Replay.mp4";
  const fs::path track = folder / "Videos" / "Track.mkv";
  fs::create_directories(clip.parent_path());
  std::printf("making a 60-s 1080p60 clip and a 10-minute track...\n");
  if (!run_ffmpeg(
          with_start({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=60:duration=60", "-f",
                      "lavfi", "-i", "sine=frequency=440:duration=60", "-c:v", "libx264", "-preset",
                      "ultrafast", "-g", "60", "-c:a", "aac", clip.string()})) ||
      !run_ffmpeg(with_start({"-f", "lavfi", "-i", "sine=frequency=440:duration=600", "-c:a", "aac",
                              track.string()}))) {
    std::fprintf(stderr, "editor_bench: FFmpeg could not make the media\n");
    return 1;
  }

  media::MediaTools tools(runtime_dir, folder / "data", platform::real_files(),
                          platform::real_process_launcher());
  media::ProbeCache probes(tools);
  library::ClipIndex index(platform::real_files(), folder / "data" / "clips.json");
  editor::Editor editor(tools, probes, index, 1);
  const auto probe = probes.probe_clip(clip.string());
  (void)editor::read_keyframes(editor, clip.string());
  if (!probe) {
    std::fprintf(stderr, "editor_bench: the clip could not be probed\n");
    return 1;
  }

  editor::ExportHost host{[&] { return (folder / "Videos").string(); }, nullptr, nullptr, nullptr};
  editor::ExportRequest request;
  request.input = clip.string();
  request.start = 10.5;
  request.end = 40;
  request.layout = "separate";
  request.tracks = {{0, true, 0, "Game"}};
  // Each output is removed after its run, so that every run writes a new file, as a user's does.
  auto export_once = [&](const editor::ExportRequest& cut) {
    auto output = editor::export_clip(editor, host, cut);
    if (!output) std::fprintf(stderr, "export failed\n");
    return output ? fs::path(*output) : fs::path();
  };
  const fs::path direct_output = folder / "direct.mp4";
  // The range the fast cut copies: from the keyframe at or before 10.5 s.
  const std::vector<std::string> direct_cut =
      with_start({"-ss", "10.000", "-to", "40.000", "-i", clip.string(), "-c", "copy", "-movflags",
                  "+faststart", direct_output.string()});
  const fs::path copy_output = folder / "copy.mp4";
  Samples cut, direct, copied;
  for (int i = 0; i < 7; ++i) {
    fs::path output;
    cut.take([&] { output = export_once(request); });
    fs::remove(output);
    direct.take([&] { run_ffmpeg(direct_cut); });
    fs::remove(direct_output);
    copied.take([&] { run_program("/bin/cp", {clip.string(), copy_output.string()}); });
    fs::remove(copy_output);
  }

  // The clip index's part of the cut: its record, saved whole and synced to disk.
  std::vector<double> record_ms;
  for (int i = 0; i < 7; ++i) {
    record_ms.push_back(milliseconds(
        [&] { index.record_cut(clip.string(), direct_output.string(), {"Game"}, 10, 40); }));
  }

  editor::ExportRequest precise = request;
  precise.precise = true;
  precise.end = 20.5;
  const std::vector<std::string> direct_encode = with_start({"-ss",
                                                             "10.500",
                                                             "-to",
                                                             "20.500",
                                                             "-i",
                                                             clip.string(),
                                                             "-map",
                                                             "0:v:0",
                                                             "-map",
                                                             "0:a:0",
                                                             "-c:v",
                                                             "libx264",
                                                             "-b:v",
                                                             precise_bitrate(*probe),
                                                             "-pix_fmt",
                                                             "yuv420p",
                                                             "-preset",
                                                             "veryfast",
                                                             "-c:a",
                                                             "copy",
                                                             "-movflags",
                                                             "+faststart",
                                                             direct_output.string()});
  const json::Value no_hardware = *json::parse(R"({"codecs":["h264"],"vendor":""})");
  Samples encoded, direct_encoded, unknown_encoded;
  for (int i = 0; i < 3; ++i) {
    fs::path output;
    editor.caps = [&] { return no_hardware; };
    encoded.take([&] { output = export_once(precise); });
    fs::remove(output);
    direct_encoded.take([&] { run_ffmpeg(direct_encode); });
    fs::remove(direct_output);
    editor.caps = [] { return json::Value(); };
    unknown_encoded.take([&] { output = export_once(precise); });
    fs::remove(output);
  }

  std::vector<double> peaks_ms, direct_peaks_ms;
  for (std::uint64_t i = 0; i < 3; ++i) {
    peaks_ms.push_back(milliseconds([&] {
      // A bucket count of its own each time, so that nothing is cached.
      (void)editor::compute_peaks(editor, track.string(), 0, 1200 + i);
    }));
    direct_peaks_ms.push_back(milliseconds([&] {
      run_ffmpeg({"-nostdin", "-hide_banner", "-loglevel", "error", "-i", track.string(), "-map",
                  "0:a:0", "-ac", "1", "-ar", "8000", "-f", "s16le", "-"});
    }));
  }
  std::vector<double> cached_ms;
  for (int i = 0; i < 21; ++i) {
    cached_ms.push_back(
        milliseconds([&] { (void)editor::compute_peaks(editor, track.string(), 0, 1200); }));
  }

  std::printf("fast cut, 30 s of 1080p60 (median of 7):\n");
  cut.print("export_clip", &direct);
  direct.print("ffmpeg -ss -to -c copy +faststart", nullptr);
  copied.print("cp of the whole file", nullptr);
  std::printf("  overhead %.1f ms wall (target < 50 ms), CPU target < 1.2x\n",
              median(cut.wall_ms) - median(direct.wall_ms));
  std::printf("  of which the clip index record (saved and synced) %.1f ms\n", median(record_ms));
  std::printf("precise cut, 10 s of 1080p60 in libx264 veryfast (median of 3):\n");
  encoded.print("export_clip, no hardware encoder", &direct_encoded);
  direct_encoded.print("ffmpeg re-encode, same settings", nullptr);
  unknown_encoded.print("export_clip, capabilities unknown", &direct_encoded);
  std::printf("  CPU target < 1.1x\n");
  const double peaks = median(peaks_ms), direct_peaks = median(direct_peaks_ms);
  std::printf("peaks of a 10-minute track, uncached (median of 3):\n");
  std::printf("  compute_peaks     %8.1f ms\n  ffmpeg decode     %8.1f ms\n", peaks, direct_peaks);
  std::printf("  overhead          %8.1f %%    (target < 10 %%)\n",
              100.0 * (peaks - direct_peaks) / direct_peaks);
  std::printf("peaks, cached (median of 21):\n  compute_peaks     %8.2f ms   (target < 20 ms)\n",
              median(cached_ms));
  return 0;
}
