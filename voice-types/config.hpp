#pragma once

#include <cstdint>
#include <string>

#include "common/json/record.hpp"
#include "voice-types/eq.hpp"

namespace voice_types {

// Every Voice Studio setting of the user. The main program and the Voice Studio worker hold the
// same record, with the same defaults and the same normalisation; reading never normalises.
struct Config {
  std::uint32_t version = 1;
  // Endpoint ids as the worker reports them, not display names; empty is none chosen.
  std::string input_device;
  std::string output_device;
  std::string recording_device;
  // 0 to 63 picks one microphone channel; -1 is the average of all channels.
  std::int32_t input_channel = 0;
  std::string denoiser = "rnnoise";
  std::string preset = "natural";
  float input_db = 0.0f;
  float output_db = 0.0f;
  float warmth_db = 0.0f;
  float body_db = 0.0f;
  float clarity_db = 0.0f;
  bool high_pass = true;
  float high_pass_hz = 70.0f;
  bool expander = true;
  float gate_db = -55.0f;
  bool compressor = true;
  float threshold_db = -18.0f;
  float ratio = 2.0f;
  bool de_esser = true;
  float de_esser_db = -24.0f;
  bool eq = true;
  bool bypass = false;
  bool muted = false;
  bool monitor = false;
  std::string monitor_device;
  float monitor_volume = 50.0f;
  bool start_with_app = false;
  bool call_eq_on = true;
  std::string call_eq_preset = "flat";
  BandGains call_eq{};

  friend bool operator==(const Config&, const Config&) = default;
};

Config default_config();

// Every reader and writer of the record comes from this one table, in the key order of every
// writer. A missing key takes its default_config value.
const quenda::record::Codec<Config>& record_codec(quenda::record::of<Config>);

// Brings every field within its allowed values; a wrong value is silently replaced, a number that
// is not finite by the field's default rather than the nearer bound.
Config sanitize_config(Config config);

}  // namespace voice_types
