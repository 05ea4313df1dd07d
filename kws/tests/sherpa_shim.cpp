// A stand-in for sherpa-onnx's C library with the keyword spotter's ten functions, for tests
// without a keyword model. Found before the real library through LD_LIBRARY_PATH.
//
// Every call is appended as a line to the file named by QUENDA_KWS_SHIM_LOG. A block whose
// samples hold the marker 31337 followed by k (both as 16-bit values) makes the next decode step
// report tag k of QUENDA_KWS_SHIM_TAGS (tags separated by line feeds; the tag "(null)" gives a
// result without keyword text). A step without a marker gives a result with empty text.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sherpa-onnx/c-api/c-api.h"

struct SherpaOnnxKeywordSpotter {
  int unused = 0;
};

struct SherpaOnnxOnlineStream {
  // Decode steps due, and the tag index of each (-1: none).
  std::vector<long> steps;
  long current = -1;
};

namespace {

void log_line(const std::string& line) {
  const char* path = std::getenv("QUENDA_KWS_SHIM_LOG");
  if (!path) return;
  if (FILE* file = std::fopen(path, "a")) {
    std::fprintf(file, "%s\n", line.c_str());
    std::fclose(file);
  }
}

std::string text(const char* value) {
  return value ? value : "(null)";
}

std::string number(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.9g", value);
  return buffer;
}

std::vector<std::string> tags() {
  std::vector<std::string> list;
  const char* all = std::getenv("QUENDA_KWS_SHIM_TAGS");
  if (!all) return list;
  std::string current;
  for (const char* c = all; *c; ++c) {
    if (*c == '\n') {
      list.push_back(current);
      current.clear();
    } else {
      current.push_back(*c);
    }
  }
  list.push_back(current);
  return list;
}

char* copy(const std::string& value) {
  char* out = static_cast<char*>(std::malloc(value.size() + 1));
  std::memcpy(out, value.c_str(), value.size() + 1);
  return out;
}

}  // namespace

extern "C" {

const SherpaOnnxKeywordSpotter* SherpaOnnxCreateKeywordSpotter(
    const SherpaOnnxKeywordSpotterConfig* config) {
  const auto& model = config->model_config;
  log_line("create rate=" + std::to_string(config->feat_config.sample_rate) +
           " dim=" + std::to_string(config->feat_config.feature_dim) + " encoder=" +
           text(model.transducer.encoder) + " decoder=" + text(model.transducer.decoder) +
           " joiner=" + text(model.transducer.joiner) + " tokens=" + text(model.tokens) +
           " threads=" + std::to_string(model.num_threads) + " provider=" + text(model.provider) +
           " debug=" + std::to_string(model.debug) +
           " paths=" + std::to_string(config->max_active_paths) +
           " blanks=" + std::to_string(config->num_trailing_blanks) + " score=" +
           number(config->keywords_score) + " threshold=" + number(config->keywords_threshold) +
           " keywords=" + text(config->keywords_file));
  return new SherpaOnnxKeywordSpotter;
}

void SherpaOnnxDestroyKeywordSpotter(const SherpaOnnxKeywordSpotter* spotter) {
  log_line("destroy-spotter");
  delete spotter;
}

const SherpaOnnxOnlineStream* SherpaOnnxCreateKeywordStream(const SherpaOnnxKeywordSpotter*) {
  log_line("stream");
  return new SherpaOnnxOnlineStream;
}

void SherpaOnnxDestroyOnlineStream(const SherpaOnnxOnlineStream* stream) {
  log_line("destroy-stream");
  delete stream;
}

void SherpaOnnxOnlineStreamAcceptWaveform(const SherpaOnnxOnlineStream* stream, int32_t sample_rate,
                                          const float* samples, int32_t n) {
  auto* own = const_cast<SherpaOnnxOnlineStream*>(stream);
  long tag = -1;
  for (int32_t i = 0; i + 1 < n; ++i) {
    if (samples[i] == 31337.0f / 32768.0f) tag = std::lround(samples[i + 1] * 32768.0f);
  }
  own->steps.push_back(tag);
  log_line("accept rate=" + std::to_string(sample_rate) + " n=" + std::to_string(n) +
           (n > 0 ? " first=" + number(samples[0]) + " last=" + number(samples[n - 1]) : ""));
}

int32_t SherpaOnnxIsKeywordStreamReady(const SherpaOnnxKeywordSpotter*,
                                       const SherpaOnnxOnlineStream* stream) {
  return stream->steps.empty() ? 0 : 1;
}

void SherpaOnnxDecodeKeywordStream(const SherpaOnnxKeywordSpotter*,
                                   const SherpaOnnxOnlineStream* stream) {
  auto* own = const_cast<SherpaOnnxOnlineStream*>(stream);
  own->current = own->steps.front();
  own->steps.erase(own->steps.begin());
  log_line("decode");
}

void SherpaOnnxResetKeywordStream(const SherpaOnnxKeywordSpotter*, const SherpaOnnxOnlineStream*) {
  log_line("reset");
}

const SherpaOnnxKeywordResult* SherpaOnnxGetKeywordResult(const SherpaOnnxKeywordSpotter*,
                                                          const SherpaOnnxOnlineStream* stream) {
  auto* result =
      static_cast<SherpaOnnxKeywordResult*>(std::calloc(1, sizeof(SherpaOnnxKeywordResult)));
  std::string keyword;
  if (stream->current >= 0) {
    const auto list = tags();
    const auto index = static_cast<std::size_t>(stream->current);
    keyword = index < list.size() ? list[index] : "";
  }
  result->keyword = keyword == "(null)" ? nullptr : copy(keyword);
  log_line("result " + text(result->keyword));
  return result;
}

void SherpaOnnxDestroyKeywordResult(const SherpaOnnxKeywordResult* result) {
  log_line("destroy-result");
  std::free(const_cast<char*>(result->keyword));
  std::free(const_cast<SherpaOnnxKeywordResult*>(result));
}

}  // extern "C"
