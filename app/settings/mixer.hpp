#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "app/settings/clip_voice.hpp"
#include "common/json/record.hpp"

namespace quenda::records {

// One output of the mixer with its volume, sources and equaliser.
struct Channel {
  std::string id;  // endpoint id; empty = no device chosen
  std::uint32_t volume = 100;
  bool muted = false;
  bool pc = true;
  bool me = false;
  bool eq_on = true;
  std::string eq_preset = "flat";
  std::array<float, 6> eq{};  // dB per band

  friend bool operator==(const Channel&, const Channel&) = default;
};

// The audio mixer's settings, "audio" of the settings.
struct MixerConfig {
  bool enabled = false;
  std::string view = "mixer";
  std::uint32_t pc_volume = 100;
  bool pc_muted = false;
  Channel speakers;
  std::vector<Channel> devices;
  bool cable_mode = false;
  std::string restore_device;
  ClipVoiceConfig clip_voice;
  bool migrated = false;  // the old mirror settings have been carried over

  friend bool operator==(const MixerConfig&, const MixerConfig&) = default;
};

// Windows' default endpoints as they were before the virtual cable was installed.
struct PreCable {
  std::string output;
  std::string input;

  friend bool operator==(const PreCable&, const PreCable&) = default;
};

// One output of the older audio mirroring.
struct LegacyTarget {
  std::string id;
  std::uint32_t volume = 0;
  bool muted = false;

  friend bool operator==(const LegacyTarget&, const LegacyTarget&) = default;
};

// The older audio mirroring settings, kept only to be carried into the mixer once.
struct LegacyMirror {
  bool enabled = false;
  std::vector<LegacyTarget> targets;

  friend bool operator==(const LegacyMirror&, const LegacyMirror&) = default;
};

// The sound cable the mixer found.
struct CableInfo {
  std::string render_id;
  std::string capture_id;
  std::string name;

  friend bool operator==(const CableInfo&, const CableInfo&) = default;
};

inline constexpr std::size_t kMaxMixerDevices = 3;

Channel default_channel();
MixerConfig default_mixer_config();

const record::Codec<Channel>& record_codec(record::of<Channel>);

const record::Codec<MixerConfig>& record_codec(record::of<MixerConfig>);

const record::Codec<PreCable>& record_codec(record::of<PreCable>);

const record::Codec<LegacyTarget>& record_codec(record::of<LegacyTarget>);

const record::Codec<LegacyMirror>& record_codec(record::of<LegacyMirror>);

const record::Codec<CableInfo>& record_codec(record::of<CableInfo>);

Channel sanitize_channel(Channel channel);

// The devices, each sanitised, without empty ids and ids met before (the speakers' id counts as
// met), at most three; the ones after the third kept are dropped unseen.
std::vector<Channel> filter_mixer_devices(std::vector<Channel> devices,
                                          const std::string& speakers_id);

MixerConfig sanitize_mixer_config(MixerConfig config, const ReplySoundCheck& has_reply_sounds);

// One channel per target, in order: id, volume and mute taken over, the rest as a new channel.
std::vector<Channel> legacy_targets_to_channels(const std::vector<LegacyTarget>& targets);

}  // namespace quenda::records
