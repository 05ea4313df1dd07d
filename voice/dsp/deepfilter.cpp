#include <charconv>
#include <fstream>
#include <optional>
#include <string>

#include "voice/dsp/denoisers.hpp"

namespace voice {
namespace {

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::optional<std::size_t> whole_number(const std::string& text) {
  std::size_t value = 0;
  const auto* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace

quenda::Result<DeepFilterFormat> read_deepfilter_format(const std::filesystem::path& config_ini) {
  std::ifstream file(config_ini);
  if (!file)
    return quenda::Error("The DeepFilterNet3 configuration could not be read: " +
                         config_ini.string());
  std::optional<std::size_t> rate, hop, fft, df_lookahead, conv_lookahead;
  std::string line;
  while (std::getline(file, line)) {
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = trimmed(line.substr(0, equals));
    const auto value = whole_number(trimmed(line.substr(equals + 1)));
    if (key == "sr")
      rate = value;
    else if (key == "hop_size")
      hop = value;
    else if (key == "fft_size")
      fft = value;
    else if (key == "df_lookahead")
      df_lookahead = value;
    else if (key == "conv_lookahead")
      conv_lookahead = value;
  }
  if (!rate || !hop || !fft || !df_lookahead || !conv_lookahead)
    return quenda::Error(
        "The DeepFilterNet3 configuration lacks sr, hop_size, fft_size or a "
        "look-ahead: " +
        config_ini.string());
  return DeepFilterFormat{*rate, *hop, *fft, std::max(*df_lookahead, *conv_lookahead)};
}

quenda::Result<std::unique_ptr<FrameDenoiser>> open_deepfilter(const std::filesystem::path&) {
  return quenda::Error("The DeepFilterNet3 runner is not part of this build");
}

}  // namespace voice
