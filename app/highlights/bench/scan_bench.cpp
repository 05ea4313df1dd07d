// highlights_bench [clip]: the measure pass per 1280 × 720 frame, and the wall time of a scan of
// a 60-s 1080p60 H.264 clip beside FFmpeg decoding it alone with the same filter, both at idle
// priority. Without a clip, one is made from FFmpeg's test source in a temporary folder.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/highlights/measures.hpp"
#include "app/highlights/scan.hpp"
#include "common/bench_figures.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quenda;
using bench::Clock;
using bench::median;
using bench::seconds_since;

const fs::path ffmpeg = fs::path(QUENDA_RUNTIME_DIR) / "ffmpeg" / "ffmpeg";
const fs::path ffprobe = fs::path(QUENDA_RUNTIME_DIR) / "ffmpeg" / "ffprobe";

// Runs FFmpeg to its end; false covers a failed start, a failed wait and an unsuccessful exit
// alike.
bool run(std::vector<std::string> arguments, bool idle) {
  platform::ProgramStart start;
  start.program = ffmpeg;
  start.arguments = std::move(arguments);
  start.idle_priority = idle;
  auto child = platform::real_process_launcher().start(start);
  if (!child) return false;
  auto status = child->process->wait();
  return status && status->success();
}

// A frame with some HUD-like content: stripes, bright and grey areas, noise.
std::vector<std::uint8_t> busy_frame() {
  std::vector<std::uint8_t> bytes(1280 * 720 * 3);
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Unsigned arithmetic wraps modulo 2^32 and the seed is fixed, so each run measures the same
    // frame.
    state = state * 1664525 + 1013904223;
    // `i / 3 % 1280` is the pixel's column: byte 3843 belongs to pixel 1281, column 1. Columns 0
    // to 3 of each eight get the top two bits set, so their bytes are at least 192.
    bytes[i] = static_cast<std::uint8_t>((state >> 24) | ((i / 3 % 1280) % 8 < 4 ? 0xc0 : 0));
  }
  return bytes;
}

void bench_measures() {
  const auto bytes = busy_frame();
  const std::vector<std::uint8_t> dark(1280 * 720 * 3, 30);
  for (const auto* frame : {&dark, &bytes}) {
    std::vector<double> micros;
    for (int i = 0; i < 400; ++i) {
      const auto start = Clock::now();
      auto reading = highlights::measure_frame({*frame, 1280}, i / 5.0);
      micros.push_back(seconds_since(start) * 1e6);
      // The glyph figure is a mean of absolute differences and so not negative; testing it uses
      // the result, so that the call cannot be optimised away.
      if (reading.glyph < 0) std::puts("");
    }
    std::printf("measure pass, 1280x720 %s frame: median %.1f us (target < 1000 us)\n",
                frame == &dark ? "dark" : "busy", median(micros));
  }
}

void bench_scan(const fs::path& clip) {
  // Audio and subtitles are off and the raw frames go to /dev/null, which leaves decoding and
  // filtering as the main cost.
  const std::vector<std::string> bare = {
      "-nostdin",    "-y",       "-v",       "error", "-i",
      clip.string(), "-an",      "-sn",      "-vf",   "fps=5,scale=1280:720:flags=bilinear",
      "-f",          "rawvideo", "-pix_fmt", "rgb24", "/dev/null"};
  const highlights::ScanPrograms programs{ffmpeg, ffprobe, platform::real_process_launcher()};
  std::vector<double> scans, decodes;
  // Decode and scan alternate, so a slow spell of the machine can touch both, and the median of
  // three drops a single outlier.
  for (int round = 0; round < 3; ++round) {
    auto start = Clock::now();
    if (!run(bare, true)) std::printf("bare decode failed\n");
    decodes.push_back(seconds_since(start));
    start = Clock::now();
    auto events = highlights::scan_clip_highlights(programs, clip.string(), [](double) {});
    scans.push_back(seconds_since(start));
    if (!events) std::printf("scan failed: %s\n", events.error().text().c_str());
  }
  const double scan = median(scans), decode = median(decodes);
  // With a scan of 2.2 s and a decode of 2.0 s the difference prints as +10.0 %.
  std::printf(
      "60-s 1080p60 H.264 clip, median of 3: scan %.2f s, FFmpeg bare decode %.2f s "
      "(scan %+.1f %%, target within 10 %%)\n",
      scan, decode, (scan / decode - 1) * 100);
}

}  // namespace

int main(int argc, char** argv) {
  bench_measures();
  fs::path clip;
  std::string folder;
  if (argc > 1) {
    clip = argv[1];
  } else {
    folder = (fs::temp_directory_path() / "quenda-bench-XXXXXX").string();
    // mkdtemp replaces the X's in the string's own buffer, so `folder` holds the real name
    // afterwards.
    if (!::mkdtemp(folder.data())) return 1;
    clip = fs::path(folder) / "clip-1080p60.mp4";
    const auto start = Clock::now();
    if (!run({"-nostdin", "-v", "error", "-f", "lavfi", "-i",
              "testsrc2=size=1920x1080:rate=60:duration=60", "-c:v", "libx264", "-preset",
              "ultrafast", "-pix_fmt", "yuv420p", clip.string()},
             false)) {
      std::printf("could not make the clip\n");
      return 1;
    }
    std::printf("made the clip in %.1f s\n", seconds_since(start));
  }
  bench_scan(clip);
  // `folder` is empty when the clip came from the command line, so a caller's own file is not
  // deleted.
  if (!folder.empty()) fs::remove_all(folder);
  return 0;
}
