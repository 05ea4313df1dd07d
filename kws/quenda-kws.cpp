// quenda-kws: spots wake phrases in raw 16 kHz 16-bit mono PCM read from standard input and
// prints one JSON line per phrase, after {"ready":true} once the model is loaded.
//
//   quenda-kws <model-dir> <keywords-file> <threshold> <score>
//
// Exit codes: 0 at the end of the input, 1 when the model cannot be loaded, 2 on a usage error.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sherpa-onnx/c-api/c-api.h"

namespace {

constexpr int kSampleRate = 16000;
// 100 ms per block.
constexpr std::size_t kBlockSamples = 1600;

// "<folder>/<name>", allocated once and kept until exit.
const char* join(const char* folder, const char* name) {
  const std::size_t folder_length = std::strlen(folder);
  const std::size_t name_length = std::strlen(name);
  char* path = static_cast<char*>(std::malloc(folder_length + name_length + 2));
  if (!path) std::abort();
  std::memcpy(path, folder, folder_length);
  path[folder_length] = '/';
  std::memcpy(path + folder_length + 1, name, name_length + 1);
  return path;
}

// A leading decimal number, else 0. The program never changes its locale, so this reads the C
// locale's form whatever the user's locale is.
float leading_number(const char* text) {
  return static_cast<float>(std::strtod(text, nullptr));
}

// Waits until the block is full or the input ends; whole samples only, a trailing odd byte is
// dropped. A read error ends the input.
std::size_t read_block(unsigned char (&bytes)[kBlockSamples * 2]) {
  const std::size_t got = std::fread(bytes, 1, sizeof bytes, stdin);
  return got / 2;
}

void print_keyword(const char* tag) {
  std::fputs("{\"keyword\":\"", stdout);
  for (const char* c = tag; *c; ++c) {
    if (*c == '"' || *c == '\\') std::fputc('\\', stdout);
    std::fputc(*c, stdout);
  }
  std::fputs("\"}\n", stdout);
  std::fflush(stdout);
}

// Decodes while the stream has enough audio; a reported phrase resets the stream.
void decode_ready(const SherpaOnnxKeywordSpotter* spotter, const SherpaOnnxOnlineStream* stream) {
  while (SherpaOnnxIsKeywordStreamReady(spotter, stream)) {
    SherpaOnnxDecodeKeywordStream(spotter, stream);
    const SherpaOnnxKeywordResult* result = SherpaOnnxGetKeywordResult(spotter, stream);
    if (!result) continue;
    if (result->keyword && result->keyword[0] != '\0') {
      print_keyword(result->keyword);
      SherpaOnnxResetKeywordStream(spotter, stream);
    }
    SherpaOnnxDestroyKeywordResult(result);
  }
}

// The library throws on some damaged model files instead of returning nothing.
const SherpaOnnxKeywordSpotter* load_spotter(const SherpaOnnxKeywordSpotterConfig& config) {
  try {
    return SherpaOnnxCreateKeywordSpotter(&config);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fputs("usage: quenda-kws <model-dir> <keywords-file> <threshold> <score>\n", stderr);
    return 2;
  }
  const char* model_dir = argv[1];

  // Static: zero in every field not set below, and the joined paths stay reachable until exit.
  static SherpaOnnxKeywordSpotterConfig config;
  config.feat_config.sample_rate = kSampleRate;
  config.feat_config.feature_dim = 80;
  config.model_config.transducer.encoder =
      join(model_dir, "encoder-epoch-12-avg-2-chunk-16-left-64.int8.onnx");
  config.model_config.transducer.decoder =
      join(model_dir, "decoder-epoch-12-avg-2-chunk-16-left-64.int8.onnx");
  config.model_config.transducer.joiner =
      join(model_dir, "joiner-epoch-12-avg-2-chunk-16-left-64.int8.onnx");
  config.model_config.tokens = join(model_dir, "tokens.txt");
  config.model_config.num_threads = 1;
  config.model_config.provider = "cpu";
  config.model_config.debug = 0;
  config.max_active_paths = 4;
  config.num_trailing_blanks = 1;
  config.keywords_score = leading_number(argv[4]);
  config.keywords_threshold = leading_number(argv[3]);
  config.keywords_file = argv[2];

  const SherpaOnnxKeywordSpotter* spotter = load_spotter(config);
  if (!spotter) {
    std::fputs("could not load the keyword model\n", stderr);
    return 1;
  }
  const SherpaOnnxOnlineStream* stream = SherpaOnnxCreateKeywordStream(spotter);
  std::fputs("{\"ready\":true}\n", stdout);
  std::fflush(stdout);

  static unsigned char bytes[kBlockSamples * 2];
  static float samples[kBlockSamples];
  for (;;) {
    const std::size_t count = read_block(bytes);
    if (count == 0) break;
    for (std::size_t i = 0; i < count; ++i) {
      const auto raw = static_cast<std::int16_t>(static_cast<std::uint16_t>(
          bytes[2 * i] | (static_cast<unsigned>(bytes[2 * i + 1]) << 8)));
      samples[i] = static_cast<float>(raw) * (1.0f / 32768.0f);
    }
    SherpaOnnxOnlineStreamAcceptWaveform(stream, kSampleRate, samples,
                                         static_cast<std::int32_t>(count));
    decode_ready(spotter, stream);
  }
  SherpaOnnxDestroyOnlineStream(stream);
  SherpaOnnxDestroyKeywordSpotter(spotter);
  return 0;
}
