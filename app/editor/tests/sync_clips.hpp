#pragma once

// Flash-and-beep clips made by FFmpeg, and what a cut of one holds: its first picture against
// the source's frames, where its streams start, how long it is and which flashes and beeps it
// kept.
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "app/editor/tests/editor_fixture.hpp"

namespace quenda::editor::testing {

// 10 s at 30 frames per second, 320x180, keyframes every 2.5 s, B-frames; the lower half of the
// picture flashes white and a 1 kHz beep sounds for 0.09 s from every second + 0.5. MKV carries
// Opus (as the engine writes it), MP4 AAC; both carry the tracks "System" and "Microphone".
constexpr double sync_fps = 30;

inline void make_sync_clip(const fs::path& path) {
  const std::string beep =
      "aevalsrc='0.5*sin(2*PI*1000*t)*between(mod(t,1),0.5,0.59)':s=48000:d=10";
  std::vector<std::string> a = lavfi(
      "testsrc2=size=320x180:rate=30:duration=10,drawbox=x=0:y=90:w=320:h=90:color=white:t=fill:"
      "enable='between(mod(t,1),0.5,0.59)'");
  auto add = [&a](std::vector<std::string> more) { a.insert(a.end(), more.begin(), more.end()); };
  add(lavfi(beep));
  add(lavfi(beep));
  add({"-map", "0:v", "-map", "1:a", "-map", "2:a"});
  const char* titles[] = {"System", "Microphone"};
  for (int track = 0; track < 2; ++track) {
    const std::string stream = "-metadata:s:a:" + std::to_string(track);
    add({stream, std::string("title=") + titles[track], stream,
         std::string("handler_name=") + titles[track]});
  }
  add({"-c:v", "libx264", "-preset", "ultrafast", "-bf", "2", "-g", "75", "-keyint_min", "75",
       "-sc_threshold", "0", "-c:a", path.extension() == ".mkv" ? "libopus" : "aac",
       path.string()});
  ffmpeg(a);
}

// The sync clip with this extension ("mkv" or "mp4"), made once per test program.
inline fs::path sync_clip(const std::string& extension) {
  static platform::testing::TemporaryFolder folder;
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  const fs::path path = folder / ("sync." + extension);
  if (!fs::exists(path)) make_sync_clip(path);
  return path;
}

// The luma of one picture, full size.
using Picture = std::string;

// The picture of frame `index` of the clip (counted from its first frame).
inline Picture frame_of(const fs::path& clip, int index) {
  return media::testing::run_program(
      real_ffmpeg, {"-nostdin", "-v", "error", "-i", clip.string(), "-map", "0:v:0", "-vf",
                    "select=eq(n\\," + std::to_string(index) + "),format=gray", "-frames:v", "1",
                    "-f", "rawvideo", "-"});
}

// Peak signal-to-noise ratio of two pictures in dB; infinite for equal ones, 0 when they
// differ in size.
inline double psnr(const Picture& a, const Picture& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double squares = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double d = static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]);
    squares += d * d;
  }
  if (squares == 0) return std::numeric_limits<double>::infinity();
  return 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / squares);
}

struct CutFacts {
  double video_start = 0;
  double audio_start = 0;
  double duration = 0;
  std::vector<double> flashes;  // onset times in the cut
  std::vector<double> beeps;    // onset times in the cut, first audio track (5 ms steps)
};

// Onsets of the runs of `on` values, as times from `start` in steps of `step`.
inline std::vector<double> onsets(const std::vector<bool>& on, double start, double step) {
  std::vector<double> times;
  for (std::size_t i = 0; i < on.size(); ++i) {
    if (on[i] && (i == 0 || !on[i - 1])) times.push_back(start + static_cast<double>(i) * step);
  }
  return times;
}

inline CutFacts measure_cut(const fs::path& cut) {
  CutFacts facts;
  std::stringstream lines(media::testing::run_program(
      real_ffprobe, {"-v", "error", "-show_entries", "stream=codec_type,start_time", "-of",
                     "csv=p=0", cut.string()}));
  bool audio_seen = false;
  for (std::string line; std::getline(lines, line);) {
    const auto comma = line.find(',');
    if (comma == std::string::npos) continue;
    const double start = std::stod(line.substr(comma + 1));
    if (line.starts_with("video")) facts.video_start = start;
    if (line.starts_with("audio") && !audio_seen) facts.audio_start = start;
    audio_seen = audio_seen || line.starts_with("audio");
  }
  facts.duration = std::stod(media::testing::run_program(
      real_ffprobe,
      {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", cut.string()}));
  // The lower half of each picture, averaged down to 8 values.
  const std::string halves = media::testing::run_program(
      real_ffmpeg,
      {"-nostdin", "-v", "error", "-i", cut.string(), "-map", "0:v:0", "-fps_mode", "passthrough",
       "-vf", "crop=320:90:0:90,scale=4:2,format=gray", "-f", "rawvideo", "-"});
  std::vector<bool> white;
  for (std::size_t at = 0; at + 8 <= halves.size(); at += 8) {
    int sum = 0;
    for (std::size_t i = at; i < at + 8; ++i)
      sum += static_cast<unsigned char>(halves[i]);
    white.push_back(sum / 8 > 200);
  }
  facts.flashes = onsets(white, facts.video_start, 1 / sync_fps);
  if (audio_seen) {
    const std::string samples = media::testing::run_program(
        real_ffmpeg, {"-nostdin", "-v", "error", "-i", cut.string(), "-map", "0:a:0", "-af",
                      "aresample=8000:async=1:first_pts=0", "-ac", "1", "-f", "s16le", "-"});
    // Loudness in windows of 5 ms.
    constexpr std::size_t window = 40;
    std::vector<bool> loud;
    for (std::size_t at = 0; at + 2 * window <= samples.size(); at += 2 * window) {
      double squares = 0;
      for (std::size_t i = at; i < at + 2 * window; i += 2) {
        const auto low = static_cast<unsigned char>(samples[i]);
        const auto high = static_cast<unsigned char>(samples[i + 1]);
        const double sample = static_cast<std::int16_t>(low | (high << 8)) / 32768.0;
        squares += sample * sample;
      }
      loud.push_back(std::sqrt(squares / window) > 0.1);
    }
    // Decoded from the cut's time 0, silence before its first sound.
    facts.beeps = onsets(loud, 0, window / 8000.0);
  }
  return facts;
}

}  // namespace quenda::editor::testing
