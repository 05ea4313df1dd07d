#include "app/settings/mixer.hpp"

#include <algorithm>

#include "voice-types/config.hpp"

namespace quenda::records {

namespace {
constexpr std::uint32_t kMaxVolume = 200;
constexpr std::size_t kMaxDeviceIdBytes = 512;
constexpr std::size_t kMaxPresetBytes = 16;
}  // namespace

Channel default_channel() {
  return Channel{};
}

MixerConfig default_mixer_config() {
  MixerConfig config;
  config.speakers = default_channel();
  config.clip_voice = default_clip_voice_config();
  return config;
}

Channel sanitize_channel(Channel channel) {
  channel.volume = std::min(channel.volume, kMaxVolume);
  channel.eq = voice_types::sanitize_bands(channel.eq);
  if (channel.eq_preset.empty() || channel.eq_preset.size() > kMaxPresetBytes) {
    channel.eq_preset = "custom";
  }
  if (channel.id.size() > kMaxDeviceIdBytes) channel.id.clear();
  return channel;
}

std::vector<Channel> filter_mixer_devices(std::vector<Channel> devices,
                                          const std::string& speakers_id) {
  std::vector<std::string> seen = {speakers_id};
  std::vector<Channel> kept;
  for (Channel& device : devices) {
    if (kept.size() == kMaxMixerDevices) break;
    Channel channel = sanitize_channel(std::move(device));
    if (channel.id.empty()) continue;
    const bool repeated = std::find(seen.begin(), seen.end(), channel.id) != seen.end();
    seen.push_back(channel.id);
    if (!repeated) kept.push_back(std::move(channel));
  }
  return kept;
}

MixerConfig sanitize_mixer_config(MixerConfig config, const ReplySoundCheck& has_reply_sounds) {
  if (config.view != "simple") config.view = "mixer";
  config.pc_volume = std::min(config.pc_volume, kMaxVolume);
  config.speakers = sanitize_channel(std::move(config.speakers));
  config.devices = filter_mixer_devices(std::move(config.devices), config.speakers.id);
  if (config.restore_device.size() > kMaxDeviceIdBytes) config.restore_device.clear();
  config.clip_voice = sanitize_clip_voice_config(std::move(config.clip_voice), has_reply_sounds);
  return config;
}

std::vector<Channel> legacy_targets_to_channels(const std::vector<LegacyTarget>& targets) {
  std::vector<Channel> channels;
  channels.reserve(targets.size());
  for (const LegacyTarget& target : targets) {
    Channel channel = default_channel();
    channel.id = target.id;
    channel.volume = target.volume;
    channel.muted = target.muted;
    channels.push_back(std::move(channel));
  }
  return channels;
}

}  // namespace quenda::records
