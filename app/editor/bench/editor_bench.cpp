// editor_bench: the editor's costs beside the same FFmpeg commands run directly, in one run.
//   1. a fast cut of a 60-s 1080p60 clip through export_clip, with the probe and keyframes
//      cached as once the editor has the clip open (target: under 50 ms more than FFmpeg);
//   2. uncached editor peaks of a 10-minute track (target: within 10 % of FFmpeg's decode);
//   3. a cached peaks call (target: under 20 ms).
// Medians of alternating runs, so that the machine's load falls on both sides alike.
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
#include "platform/tests/temporary_folder.hpp"

namespace {

using namespace quenda;
namespace fs = std::filesystem;
using bench::Clock;
using bench::median;

const fs::path runtime_dir = QUENDA_RUNTIME_DIR;
const fs::path ffmpeg = runtime_dir / "ffmpeg" / "ffmpeg";

// Runs FFmpeg with its output piped and read to the end, as the editor's jobs do.
bool run_ffmpeg(std::vector<std::string> arguments) {
  platform::ProgramStart start;
  start.program = ffmpeg;
  start.arguments = std::move(arguments);
  start.output = platform::StreamSetup::piped;
  auto child = platform::real_process_launcher().start(start);
  if (!child) return false;
  (void)child->output->read_to_end();
  auto status = child->process->wait();
  return status && status->success();
}

double milliseconds(const std::function<void()>& work) {
  const auto begin = Clock::now();
  work();
  return std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
}

std::vector<std::string> with_start(std::vector<std::string> rest) {
  std::vector<std::string> arguments = {"-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
  arguments.insert(arguments.end(), rest.begin(), rest.end());
  return arguments;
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
  (void)probes.probe_clip(clip.string());
  (void)editor::read_keyframes(editor, clip.string());

  editor::ExportHost host{[&] { return (folder / "Videos").string(); }, nullptr, nullptr, nullptr};
  editor::ExportRequest request;
  request.input = clip.string();
  request.start = 10.5;
  request.end = 40;
  request.layout = "separate";
  request.tracks = {{0, true, 0, "Game"}};
  const fs::path direct_output = folder / "direct.mp4";
  const std::vector<std::string> direct_cut = with_start({"-ss",
                                                          "10.000",
                                                          "-i",
                                                          clip.string(),
                                                          "-t",
                                                          "30.000",
                                                          "-map",
                                                          "0:v:0",
                                                          "-map",
                                                          "0:a:0",
                                                          "-c:v",
                                                          "copy",
                                                          "-c:a",
                                                          "copy",
                                                          "-metadata:s:a:0",
                                                          "title=Game",
                                                          "-avoid_negative_ts",
                                                          "make_zero",
                                                          "-movflags",
                                                          "+faststart",
                                                          "-progress",
                                                          "pipe:1",
                                                          "-nostats",
                                                          direct_output.string()});
  std::vector<double> cut_ms, direct_cut_ms;
  for (int i = 0; i < 7; ++i) {
    cut_ms.push_back(milliseconds([&] {
      if (!editor::export_clip(editor, host, request)) std::fprintf(stderr, "export failed\n");
    }));
    direct_cut_ms.push_back(milliseconds([&] { run_ffmpeg(direct_cut); }));
  }

  // The clip index's part of the cut: its record, saved whole and synced to disk.
  std::vector<double> record_ms;
  for (int i = 0; i < 7; ++i) {
    record_ms.push_back(milliseconds(
        [&] { index.record_cut(clip.string(), direct_output.string(), {"Game"}, 10, 40); }));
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

  const double cut = median(cut_ms), direct = median(direct_cut_ms);
  const double peaks = median(peaks_ms), direct_peaks = median(direct_peaks_ms);
  std::printf("fast cut, 30 s of 1080p60 (median of 7):\n");
  std::printf("  export_clip       %8.1f ms\n  ffmpeg directly   %8.1f ms\n", cut, direct);
  std::printf("  overhead          %8.1f ms   (target < 50 ms)\n", cut - direct);
  std::printf("  of which the clip index record (saved and synced) %.1f ms\n", median(record_ms));
  std::printf("peaks of a 10-minute track, uncached (median of 3):\n");
  std::printf("  compute_peaks     %8.1f ms\n  ffmpeg decode     %8.1f ms\n", peaks, direct_peaks);
  std::printf("  overhead          %8.1f %%    (target < 10 %%)\n",
              100.0 * (peaks - direct_peaks) / direct_peaks);
  std::printf("peaks, cached (median of 21):\n  compute_peaks     %8.2f ms   (target < 20 ms)\n",
              median(cached_ms));
  return 0;
}
