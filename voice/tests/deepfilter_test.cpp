#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>

#include "voice/dsp/deepfilter/graphs.hpp"
#include "voice/dsp/deepfilter/ort.hpp"
#include "voice/dsp/deepfilter/runner.hpp"
#include "voice/dsp/engine.hpp"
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
  EXPECT_EQ(fixtures::best_lag(speech, output, 3000), 1440);
}

std::vector<float> noisy_speech(const fs::path& folder, std::size_t hops) {
  auto speech = fixtures::speech(folder);
  speech.resize(hops * kBlockSize, 0.0f);
  const auto noise = fixtures::noise("pink", speech.size(), fixtures::rms_db(speech) - 5.0);
  for (std::size_t n = 0; n < speech.size(); ++n)
    speech[n] += noise[n];
  return speech;
}

struct NetworkOutputs {
  std::vector<float> lsnr, mask, coefficients;
};

// The unmodified graphs over the whole sequence of features at once.
NetworkOutputs run_whole(const deepfilter::Sizes& sizes, std::size_t frames,
                         std::vector<float>& erb, std::vector<float>& complex_feature) {
  const auto s = std::int64_t(frames);
  std::vector<float> e0(64 * frames * 32), e1(64 * frames * 16), e2(64 * frames * 8),
      e3(64 * frames * 8), emb(frames * 512), c0(64 * frames * 96), alpha(frames);
  NetworkOutputs out{std::vector<float>(frames), std::vector<float>(frames * sizes.erb_bands),
                     std::vector<float>(frames * sizes.df_bins * sizes.df_order * 2)};
  struct Port {
    const char* name;
    std::vector<std::int64_t> shape;
    std::vector<float>* buffer;
    bool input;
  };
  const std::vector<Port> enc = {
      {"feat_erb", {1, 1, s, 32}, &erb, true}, {"feat_spec", {1, 2, s, 96}, &complex_feature, true},
      {"e0", {1, 64, s, 32}, &e0, false},      {"e1", {1, 64, s, 16}, &e1, false},
      {"e2", {1, 64, s, 8}, &e2, false},       {"e3", {1, 64, s, 8}, &e3, false},
      {"emb", {1, s, 512}, &emb, false},       {"c0", {1, 64, s, 96}, &c0, false},
      {"lsnr", {1, s, 1}, &out.lsnr, false}};
  const std::vector<Port> erb_dec = {
      {"emb", {1, s, 512}, &emb, true},  {"e3", {1, 64, s, 8}, &e3, true},
      {"e2", {1, 64, s, 8}, &e2, true},  {"e1", {1, 64, s, 16}, &e1, true},
      {"e0", {1, 64, s, 32}, &e0, true}, {"m", {1, 1, s, 32}, &out.mask, false}};
  std::vector<Port> df_dec = {{"emb", {1, s, 512}, &emb, true},
                              {"c0", {1, 64, s, 96}, &c0, true},
                              {"coefs", {1, s, 96, 10}, &out.coefficients, false}};
  for (auto [file, ports] :
       {std::pair{"enc.onnx", &enc}, {"erb_dec.onnx", &erb_dec}, {"df_dec.onnx", &df_dec}}) {
    auto graph = deepfilter::whole_graph(kModels / "deepfilternet3" / file);
    EXPECT_TRUE(graph.ok());
    auto session = onnx_runtime::Session::create(graph->bytes, file);
    EXPECT_TRUE(session.ok()) << session.error().text();
    for (const Port& port : *ports) {
      auto bound = port.input ? session->bind_input(port.name, port.shape, *port.buffer)
                              : session->bind_output(port.name, port.shape, *port.buffer);
      EXPECT_TRUE(bound.ok()) << bound.error().text();
    }
    if (std::string(file) == "df_dec.onnx")
      for (const auto& name : graph->outputs)
        if (name != "coefs")
          EXPECT_TRUE(session->bind_output(name, std::vector<std::int64_t>{1, s, 1}, alpha).ok());
    auto ran = session->run();
    EXPECT_TRUE(ran.ok()) << ran.error().text();
  }
  return out;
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
  std::vector<float> erb(kHops * 32), complex_feature(2 * kHops * 96);
  std::vector<deepfilter::Complex> spectrum(sizes->bins());
  NetworkOutputs streamed;
  for (std::size_t hop = 0; hop < kHops; ++hop) {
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
  const NetworkOutputs whole = run_whole(*sizes, kHops, erb, complex_feature);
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

TEST(DeepFilter, NoiseDropsAndSilenceStaysSilent) {
  auto engine = create_engine("deepfilternet3", kModels);
  ASSERT_TRUE(engine.ok()) << engine.error().text();

  const auto silence = run_frames(*engine, std::vector<float>(48000, 0.0f));
  for (float y : silence)
    ASSERT_EQ(y, 0.0f);

  const auto noise = fixtures::noise("white", 48000 * 4, -35.0);
  const auto output = run_frames(*engine, noise);
  EXPECT_GE(fixtures::rms_db(noise, 48000) - fixtures::rms_db(output, 48000), 20.0);
}

// Every file the models README lists, with the digest it gives.
TEST(DeepFilter, ModelFolderMatchesItsReadme) {
  std::ifstream readme(kModels / "README.md");
  ASSERT_TRUE(readme) << "no README in " << kModels;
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
    ASSERT_EQ(std::fread(digest, 1, 64, pipe), 64u);
    pclose(pipe);
    EXPECT_EQ(std::string(digest), match[2].str()) << file;
    ++checked;
  }
  EXPECT_EQ(checked, 5);
}

}  // namespace
}  // namespace voice
