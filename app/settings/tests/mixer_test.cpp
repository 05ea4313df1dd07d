/*
 * Checks the bounds and filters for mixer channels, from a single channel through the device list
 * to the whole mixer record, and the conversion of old mirror targets into channels. Channels are
 * built from the default one with a given id, and lists are compared by their ids, so each test
 * shows just the members it is about.
 */
#include "app/settings/mixer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/settings/tests/reply_sounds.hpp"

namespace quenda::records {
namespace {

using testing::kNoSounds;

Channel device(std::string id) {
  Channel channel = default_channel();
  channel.id = std::move(id);
  return channel;
}

std::vector<std::string> ids_of(const std::vector<Channel>& channels) {
  std::vector<std::string> ids;
  for (const Channel& channel : channels)
    ids.push_back(channel.id);
  return ids;
}

TEST(SanitizeChannel, BoundsVolumeGainsPresetAndId) {
  Channel channel = device(std::string(513, 'x'));
  channel.volume = 201;
  // Gains are rounded to whole numbers with halves going away from zero, so 2.5 gives 3 and -2.5
  // gives -3. They are then held within -12 and 12, and a NaN becomes 0.
  channel.eq = {2.5f, -2.5f, 12.7f, -30.0f, std::numeric_limits<float>::quiet_NaN(), 0.4f};
  channel.eq_preset = std::string(17, 'p');
  const Channel sanitized = sanitize_channel(channel);
  EXPECT_EQ(sanitized.volume, 200u);
  EXPECT_EQ(sanitized.eq, (std::array<float, 6>{3, -3, 12, -12, 0, 0}));
  EXPECT_EQ(sanitized.eq_preset, "custom");
  EXPECT_EQ(sanitized.id, "");

  // An id of 512 characters is the longest kept; the one of 513 above was emptied, not cut, since
  // a shortened id would name a different device.
  Channel kept = device(std::string(512, 'x'));
  kept.volume = 200;
  kept.eq_preset = "warm";
  EXPECT_EQ(sanitize_channel(kept), kept);
  kept.eq_preset = "";
  EXPECT_EQ(sanitize_channel(kept).eq_preset, "custom");
}

TEST(FilterMixerDevices, KeepsThreeDistinctIdsOtherThanTheSpeakers) {
  std::vector<Channel> devices;
  // In order: "A" is kept, the empty id and the second "A" are dropped, "B" is kept, "S" is
  // dropped as the speakers, "C" fills the third place and "D" finds none left.
  for (const char* id : {"A", "", "A", "B", "S", "C", "D"})
    devices.push_back(device(id));
  EXPECT_EQ(ids_of(filter_mixer_devices(devices, "S")), (std::vector<std::string>{"A", "B", "C"}));
}

TEST(FilterMixerDevices, IdsDifferingInCaseAreDistinctAndLongIdsDropped) {
  std::vector<Channel> devices = {device(std::string(513, 'a')), device("a"), device("A")};
  EXPECT_EQ(ids_of(filter_mixer_devices(devices, "")), (std::vector<std::string>{"a", "A"}));
}

TEST(FilterMixerDevices, DevicesAreSanitised) {
  Channel loud = device("A");
  loud.volume = 300;
  EXPECT_EQ(filter_mixer_devices({loud}, "S").at(0).volume, 200u);
}

TEST(SanitizeMixerConfig, NormalisesEveryMember) {
  MixerConfig config = default_mixer_config();
  config.view = "Simple";
  config.pc_volume = 250;
  config.restore_device = std::string(513, 'r');
  config.speakers = device("S");
  // The speakers' own id is among the devices, so only "A" may remain.
  config.devices = {device("S"), device("A")};
  config.clip_voice.who = "all";
  const MixerConfig sanitized = sanitize_mixer_config(config, kNoSounds);
  EXPECT_EQ(sanitized.view, "mixer");
  EXPECT_EQ(sanitized.pc_volume, 200u);
  EXPECT_EQ(sanitized.restore_device, "");
  EXPECT_EQ(ids_of(sanitized.devices), (std::vector<std::string>{"A"}));
  EXPECT_EQ(sanitized.clip_voice.who, "me");

  config.view = "simple";
  config.restore_device = std::string(512, 'r');
  const MixerConfig kept = sanitize_mixer_config(config, kNoSounds);
  EXPECT_EQ(kept.view, "simple");
  EXPECT_EQ(kept.restore_device.size(), 512u);
}

TEST(LegacyTargetsToChannels, TakesOverIdVolumeAndMute) {
  // The conversion bounds and filters nothing: volume 300 and the empty id come through unchanged,
  // and limiting them is left to the sanitising functions.
  const std::vector<LegacyTarget> targets = {{"A", 300, true}, {"", 0, false}};
  const auto channels = legacy_targets_to_channels(targets);
  ASSERT_EQ(channels.size(), 2u);
  Channel first = device("A");
  first.volume = 300;
  first.muted = true;
  EXPECT_EQ(channels[0], first);
  Channel second = device("");
  second.volume = 0;
  EXPECT_EQ(channels[1], second);
}

}  // namespace
}  // namespace quenda::records
