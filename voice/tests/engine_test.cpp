/*
 * Checks the noise engines alone, through run_frames, and inside a VoiceChain, through run_chain.
 * The expected samples come from somewhere else each time: the shifted input, FFmpeg's arnndn
 * filter, or the same engines run apart from the chain. An engine keeps state from block to block,
 * so blocks must be fed in order and an independent comparison needs a newly created engine. The
 * failure cases build model folders with parts left out or one setting changed, and compare the
 * exact error text.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "voice/dsp/chain.hpp"
#include "voice/tests/fixtures.hpp"
#include "voice/tests/run_frames.hpp"

namespace voice {
namespace {

namespace fs = std::filesystem;
using fixtures::run_frames;
using fixtures::TempFolder;

const fs::path kModels = models_folder(TEST_RUNTIME);

// A models folder holding links to the named parts of the shared one.
fs::path partial_models(const TempFolder& folder, std::initializer_list<const char*> parts) {
  // create_symlink does not make missing parents, so "rnnoise" has to exist before
  // "rnnoise/std.rnnn" is linked. The links lead into the shared folder: writing through one would
  // change the shared file. They vanish with the TempFolder, which must outlive every use of the
  // returned path.
  for (const char* part : parts) {
    fs::create_directories((folder.path / part).parent_path());
    fs::create_symlink(kModels / part, folder.path / part);
  }
  return folder.path;
}

TEST(NoiseEngine, OffDelaysByExactly1440AndNamesAreCaseSensitive) {
  auto engine = create_engine("off", kModels);
  ASSERT_TRUE(engine.ok());
  std::vector<float> input(4 * kBlockSize);
  // The values repeat every 97 samples, and neither 1440 nor a 480-sample block is a multiple of
  // 97, so a delay that is off by a block or by a few samples gives different values.
  for (std::size_t n = 0; n < input.size(); ++n)
    input[n] = float(n % 97) / 100.0f;
  const auto output = run_frames(*engine, input);
  for (std::size_t n = 0; n < output.size(); ++n)
    ASSERT_EQ(output[n], n < kAlignmentDelay ? 0.0f : input[n - kAlignmentDelay]) << n;

  for (const char* name : {"RNNoise", "", "none"}) {
    auto unknown = create_engine(name, kModels);
    ASSERT_FALSE(unknown.ok()) << name;
    EXPECT_EQ(unknown.error().text(), "Unknown noise suppression engine");
  }
}

TEST(NoiseEngine, RnnoiseEqualsTheFfmpegFilterBitForBit) {
  TempFolder folder;
  auto speech = fixtures::speech(folder.path);
  ASSERT_FALSE(speech.empty());
  // Scaling the noise to 5 dB below the speech gives a mix with a signal-to-noise ratio of 5 dB.
  const auto noise = fixtures::noise("white", speech.size(), fixtures::rms_db(speech) - 5.0);
  std::vector<float> mix(speech.size());
  for (std::size_t n = 0; n < mix.size(); ++n)
    mix[n] = speech[n] + noise[n];
  const fs::path wav = folder.path / "mix.wav";
  // Writing the mix and reading it back rounds it to 16 bits. Both sides then start from the same
  // decoded samples; with the unrounded mix the exact comparison below would fail.
  fixtures::write_wav(wav, mix);
  mix = fixtures::ffmpeg_samples({"-i", wav.string()});

  // The engine's warm-up frames are silence before the fixture.
  const auto model = (kModels / "rnnoise" / "std.rnnn").string();
  // The S suffix makes adelay count samples: 3840 is eight frames of 480, so the filter's frame
  // boundaries stay in step with the engine's blocks.
  const auto peer =
      fixtures::ffmpeg_samples({"-i", wav.string(), "-af", "adelay=3840S:all=1,arnndn=m=" + model});
  ASSERT_FALSE(peer.empty());

  auto engine = create_engine("rnnoise", kModels);
  ASSERT_TRUE(engine.ok()) << engine.error().text();
  const auto ours = run_frames(*engine, mix);
  const std::size_t whole = (mix.size() / kBlockSize) * kBlockSize;
  std::size_t compared = 0;
  // The engine's output comes 960 samples after the filter's, so ours[960] is compared with
  // peer[3840], the first sample after the added silence. The second bound stops the loop if
  // FFmpeg returned fewer samples.
  for (std::size_t n = 960; n < whole && 3840 + n - 960 < peer.size(); ++n, ++compared)
    ASSERT_EQ(ours[n], peer[3840 + n - 960]) << "sample " << n;
  // Without this, a short peer would let the test pass after comparing next to nothing.
  EXPECT_GT(compared, whole / 2);
}

TEST(NoiseEngine, RnnoiseCutsWhiteNoiseByTwentyDecibels) {
  auto engine = create_engine("rnnoise", kModels);
  ASSERT_TRUE(engine.ok()) << engine.error().text();
  const auto noise = fixtures::noise("white", 48000 * 5, -35.0);
  const auto output = run_frames(*engine, noise);
  // Both levels leave out the first two seconds, where the network is still adapting to the noise.
  const double drop = fixtures::rms_db(noise, 48000 * 2) - fixtures::rms_db(output, 48000 * 2);
  EXPECT_GE(drop, 20.0);
}

TEST(NoiseEngine, MissingModelFilesFailTheirEngineOnly) {
  TempFolder empty;
  auto rnnoise = create_engine("rnnoise", empty.path);
  ASSERT_FALSE(rnnoise.ok());
  EXPECT_EQ(rnnoise.error().text(),
            "The RNNoise model file is missing: " + (empty.path / "rnnoise" / "std.rnnn").string());

  TempFolder folder;
  const fs::path models = partial_models(folder, {"rnnoise/std.rnnn"});
  VoiceChain chain = new_voice_chain(create_engine("off", models).value(), models);
  // The chain was built although this engine's files are absent; only the switch reports it. The
  // failed switch must not leave a transition behind, or the switch to "rnnoise" below would be
  // refused.
  auto switched = switch_engine(chain, "deepfilternet3");
  ASSERT_FALSE(switched.ok());
  EXPECT_EQ(switched.error().text(), "The DeepFilterNet3 model file is missing: " +
                                         (models / "deepfilternet3" / "enc.onnx").string());
  EXPECT_TRUE(switch_engine(chain, "rnnoise").ok());
}

TEST(NoiseEngine, DeepFilterConfigurationIsChecked) {
  struct Case {
    const char* key;
    const char* value;
    const char* error;
  };
  for (const Case& c :
       {Case{"sr", "44100", "Unsupported DeepFilterNet3 audio format"},
        Case{"fft_size", "1920", "DeepFilterNet3 model delay exceeds configured alignment"}}) {
    TempFolder folder;
    // config.ini is left out of the links because the test writes its own; through a link it would
    // overwrite the shared one.
    const fs::path models = partial_models(
        folder,
        {"deepfilternet3/enc.onnx", "deepfilternet3/erb_dec.onnx", "deepfilternet3/df_dec.onnx"});
    std::ifstream original(kModels / "deepfilternet3" / "config.ini");
    std::ofstream changed(models / "deepfilternet3" / "config.ini");
    std::string line;
    // Position 0 restricts the match to the start of a line, so only the line that sets this key
    // is replaced and the others are copied as they are.
    while (std::getline(original, line))
      changed << (line.rfind(std::string(c.key) + " =", 0) == 0
                      ? std::string(c.key) + " = " + c.value
                      : line)
              << "\n";
    // Closing flushes the text, which the engine is about to read from the disk.
    changed.close();
    auto engine = create_engine("deepfilternet3", models);
    ASSERT_FALSE(engine.ok()) << c.key;
    EXPECT_EQ(engine.error().text(), c.error);
  }
}

// With these stages off, the chain's output can be compared exactly with engines run on their own.
voice_types::Config stages_off() {
  voice_types::Config config = voice_types::default_config();
  config.high_pass = config.expander = config.compressor = config.de_esser = config.eq = false;
  return config;
}

// from_block is a position in the input, which must hold from_block + blocks whole blocks.
// Successive calls on one chain continue where the last one ended, as its state carries over.
std::vector<float> run_chain(VoiceChain& chain, const std::vector<float>& input,
                             std::size_t from_block, std::size_t blocks) {
  std::vector<float> output(blocks * kBlockSize);
  for (std::size_t b = 0; b < blocks; ++b)
    EXPECT_TRUE(process_block(chain,
                              InputBlock(input.data() + (from_block + b) * kBlockSize, kBlockSize),
                              OutputBlock(output.data() + b * kBlockSize, kBlockSize), stages_off())
                    .ok());
  return output;
}

TEST(VoiceChain, SwitchCrossFadesFromTheRunningEngine) {
  const auto input = fixtures::noise("pink", 12 * kBlockSize, -30.0);
  VoiceChain chain = new_voice_chain(create_engine("off", kModels).value(), kModels);
  run_chain(chain, input, 0, 4);
  ASSERT_TRUE(switch_engine(chain, "rnnoise").ok());
  const auto output = run_chain(chain, input, 4, 8);

  // The same engines run apart: "off" from the start, a fresh RNNoise from the switch on.
  auto off = create_engine("off", kModels).value();
  auto rnnoise = create_engine("rnnoise", kModels).value();
  const auto old_all = run_frames(off, input);
  // The new engine starts at block 4, so fresh[t] belongs to output[t], while the old engine's
  // output is read four blocks further on.
  const auto fresh = run_frames(rnnoise, {input.begin() + 4 * kBlockSize, input.end()});
  for (std::size_t t = 0; t < output.size(); ++t) {
    const float old_sample = old_all[4 * kBlockSize + t];
    // The old engine plays alone for 1440 samples, the new one's delay, then the fade takes 960: t
    // = 1440 gives 0, t = 1920 gives 0.5 and t = 2400 gives 1.
    const float p = std::min(std::max(float(t) - 1440.0f, 0.0f) / 960.0f, 1.0f);
    const float expected = t <= 1440   ? old_sample
                           : t >= 2400 ? fresh[t]
                                       : old_sample * (1.0f - p) + fresh[t] * p;
    ASSERT_EQ(output[t], expected) << "sample " << t;
  }

  // Eight blocks are 3840 samples, past the end of the fade at 2400, so the new engine has taken
  // over.
  EXPECT_EQ(chain.engine.name, "rnnoise");
  EXPECT_FALSE(chain.incoming);
  auto running = switch_engine(chain, "rnnoise");
  ASSERT_FALSE(running.ok());
  EXPECT_EQ(running.error().text(), "Engine is not ready");
}

TEST(VoiceChain, SecondSwitchWaitsForTheTransition) {
  const auto input = fixtures::noise("white", 12 * kBlockSize, -30.0);
  VoiceChain chain = new_voice_chain(create_engine("rnnoise", kModels).value(), kModels);
  // The two others are prepared, so a switch loads nothing.
  EXPECT_TRUE(chain.tables.ready[0] && chain.tables.ready[2]);
  ASSERT_TRUE(switch_engine(chain, "deepfilternet3").ok());
  // Five blocks of 480 are the 2400 samples a transition takes. After the next switch four blocks
  // reach only 1920, so a further switch is refused until the fifth has run.
  run_chain(chain, input, 0, 5);
  EXPECT_EQ(chain.engine.name, "deepfilternet3");
  ASSERT_TRUE(switch_engine(chain, "off").ok());
  run_chain(chain, input, 5, 4);
  auto early = switch_engine(chain, "rnnoise");
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(early.error().text(),
            "The previous engine transition is still completing; try again shortly");
  run_chain(chain, input, 9, 1);
  EXPECT_TRUE(switch_engine(chain, "rnnoise").ok());
}

}  // namespace
}  // namespace voice
