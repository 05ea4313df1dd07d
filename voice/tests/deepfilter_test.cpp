/*
 * Checks the streaming DeepFilterNet3 code against the same model run over a whole signal at once,
 * and the engine built on it against speech, noise and silence. The comparison goes from the
 * inside out: first the raw network outputs, then the runner's samples, then the SNR gain of the
 * complete engine. Streamed output is later than the reference, so sample comparisons shift it by
 * the delay in force. The tests need the model folder on disk, and the last one checks its files
 * against the digests in its README.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>

#include "voice/dsp/deepfilter/graphs.hpp"
#include "voice/dsp/deepfilter/ort.hpp"
#include "voice/dsp/deepfilter/runner.hpp"
#include "voice/dsp/engine.hpp"
#include "voice/tests/deepfilter_whole.hpp"
#include "voice/tests/fixtures.hpp"
#include "voice/tests/run_frames.hpp"

namespace voice {
namespace {

namespace fs = std::filesystem;
using fixtures::run_frames;
const fs::path kModels = models_folder(TEST_RUNTIME);

TEST(DeepFilter, SpeechLinesUpAt1440) {
  fixtures::TempFolder folder;
  const auto speech = fixtures::speech(folder.path);
  auto engine = create_engine("deepfilternet3", kModels);
  ASSERT_TRUE(engine.ok()) << engine.error().text();
  const auto output = run_frames(*engine, speech);
  // With blocks of 480, 1440 samples are three whole blocks, the same shift that the chain's
  // impulse test expects with the "off" engine.
  EXPECT_EQ(fixtures::best_lag(speech, output, 3000), 1440);
}

// Cuts or zero-pads the speech to exactly `hops` blocks, then adds pink noise 5 dB below its RMS.
// The level is taken after resizing, so padding with silence lowers the noise too.
std::vector<float> noisy_speech(const fs::path& folder, std::size_t hops) {
  auto speech = fixtures::speech(folder);
  speech.resize(hops * kBlockSize, 0.0f);
  const auto noise = fixtures::noise("pink", speech.size(), fixtures::rms_db(speech) - 5.0);
  for (std::size_t n = 0; n < speech.size(); ++n)
    speech[n] += noise[n];
  return speech;
}

TEST(DeepFilter, StreamedGraphsEqualTheWholeSequence) {
  constexpr std::size_t kHops = 320;
  fixtures::TempFolder folder;
  const auto input = noisy_speech(folder.path, kHops);
  auto sizes = read_deepfilter_format(kModels / "deepfilternet3" / "config.ini");
  ASSERT_TRUE(sizes.ok());
  auto network = deepfilter::StreamingNetwork::open(kModels / "deepfilternet3", *sizes);
  ASSERT_TRUE(network.ok()) << network.error().text();

  deepfilter::Features features(*sizes);
  // The whole-sequence graph wants all real parts first and then all imaginary parts. With 320
  // hops, hop 2 puts its real values at 2 * 96 = 192 and its imaginary ones at (320 + 2) * 96 =
  // 30912.
  std::vector<float> erb(kHops * 32), complex_feature(2 * kHops * 96);
  std::vector<deepfilter::Complex> spectrum(sizes->bins());
  fixtures::NetworkOutputs streamed;
  for (std::size_t hop = 0; hop < kHops; ++hop) {
    // Writes the features straight into the network's input buffers, so it has to come before
    // step. The copies below are taken in between, which gives the whole run exactly the numbers
    // the streamed one used; any difference is then down to the graphs and not the features.
    features.analyse(std::span(input).subspan(hop * kBlockSize, kBlockSize), spectrum,
                     (*network)->erb_input(), (*network)->spec_real(), (*network)->spec_imag());
    std::copy_n((*network)->erb_input().begin(), 32, erb.begin() + hop * 32);
    std::copy_n((*network)->spec_real().begin(), 96, complex_feature.begin() + hop * 96);
    std::copy_n((*network)->spec_imag().begin(), 96, complex_feature.begin() + (kHops + hop) * 96);
    ASSERT_TRUE((*network)->step().ok());
    streamed.lsnr.push_back((*network)->lsnr());
    const auto& mask = (*network)->mask();
    streamed.mask.insert(streamed.mask.end(), mask.begin(), mask.end());
    const auto& c = (*network)->coefficients();
    streamed.coefficients.insert(streamed.coefficients.end(), c.begin(), c.end());
  }
  const auto whole =
      fixtures::run_whole_graphs(kModels / "deepfilternet3", kHops, erb, complex_feature);
  // Unequal lengths are reported as a failure, and the loop stops at the shorter vector so that it
  // never reads past either.
  auto largest_difference = [](const std::vector<float>& a, const std::vector<float>& b) {
    EXPECT_EQ(a.size(), b.size());
    float largest = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
      largest = std::max(largest, std::abs(a[i] - b[i]));
    return largest;
  };
  EXPECT_LE(largest_difference(streamed.lsnr, whole.lsnr), 1e-4f);
  EXPECT_LE(largest_difference(streamed.mask, whole.mask), 1e-4f);
  EXPECT_LE(largest_difference(streamed.coefficients, whole.coefficients), 1e-4f);
}

// Frame by frame, as the chain runs it, against the model over the whole file at once; the
// streamed output is later by the runner's delay.
TEST(DeepFilter, StreamedOutputEqualsTheWholeModel) {
  constexpr std::size_t kHops = 200;
  fixtures::TempFolder folder;
  const auto input = noisy_speech(folder.path, kHops);
  const fs::path model = kModels / "deepfilternet3";
  auto sizes = read_deepfilter_format(model / "config.ini");
  ASSERT_TRUE(sizes.ok());
  auto runner = open_deepfilter(model, *sizes);
  ASSERT_TRUE(runner.ok()) << runner.error().text();
  std::vector<float> streamed(input.size());
  for (std::size_t at = 0; at < input.size(); at += kBlockSize)
    ASSERT_TRUE((*runner)
                    ->process(InputBlock(input.data() + at, kBlockSize),
                              OutputBlock(streamed.data() + at, kBlockSize))
                    .ok());
  const auto whole =
      fixtures::deepfilter_whole(model, input, fixtures::DeepFilterStages::by_local_snr);
  const std::size_t delay = (*runner)->delay();
  double signal = 0, difference = 0;
  // Streamed sample n + delay belongs to reference sample n; the last `delay` reference samples
  // have no partner and are left out.
  for (std::size_t n = 0; n + delay < streamed.size(); ++n) {
    signal += double(whole.samples[n]) * whole.samples[n];
    const double e = double(streamed[n + delay]) - whole.samples[n];
    difference += e * e;
  }
  // Guards the ratio below, which would mean nothing if the reference were silent.
  EXPECT_GT(signal, 0.0);
  // -80 dB allows the error one hundred-millionth of the signal's power.
  EXPECT_LE(10 * std::log10(difference / signal), -80.0);
}

// Speech in light noise, where most frames are loud speech and some take the mask alone: the
// engine as the chain runs it keeps within 0.5 dB of the SNR gain of the model run whole.
TEST(DeepFilter, LightNoiseGainsWhatTheWholeModelGains) {
  fixtures::TempFolder folder;
  auto speech = fixtures::speech(folder.path);
  speech.resize(speech.size() / kBlockSize * kBlockSize);
  auto mix = fixtures::noise("white", speech.size(), fixtures::rms_db(speech) - 10.0);
  for (std::size_t n = 0; n < mix.size(); ++n)
    mix[n] += speech[n];
  auto engine = create_engine("deepfilternet3", kModels);
  ASSERT_TRUE(engine.ok()) << engine.error().text();
  const auto streamed = run_frames(*engine, mix);
  // The reference filters every frame whatever its local SNR, so the 0.5 dB margin below also
  // covers what the engine loses by skipping stages on some frames.
  const auto whole = fixtures::deepfilter_whole(kModels / "deepfilternet3", mix,
                                                fixtures::DeepFilterStages::every_frame);
  const double whole_gain = fixtures::snr_gain(speech, mix, whole.samples, 0);
  // Makes sure the reference itself improves the mix; otherwise the engine could pass by doing
  // nothing.
  EXPECT_GT(whole_gain, 5.0);
  EXPECT_GE(fixtures::snr_gain(speech, mix, streamed, kAlignmentDelay), whole_gain - 0.5);
}

TEST(DeepFilter, NoiseDropsAndSilenceStaysSilent) {
  auto engine = create_engine("deepfilternet3", kModels);
  ASSERT_TRUE(engine.ok()) << engine.error().text();

  const auto silence = run_frames(*engine, std::vector<float>(48000, 0.0f));
  // Exact zeros are expected, so not even rounding noise may leak out.
  for (float y : silence)
    ASSERT_EQ(y, 0.0f);

  const auto noise = fixtures::noise("white", 48000 * 4, -35.0);
  const auto output = run_frames(*engine, noise);
  // Both levels leave out the first second, which keeps the delay and the engine's adaptation to
  // the noise out of the figure.
  EXPECT_GE(fixtures::rms_db(noise, 48000) - fixtures::rms_db(output, 48000), 20.0);
}

// Every file the models README lists, with the digest it gives.
TEST(DeepFilter, ModelFolderMatchesItsReadme) {
  std::ifstream readme(kModels / "README.md");
  ASSERT_TRUE(readme) << "no README in " << kModels;
  // Takes the backquoted path in the first column and the 64 hex digits in the last; headings and
  // other rows fail to match and are skipped.
  const std::regex row(R"(^\| `([^`]+)` \|.*\| ([0-9a-f]{64}) \|$)");
  std::string line;
  int checked = 0;
  while (std::getline(readme, line)) {
    std::smatch match;
    if (!std::regex_match(line, match, row)) continue;
    const auto file = (kModels / match[1].str()).string();
    FILE* pipe = popen(("sha256sum '" + file + "'").c_str(), "r");
    ASSERT_TRUE(pipe);
    char digest[65] = {};
    // sha256sum prints the digest first, so 64 bytes are enough, and the 65th stays zero to end
    // the string. For a file it cannot read it prints no digest, and the short read fails the
    // test.
    ASSERT_EQ(std::fread(digest, 1, 64, pipe), 64u);
    pclose(pipe);
    EXPECT_EQ(std::string(digest), match[2].str()) << file;
    ++checked;
  }
  // Without a count, a README whose rows no longer match the pattern would pass with nothing
  // checked.
  EXPECT_EQ(checked, 5);
}

}  // namespace
}  // namespace voice
