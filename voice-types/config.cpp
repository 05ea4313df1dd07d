/*
 * Holds the allowed values of the settings in tables, applies them in sanitize_config, and ties
 * each setting to its record key. Sanitising takes its argument by value and returns the corrected
 * copy, so the caller's own record stays as it was. The record table carries no limits, which
 * leaves it to whoever reads a record to sanitise the result before relying on a range.
 */
#include "voice-types/config.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

namespace voice_types {
namespace {

// One float setting and its inclusive bounds. The member pointer lets a single loop check all the
// rows; a new float setting goes unchecked until it has a row in the table.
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
  // An empty name is not in either list, so it too becomes the fallback.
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
  // Out-of-range channels go to the nearer end: -5 becomes -1, the average, and 100 becomes 63.
  config.input_channel = std::min(std::max(config.input_channel, -1), 63);
  for (const auto& range : kFloatRanges) {
    float& value = config.*range.field;
    // The finite test has to come first, because a NaN compares false with both bounds and would
    // pass through min and max unchanged. A ratio of 20 becomes 8, an infinite one the default 2.
    value = std::isfinite(value) ? std::min(std::max(value, range.low), range.high)
                                 : defaults.*range.field;
  }
  config.call_eq = sanitize_bands(config.call_eq);
  // Only the length is checked here, so a short name that nobody knows is kept.
  if (config.call_eq_preset.size() > kMaxPresetNameBytes) config.call_eq_preset = "custom";
  for (std::string* id : {&config.input_device, &config.output_device, &config.recording_device,
                          &config.monitor_device}) {
    // An id that is too long is dropped whole, as a shortened one would no longer match its
    // endpoint. Exactly 2048 bytes still pass.
    if (id->size() > kMaxEndpointIdBytes) id->clear();
  }
  return config;
}

}  // namespace voice_types

namespace voice_types {

// Built on the first call and kept for the rest of the run, so the returned reference stays valid.
// The key strings are the stored format: after renaming one, records written earlier lack the new
// key and that setting falls back to its default.
static const auto& declaration(quenda::record::of<Config>) {
  using quenda::record::field;
  static const auto declared = quenda::record::with_defaults_from<Config>(
      "Config", default_config, field("version", &Config::version),
      field("inputDevice", &Config::input_device), field("outputDevice", &Config::output_device),
      field("recordingDevice", &Config::recording_device),
      field("inputChannel", &Config::input_channel), field("denoiser", &Config::denoiser),
      field("preset", &Config::preset), field("inputDb", &Config::input_db),
      field("outputDb", &Config::output_db), field("warmthDb", &Config::warmth_db),
      field("bodyDb", &Config::body_db), field("clarityDb", &Config::clarity_db),
      field("highPass", &Config::high_pass), field("highPassHz", &Config::high_pass_hz),
      field("expander", &Config::expander), field("gateDb", &Config::gate_db),
      field("compressor", &Config::compressor), field("thresholdDb", &Config::threshold_db),
      field("ratio", &Config::ratio), field("deEsser", &Config::de_esser),
      field("deEsserDb", &Config::de_esser_db), field("eq", &Config::eq),
      field("bypass", &Config::bypass), field("muted", &Config::muted),
      field("monitor", &Config::monitor), field("monitorDevice", &Config::monitor_device),
      field("monitorVolume", &Config::monitor_volume),
      field("startWithApp", &Config::start_with_app), field("callEqOn", &Config::call_eq_on),
      field("callEqPreset", &Config::call_eq_preset), field("callEq", &Config::call_eq));
  return declared;
}

const quenda::record::Codec<Config>& record_codec(quenda::record::of<Config>) {
  return quenda::record::compiled<Config>;
}

}  // namespace voice_types
