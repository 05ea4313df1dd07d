/*
 * Measures the voice chain on generated or recorded samples, as fast as the machine runs it, and
 * reports levels and timings as JSON. Both checks build a fresh chain for each name in
 * kEngineNames, so no state carries over from one engine to the next, and feed it block by block
 * through process_block. Each output block must pass within_limit. The first failure ends the
 * whole check, so a successful result covers every engine.
 */
#include "voice/worker/offline.hpp"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "common/wav.hpp"
#include "voice/dsp/chain.hpp"
#include "voice/worker/devices.hpp"
#include "voice/worker/streams.hpp"

namespace voice {
namespace {

namespace json = quenda::json;
using json::finite_or_null;
using quenda::Error;
using quenda::Result;
using Clock = std::chrono::steady_clock;

// At 48 kHz these blocks make the three seconds that the result states as a literal, 10 ms each,
// so the two numbers must change together.
constexpr std::size_t kSelfTestBlocks = 300;
// Counted in samples: 60 seconds at 48000 per second.
constexpr std::uint64_t kLongestFixture = 2'880'000;
// Silent blocks run after the recording, so that sound still held inside the chain can come out
// and be measured.
constexpr std::size_t kFlushBlocks = 4;

// The floor keeps silence finite: amplitude 0 gives -120 dB, and 1.0 gives 0 dB.
float level_db(float amplitude) {
  return 20.0f * std::log10(std::max(amplitude, 0.000001f));
}

std::string one_decimal(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", double(value));
  return text;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Only the denoiser differs from the defaults, so the engines are compared under equal settings
// and a user's config plays no part.
voice_types::Config processing_config(std::string_view engine) {
  auto config = voice_types::default_config();
  config.denoiser = std::string(engine);
  return config;
}

struct ChainUnderTest {
  VoiceChain chain;
  voice_types::Config config;
};

Result<ChainUnderTest> make_chain(std::string_view engine, const std::filesystem::path& models) {
  auto created = create_engine(engine, models);
  if (!created.ok()) return created.take_error();
  return ChainUnderTest{new_voice_chain(std::move(created).value(), models),
                        processing_config(engine)};
}

// Time is counted from the first block, so the tones run on without a jump at block borders. The
// two amplitudes add up to 0.128 at most, far below full scale.
void fill_two_tone(std::span<float, kBlockSize> block, std::size_t block_index) {
  for (std::size_t i = 0; i < kBlockSize; ++i) {
    const float t = float(kBlockSize * block_index + i) / 48000.0f;
    const float phase = t * 2.0f * std::numbers::pi_v<float>;
    block[i] = 0.12f * std::sin(phase * 130.0f) + 0.008f * std::sin(phase * 2900.0f);
  }
}

// False at the first sample that is not finite or is above the output limit.
bool within_limit(std::span<const float> block, float& peak, double& sum_of_squares) {
  for (float sample : block) {
    // A NaN compares false with the limit, so it needs the separate finiteness test.
    if (!std::isfinite(sample) || std::fabs(sample) > kOutputLimit) return false;
    peak = std::max(peak, std::fabs(sample));
    sum_of_squares += double(sample) * sample;
  }
  return true;
}

Result<json::Value> self_test_engine(std::string_view engine, const std::filesystem::path& models) {
  // Loading covers the engine and its chain. Processing is timed separately and includes making
  // the tones and checking the output.
  const auto load_start = Clock::now();
  auto under_test = make_chain(engine, models);
  if (!under_test.ok()) return under_test.take_error();
  const double load_seconds = seconds_since(load_start);
  std::array<float, kBlockSize> input{};
  std::array<float, kBlockSize> output{};
  float peak = 0.0f;
  // within_limit needs somewhere to add its squares, but this test reports no RMS.
  double unused_sum = 0.0;
  const auto processing_start = Clock::now();
  for (std::size_t block = 0; block < kSelfTestBlocks; ++block) {
    fill_two_tone(input, block);
    auto levels = process_block(under_test->chain, input, output, under_test->config);
    if (!levels.ok()) return levels.take_error();
    if (!within_limit(output, peak, unused_sum))
      return Error("Invalid " + std::string(engine) + " output");
  }
  return json::Value(json::Object{{"audioSeconds", 3},
                                  {"engine", engine},
                                  {"loadSeconds", load_seconds},
                                  {"peakDb", finite_or_null(level_db(peak))},
                                  {"processingSeconds", seconds_since(processing_start)}});
}

// Checked by its header before a sample is read.
Result<std::vector<float>> read_fixture(const std::filesystem::path& path) {
  auto file = quenda::WavFile::open(path);
  if (!file.ok()) return Error("Could not read speech fixture").because(file.error());
  const quenda::Wav& format = file->format();
  if (format.sample_rate != 48000 || format.channels != 1 || format.bits_per_sample != 16 ||
      format.encoding() != quenda::kWavPcm)
    return Error("Speech fixture must be 48 kHz mono 16-bit PCM");
  // The length is judged by the header's claim before read() loads the data, so an overlong
  // recording is refused early. An odd count cannot be whole 16-bit samples.
  const std::uint64_t claimed_bytes = file->claimed_data_bytes();
  if (claimed_bytes % 2 != 0)
    return Error("Could not read speech fixture").because("Invalid data chunk length");
  if (claimed_bytes / 2 > kLongestFixture)
    return Error("Speech fixture must be at most one minute");
  auto wav = std::move(file).value().read();
  if (!wav.ok()) return wav.take_error();
  const std::string& bytes = wav->data;
  // The header may claim more than the file holds; a shortened recording is refused rather than
  // measured.
  if (bytes.size() < claimed_bytes) return Error("The WAV file ends early");
  if (bytes.empty()) return Error("Speech fixture is empty");
  std::vector<float> fixture(bytes.size() / 2);
  for (std::size_t n = 0; n < fixture.size(); ++n) {
    // Low byte first. The bytes 0x00 0x80 make 0x8000, which is -32768 and becomes -1.0 below.
    // Without the unsigned casts a low byte of 0x80 or more could be sign-extended and overwrite
    // the high byte.
    const auto sample =
        std::int16_t(std::uint8_t(bytes[2 * n]) | std::uint8_t(bytes[2 * n + 1]) << 8);
    fixture[n] = float(sample) / 32768.0f;
  }
  return fixture;
}

// The count must not be zero. read_fixture refuses an empty recording, and the flush blocks keep
// the output's count positive.
float rms_of(double sum_of_squares, std::size_t count) {
  return float(std::sqrt(sum_of_squares / double(count)));
}

Result<json::Value> speech_test_engine(std::string_view engine, const std::vector<float>& fixture,
                                       const std::filesystem::path& models) {
  auto under_test = make_chain(engine, models);
  if (!under_test.ok()) return under_test.take_error();
  const auto start = Clock::now();
  // Rounds up so that a partial last block is processed too. With 480-sample blocks, 1000 samples
  // need 3 blocks, and the flush makes it 7.
  const std::size_t blocks = (fixture.size() + kBlockSize - 1) / kBlockSize + kFlushBlocks;
  std::array<float, kBlockSize> input{};
  std::array<float, kBlockSize> output{};
  float peak = 0.0f;
  double sum_of_squares = 0.0;
  for (std::size_t block = 0; block < blocks; ++block) {
    // Cleared each time, so the rest of a partial block and the flush blocks are silence instead
    // of old samples.
    input.fill(0.0f);
    for (std::size_t i = 0, n = block * kBlockSize; i < kBlockSize && n < fixture.size(); ++i, ++n)
      input[i] = fixture[n];
    auto levels = process_block(under_test->chain, input, output, under_test->config);
    if (!levels.ok()) return levels.take_error();
    if (!within_limit(output, peak, sum_of_squares))
      return Error("Invalid " + std::string(engine) + " speech output");
  }
  // The average includes the padding and flush blocks, so a very short recording reads lower than
  // its speech alone would.
  const float rms_db = level_db(rms_of(sum_of_squares, blocks * kBlockSize));
  // Written as a negation so that a NaN fails as well. Complete silence sits at -120 dB and is
  // refused.
  if (!(rms_db >= -70.0f))
    return Error(std::string(engine) + " suppressed the entire speech fixture (" +
                 one_decimal(rms_db) + " dBFS)");
  return json::Value(
      json::Object{{"audioSeconds", finite_or_null(double(fixture.size()) / 48000.0)},
                   {"engine", engine},
                   {"peakDb", finite_or_null(level_db(peak))},
                   {"processingSeconds", finite_or_null(seconds_since(start))},
                   {"rmsDb", finite_or_null(rms_db)}});
}

}  // namespace

Result<json::Value> self_test(const std::filesystem::path& models,
                              quenda::platform::AudioDevices& devices,
                              quenda::platform::AudioStreams* streams) {
  json::Array backends;
  for (std::string_view engine : kEngineNames) {
    auto measured = self_test_engine(engine, models);
    if (!measured.ok()) return measured.take_error();
    backends.push_back(std::move(measured).value());
  }
  // Listed last, so a failed device listing discards the engine measurements already made.
  auto listed = probe_devices(devices, streams);
  if (!listed.ok()) return listed.take_error();
  return json::Value(
      json::Object{{"backends", std::move(backends)}, {"devices", std::move(listed).value()}});
}

Result<json::Value> speech_test(const std::filesystem::path& models,
                                const std::filesystem::path& wav) {
  auto fixture = read_fixture(wav);
  if (!fixture.ok()) return fixture.take_error();
  // Summed in double, since up to 2,880,000 small squares would lose precision in a float. Unlike
  // the output level, this one covers the recording without padding.
  double sum_of_squares = 0.0;
  for (float sample : *fixture)
    sum_of_squares += double(sample) * sample;
  const float input_rms_db = level_db(rms_of(sum_of_squares, fixture->size()));
  json::Array backends;
  for (std::string_view engine : kEngineNames) {
    auto measured = speech_test_engine(engine, *fixture, models);
    if (!measured.ok()) return measured.take_error();
    backends.push_back(std::move(measured).value());
  }
  return json::Value(json::Object{{"backends", std::move(backends)},
                                  {"fixture", "local synthesized speech; no microphone captured"},
                                  {"inputRmsDb", finite_or_null(input_rms_db)},
                                  {"liveMicrophoneRouteVerified", false}});
}

}  // namespace voice
