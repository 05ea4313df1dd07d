#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Audio made and measured with the real tools: espeak-ng speech, FFmpeg noise and filters.
namespace voice::fixtures {

// A fresh folder under the system's temporary folder, removed by its owner.
struct TempFolder {
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  std::filesystem::path path;
};

// Runs FFmpeg with these arguments (after its quiet opening) and reads its 48 kHz mono f32
// standard output. An empty result means FFmpeg failed.
std::vector<float> ffmpeg_samples(const std::vector<std::string>& arguments);

// Writes 48 kHz mono 16-bit samples, so that every reader sees the same values.
void write_wav(const std::filesystem::path& path, const std::vector<float>& samples);

// Speech by espeak-ng at 48 kHz mono, as 16-bit values in ±1 floats.
std::vector<float> speech(const std::filesystem::path& folder);

// FFmpeg's anoisesrc of the colour ("white", "pink", "brown"), scaled to the RMS level in dBFS.
std::vector<float> noise(const std::string& colour, std::size_t count, double rms_dbfs);

double rms_db(const std::vector<float>& samples, std::size_t from = 0, std::size_t to = 0);

// Output SNR against the clean speech, `output` taken `delay` samples later, minus the input SNR
// of `mix`.
double snr_gain(const std::vector<float>& speech, const std::vector<float>& mix,
                const std::vector<float>& output, std::size_t delay);

// The lag (within max_lag) at which `output` best matches `reference`.
long best_lag(const std::vector<float>& reference, const std::vector<float>& output, long max_lag);

}  // namespace voice::fixtures
