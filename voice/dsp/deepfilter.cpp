/*
 * Reads the model's INI settings into a DeepFilterFormat and opens the denoiser that runs with
 * them. read_deepfilter_format collects every key=value line first, then converts the required
 * counts and checks that they fit together, so a caller gets either a complete format or an error
 * naming the file. open_deepfilter takes that format and passes it on with the model folder.
 */
#include <algorithm>
#include <charconv>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "voice/dsp/deepfilter/runner.hpp"
#include "voice/dsp/denoisers.hpp"

namespace voice {
namespace {

// The set includes \r because getline leaves it on files with Windows line ends, and number would
// then reject the value. Text of blanks alone gives an empty string.
std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The whole text must be consumed: "480" parses, while "480x", an empty string or a value too
// large for Number gives nullopt.
template <class Number>
std::optional<Number> number(const std::string& text) {
  Number value{};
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
  std::map<std::string, std::string> values;
  std::string line;
  // Section headings have no '=' and are skipped, so keys from all sections share one map. emplace
  // keeps the first value of a repeated key.
  while (std::getline(file, line))
    if (const auto equals = line.find('='); equals != std::string::npos)
      values.emplace(trimmed(line.substr(0, equals)), trimmed(line.substr(equals + 1)));
  DeepFilterFormat format;
  std::size_t df_lookahead = 0;
  std::size_t conv_lookahead = 0;
  const std::pair<const char*, std::size_t*> counts[] = {{"sr", &format.sample_rate},
                                                         {"hop_size", &format.hop_size},
                                                         {"fft_size", &format.fft_size},
                                                         {"nb_erb", &format.erb_bands},
                                                         {"nb_df", &format.df_bins},
                                                         {"df_order", &format.df_order},
                                                         {"min_nb_erb_freqs", &format.min_erb_bins},
                                                         {"df_lookahead", &df_lookahead},
                                                         {"conv_lookahead", &conv_lookahead}};
  for (const auto& [key, target] : counts) {
    const auto found = values.find(key);
    // A missing key and an unreadable number both end in the "lacks" error.
    const auto value = found == values.end() ? std::nullopt : number<std::size_t>(found->second);
    if (!value)
      return quenda::Error(std::string("The DeepFilterNet3 configuration lacks \"") + key +
                           "\": " + config_ini.string());
    *target = *value;
  }
  // Optional, unlike the counts: without the key the format's default stays, and unreadable text
  // gives 1.0.
  if (const auto tau = values.find("norm_tau"); tau != values.end())
    format.norm_tau = number<float>(tau->second).value_or(1.0f);
  // The larger of the two, not their sum: 2 and 1 give 2.
  format.lookahead = std::max(df_lookahead, conv_lookahead);
  if (format.fft_size < 2 || format.df_bins > format.bins() || format.erb_bands == 0 ||
      format.df_order == 0 || format.norm_tau <= 0.0f)
    return quenda::Error("The DeepFilterNet3 configuration is inconsistent: " +
                         config_ini.string());
  return format;
}

quenda::Result<std::unique_ptr<FrameDenoiser>> open_deepfilter(const std::filesystem::path& folder,
                                                               const DeepFilterFormat& format) {
  return deepfilter::open_runner(folder, format);
}

}  // namespace voice
