/*
 * Builds, repairs and declares the audio mixer's settings. The sanitiser handles the speakers
 * first and then the devices, which may not repeat the speakers' endpoint, and passes the
 * clip-by-voice part on to its own sanitiser. Targets of the older mirroring are turned into
 * channels without any checks, so their result has to go through the mixer's sanitiser afterwards.
 * The declarations tie each record's JSON keys to its members.
 */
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
  // The members of ClipVoiceConfig start without phrases, replies or a voice, so the built-in ones
  // have to be put in here.
  config.clip_voice = default_clip_voice_config();
  return config;
}

Channel sanitize_channel(Channel channel) {
  // The volume is unsigned, so only the upper end needs a bound: 250 becomes 200.
  channel.volume = std::min(channel.volume, kMaxVolume);
  channel.eq = voice_types::sanitize_bands(channel.eq);
  // Only the preset's name is replaced; the bands keep their sanitised values, which "custom" then
  // labels.
  if (channel.eq_preset.empty() || channel.eq_preset.size() > kMaxPresetBytes) {
    channel.eq_preset = "custom";
  }
  // An over-long id is cleared, not cut, since a shortened id would no longer name the same
  // endpoint. The channel then counts as having no device.
  if (channel.id.size() > kMaxDeviceIdBytes) channel.id.clear();
  return channel;
}

std::vector<Channel> filter_mixer_devices(std::vector<Channel> devices,
                                          const std::string& speakers_id) {
  // Starting with the speakers' id makes a device that repeats it drop out. With speakers "a" and
  // devices "b", "a", "b", "c", the result is "b", "c".
  std::vector<std::string> seen = {speakers_id};
  std::vector<Channel> kept;
  for (Channel& device : devices) {
    if (kept.size() == kMaxMixerDevices) break;
    // Sanitising comes before the id tests, so a device whose over-long id was just cleared is
    // dropped as empty.
    Channel channel = sanitize_channel(std::move(device));
    if (channel.id.empty()) continue;
    const bool repeated = std::find(seen.begin(), seen.end(), channel.id) != seen.end();
    // The id has to be copied before the channel is moved into the result below.
    seen.push_back(channel.id);
    if (!repeated) kept.push_back(std::move(channel));
  }
  return kept;
}

MixerConfig sanitize_mixer_config(MixerConfig config, const ReplySoundCheck& has_reply_sounds) {
  // Every word but "simple" becomes "mixer", including an empty one.
  if (config.view != "simple") config.view = "mixer";
  config.pc_volume = std::min(config.pc_volume, kMaxVolume);
  config.speakers = sanitize_channel(std::move(config.speakers));
  // Runs after the speakers were sanitised, as it compares against their final id, which may just
  // have been cleared.
  config.devices = filter_mixer_devices(std::move(config.devices), config.speakers.id);
  if (config.restore_device.size() > kMaxDeviceIdBytes) config.restore_device.clear();
  config.clip_voice = sanitize_clip_voice_config(std::move(config.clip_voice), has_reply_sounds);
  return config;
}

// Neither the volume nor the number of targets is limited here; a volume of 300 or a fourth target
// passes through until sanitize_mixer_config bounds them.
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

namespace quenda::records {

// Missing keys take the member initialisers of Channel, so an entry with only an "id" is an
// unmuted channel at volume 100 with the "flat" preset.
static const auto& declaration(record::of<Channel>) {
  static const auto fields = record::with_defaults<Channel>(
      "Channel", record::field("id", &Channel::id), record::field("volume", &Channel::volume),
      record::field("muted", &Channel::muted), record::field("pc", &Channel::pc),
      record::field("me", &Channel::me), record::field("eqOn", &Channel::eq_on),
      record::field("eqPreset", &Channel::eq_preset), record::field("eq", &Channel::eq));
  return fields;
}

const record::Codec<Channel>& record_codec(record::of<Channel>) {
  return record::compiled<Channel>;
}

static const auto& declaration(record::of<MixerConfig>) {
  using M = MixerConfig;
  // Takes its defaults from the function, not from the member initialisers, so that a record
  // without "clipVoice" still gets the built-in phrases and replies.
  static const auto fields = record::with_defaults_from<M>(
      "Config", default_mixer_config, record::field("enabled", &M::enabled),
      record::field("view", &M::view), record::field("pcVolume", &M::pc_volume),
      record::field("pcMuted", &M::pc_muted), record::field("speakers", &M::speakers),
      record::field("devices", &M::devices), record::field("cableMode", &M::cable_mode),
      record::field("restoreDevice", &M::restore_device),
      record::field("clipVoice", &M::clip_voice), record::field("migrated", &M::migrated));
  return fields;
}

const record::Codec<MixerConfig>& record_codec(record::of<MixerConfig>) {
  return record::compiled<MixerConfig>;
}

static const auto& declaration(record::of<PreCable>) {
  // Both keys are required: half a pair could not tell an endpoint that was never stored from an
  // empty one.
  static const auto fields =
      record::with_required_keys<PreCable>("PreCable", record::field("output", &PreCable::output),
                                           record::field("input", &PreCable::input));
  return fields;
}

const record::Codec<PreCable>& record_codec(record::of<PreCable>) {
  return record::compiled<PreCable>;
}

static const auto& declaration(record::of<LegacyTarget>) {
  // A target without "volume" reads as 0, not as the 100 of a new channel, and the conversion to a
  // channel carries that 0 over.
  static const auto fields = record::with_defaults<LegacyTarget>(
      "LegacyTarget", record::field("id", &LegacyTarget::id),
      record::field("volume", &LegacyTarget::volume), record::field("muted", &LegacyTarget::muted));
  return fields;
}

const record::Codec<LegacyTarget>& record_codec(record::of<LegacyTarget>) {
  return record::compiled<LegacyTarget>;
}

static const auto& declaration(record::of<LegacyMirror>) {
  static const auto fields = record::with_defaults<LegacyMirror>(
      "LegacyMirror", record::field("enabled", &LegacyMirror::enabled),
      record::field("targets", &LegacyMirror::targets));
  return fields;
}

const record::Codec<LegacyMirror>& record_codec(record::of<LegacyMirror>) {
  return record::compiled<LegacyMirror>;
}

static const auto& declaration(record::of<CableInfo>) {
  static const auto fields = record::with_required_keys<CableInfo>(
      "CableInfo", record::field("renderId", &CableInfo::render_id),
      record::field("captureId", &CableInfo::capture_id), record::field("name", &CableInfo::name));
  return fields;
}

const record::Codec<CableInfo>& record_codec(record::of<CableInfo>) {
  return record::compiled<CableInfo>;
}

}  // namespace quenda::records
