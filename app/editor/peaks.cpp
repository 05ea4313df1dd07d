/*
 * Reduces one audio track to a row of loudness values for a waveform. compute_peaks has ffmpeg
 * decode the track to raw 16-bit samples, peaks_from_samples takes the loudest of each slice, and
 * peaks_json writes the row to the cache. The lock on the cache name is held from the look to the
 * write, so a second equal request waits and can use the first one's result.
 */
#include "app/editor/peaks.hpp"

#include <algorithm>
#include <cmath>

#include "common/json/write.hpp"

namespace quenda::editor {

namespace fs = std::filesystem;

namespace {

struct PeakInput {
  fs::path file;
  std::string stream;
};

// The names must match those stems_of builds in previews.cpp. A stem holds a single audio stream,
// hence 0:a:0, whereas the clip needs the track's own number.
PeakInput peak_input(Editor& editor, std::string_view clip, const std::string& key,
                     std::uint64_t track) {
  for (const char* extension : {"m4a", "webm"}) {
    fs::path stem = editor.cache_file(key + "_a" + std::to_string(track) + "." + extension);
    if (editor.tools.files().exists(stem)) return {std::move(stem), "0:a:0"};
  }
  return {fs::path(clip), "0:a:" + std::to_string(track)};
}

// Joins byte pairs, low byte first: 0x00 0x80 gives -32768. A leftover odd byte is dropped. Going
// through unsigned char keeps a low byte above 127 from spreading its sign into the high half.
std::vector<std::int16_t> samples_of(std::string_view bytes) {
  std::vector<std::int16_t> samples(bytes.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto low = static_cast<unsigned char>(bytes[2 * i]);
    const auto high = static_cast<unsigned char>(bytes[2 * i + 1]);
    samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
  }
  return samples;
}

}  // namespace

std::vector<float> peaks_from_samples(std::span<const std::int16_t> samples,
                                      std::uint64_t buckets) {
  const std::size_t n = samples.size();
  // At least one sample per bucket: 3 samples in 5 buckets fill the first three and leave two at
  // 0. The width may be fractional: 10 samples in 4 buckets give 2.5, so the slices hold 2, 3, 2
  // and 3 samples.
  const double per_bucket = std::max(
      1.0, static_cast<double>(n) / static_cast<double>(std::max<std::uint64_t>(buckets, 1)));
  std::vector<float> peaks(buckets, 0.0f);
  for (std::uint64_t j = 0; j < buckets; ++j) {
    const auto first = static_cast<std::size_t>(static_cast<double>(j) * per_bucket);
    const auto end = std::min(n, static_cast<std::size_t>(static_cast<double>(j + 1) * per_bucket));
    if (first >= end) continue;
    int loudest = 0;
    // Widened to int first, because 32768 does not fit in 16 bits.
    for (std::size_t i = first; i < end; ++i)
      loudest = std::max(loudest, std::abs(static_cast<int>(samples[i])));
    // The root lifts quiet passages: a magnitude of 8192 is a quarter of full scale and gives 0.5.
    peaks[j] = static_cast<float>(std::min(1.0, std::sqrt(loudest / 32768.0)));
  }
  return peaks;
}

std::string peaks_json(const std::vector<float>& peaks) {
  std::string text = "[";
  for (std::size_t i = 0; i < peaks.size(); ++i) {
    if (i > 0) text += ',';
    json::write_f32(text, peaks[i]);
  }
  text += ']';
  return text;
}

std::vector<float> compute_peaks(Editor& editor, std::string_view clip, std::uint64_t track,
                                 std::uint64_t buckets) {
  const std::string key = editor.tools.cache_key(clip);
  const fs::path cache = editor.cache_file(key + "_peaks_" + std::to_string(track) + "_" +
                                           std::to_string(buckets) + ".json");
  auto held = editor.locks.hold(cache.native());
  if (auto cached = read_cached_numbers(editor, cache)) {
    return std::vector<float>(cached->begin(), cached->end());
  }
  const PeakInput input = peak_input(editor, clip, key, track);
  auto child = editor.tools.stream(
      editor.tools.ffmpeg_path(),
      media::ffmpeg_arguments({"-i", media::local_media_argument(input.file.native()), "-map",
                               input.stream, "-ac", "1", "-ar", "8000", "-f", "s16le", "-"}),
      false);
  if (!child) return {};
  // Read to the end before waiting; with nobody reading, ffmpeg would block on a full pipe and
  // never exit.
  auto bytes = child->output->read_to_end();
  (void)child->process->wait();
  const std::vector<std::int16_t> samples = samples_of(bytes ? *bytes : std::string());
  // Returns ahead of the cache write, so these zeros do not stand in for a later successful
  // decode.
  if (samples.empty()) return std::vector<float>(buckets, 0.0f);
  std::vector<float> peaks = peaks_from_samples(samples, buckets);
  (void)editor.tools.files().replace_atomically(cache, peaks_json(peaks));
  return peaks;
}

}  // namespace quenda::editor
