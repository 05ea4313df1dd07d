#include "voice-types/config.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

namespace voice_types {
namespace {

struct FloatRange {
  float Config::*field;
  float low;
  float high;
};

constexpr FloatRange kFloatRanges[] = {
    {&Config::input_db, -24.0f, 24.0f},
    {&Config::output_db, -24.0f, 12.0f},
    {&Config::warmth_db, -12.0f, 12.0f},
    {&Config::body_db, -12.0f, 12.0f},
    {&Config::clarity_db, -12.0f, 12.0f},
    {&Config::high_pass_hz, 30.0f, 200.0f},
    {&Config::gate_db, -80.0f, -20.0f},
    {&Config::threshold_db, -40.0f, -3.0f},
    {&Config::ratio, 1.0f, 8.0f},
    {&Config::de_esser_db, -50.0f, -6.0f},
    {&Config::monitor_volume, 0.0f, 100.0f},
};

constexpr std::string_view kDenoisers[] = {"deepfilternet3", "rnnoise", "off"};
constexpr std::string_view kPresets[] = {"warm", "custom", "natural", "broadcast"};

constexpr std::size_t kMaxEndpointIdBytes = 2048;
constexpr std::size_t kMaxPresetNameBytes = 16;

// Names are compared byte for byte: "RNNoise" is no denoiser.
template <std::size_t N>
void keep_if_listed(std::string& name, const std::string_view (&names)[N],
                    std::string_view fallback) {
  if (std::ranges::find(names, name) == std::end(names)) name = fallback;
}

}  // namespace

Config default_config() {
  return Config{};
}

Config sanitize_config(Config config) {
  static const Config defaults = default_config();
  config.version = 1;
  keep_if_listed(config.denoiser, kDenoisers, "rnnoise");
  keep_if_listed(config.preset, kPresets, "custom");
  config.input_channel = std::min(std::max(config.input_channel, -1), 63);
  for (const auto& range : kFloatRanges) {
    float& value = config.*range.field;
    value = std::isfinite(value) ? std::min(std::max(value, range.low), range.high)
                                 : defaults.*range.field;
  }
  config.call_eq = sanitize_bands(config.call_eq);
  if (config.call_eq_preset.size() > kMaxPresetNameBytes) config.call_eq_preset = "custom";
  for (std::string* id : {&config.input_device, &config.output_device, &config.recording_device,
                          &config.monitor_device}) {
    if (id->size() > kMaxEndpointIdBytes) id->clear();
  }
  return config;
}

}  // namespace voice_types
