/*
 * Makes test audio by running espeak-ng and FFmpeg through the shell, and measures levels, gains
 * in signal-to-noise ratio and delays. Speech and noise both pass through ffmpeg_samples, which
 * fixes the form of the samples at 48 kHz mono floats. The helpers share no state, but speech
 * needs a folder that exists and stays until it returns.
 */
#include "voice/tests/fixtures.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>

namespace voice::fixtures {
namespace {

// Inside single quotes the shell treats only the quote itself as special, so each one closes the
// string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text)
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

TempFolder::TempFolder() {
  // mkdtemp replaces the six X characters in place, so it needs a writable string, which then
  // holds the real path.
  std::string pattern = (std::filesystem::temp_directory_path() / "quenda-voice-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path = pattern;
}

TempFolder::~TempFolder() {
  // The overload with an error code does not throw on a file system error, which matters in a
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

std::vector<float> ffmpeg_samples(const std::vector<std::string>& arguments) {
  std::string command = quoted(FFMPEG) + " -nostdin -hide_banner -loglevel error";
  for (const auto& argument : arguments)
    command += " " + quoted(argument);
  // FFmpeg applies options to the file named after them, so these must follow the caller's inputs
  // and filters and stand before "-", the standard output.
  command += " -ar 48000 -ac 1 -f f32le -";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {};
  std::vector<float> samples;
  float buffer[4096];
  while (std::size_t got = std::fread(buffer, sizeof(float), 4096, pipe))
    samples.insert(samples.end(), buffer, buffer + got);
  // The exit status is known only now. Samples read before a failure are dropped, so a caller does
  // not mistake a partial result for a whole one.
  if (pclose(pipe) != 0) return {};
  return samples;
}

void write_wav(const std::filesystem::path& path, const std::vector<float>& samples) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) throw std::runtime_error("cannot write " + path.string());
  // The bytes go out in the machine's own order, and WAV needs little-endian.
  auto put32 = [&](std::uint32_t v) { std::fwrite(&v, 4, 1, file); };
  auto put16 = [&](std::uint16_t v) { std::fwrite(&v, 2, 1, file); };
  const auto bytes = std::uint32_t(samples.size() * 2);
  std::fwrite("RIFF", 1, 4, file);
  // The RIFF size leaves out its own first eight bytes: 480 samples are 960 bytes of data, which
  // gives 996.
  put32(36 + bytes);
  std::fwrite("WAVEfmt ", 1, 8, file);
  put32(16);
  put16(1);
  put16(1);
  put32(48000);
  put32(96000);
  put16(2);
  put16(16);
  std::fwrite("data", 1, 4, file);
  put32(bytes);
  // The upper bound is one step below 1, because 1.0 * 32768 does not fit in 16 bits and would
  // wrap to -32768.
  for (float x : samples)
    put16(std::uint16_t(std::int16_t(std::lrint(std::clamp(x, -1.0f, 32767.0f / 32768) * 32768))));
  std::fclose(file);
}

std::vector<float> speech(const std::filesystem::path& folder) {
  const auto spoken = folder / "espeak.wav";
  const std::string command =
      quoted(ESPEAK_NG) + " -w " + quoted(spoken.string()) +
      " 'Noise suppression keeps the voice clear while the fan and the keyboard fade away. "
      "Replay saved, the last thirty seconds are in the library now.'";
  if (std::system(command.c_str()) != 0) return {};
  // Through 16-bit values, as a WAV file of it would hold.
  std::vector<float> samples = ffmpeg_samples({"-i", spoken.string()});
  // This is the rounding write_wav uses, so writing these samples to a file does not change them
  // again.
  for (float& x : samples)
    x = float(std::lrint(std::clamp(x, -1.0f, 32767.0f / 32768) * 32768)) / 32768.0f;
  return samples;
}

std::vector<float> noise(const std::string& colour, std::size_t count, double rms_dbfs) {
  // The extra tenth of a second makes sure that enough samples arrive; resize then cuts them to
  // count.
  const double seconds = double(count) / 48000.0 + 0.1;
  auto samples = ffmpeg_samples(
      {"-f", "lavfi", "-i",
       "anoisesrc=r=48000:color=" + colour + ":seed=7:amplitude=0.5:d=" + std::to_string(seconds)});
  samples.resize(count, 0.0f);
  // Noise measured at -20 dB and wanted at -30 dB is multiplied by 10^(-10/20), about 0.316.
  const double scale = std::pow(10.0, (rms_dbfs - rms_db(samples)) / 20.0);
  for (float& x : samples)
    x = float(x * scale);
  return samples;
}

double rms_db(const std::vector<float>& samples, std::size_t from, std::size_t to) {
  // Zero stands for the end of the samples.
  if (to == 0 || to > samples.size()) to = samples.size();
  double power = 0;
  for (std::size_t n = from; n < to; ++n)
    power += double(samples[n]) * samples[n];
  // The floor keeps the logarithm finite: silence or an empty range gives -300 dB.
  return 10 * std::log10(std::max(power / double(std::max<std::size_t>(to - from, 1)), 1e-30));
}

double snr_gain(const std::vector<float>& speech, const std::vector<float>& mix,
                const std::vector<float>& output, std::size_t delay) {
  double in_error = 0, out_error = 0;
  // Only the output is shifted, as the mix lines up with the speech. If the output's error is a
  // tenth of the mix's over the same samples, the gain is 10 dB.
  for (std::size_t n = 0; n + delay < output.size() && n < speech.size(); ++n) {
    in_error += double(mix[n] - speech[n]) * (mix[n] - speech[n]);
    const double e = double(output[n + delay]) - speech[n];
    out_error += e * e;
  }
  return 10 * std::log10(in_error / out_error);
}

long best_lag(const std::vector<float>& reference, const std::vector<float>& output, long max_lag) {
  long best = 0;
  double best_score = -1e300;
  for (long lag = 0; lag <= max_lag; ++lag) {
    double score = 0;
    for (std::size_t n = 0; n + std::size_t(lag) < output.size() && n < reference.size(); ++n)
      score += double(reference[n]) * output[n + std::size_t(lag)];
    // The strict comparison keeps the smallest of equally good lags, and an all-zero signal gives
    // 0.
    if (score > best_score) {
      best_score = score;
      best = lag;
    }
  }
  return best;
}

}  // namespace voice::fixtures

// ONNX Runtime keeps its processor description for the life of the process; the leak checker of
// the sanitizer build is told so.
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer finds this function by its name, so the name and the C linkage have to stay.
  return "leak:libonnxruntime.so\n";
}
