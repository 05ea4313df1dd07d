/*
 * Checks sanitize_settings, which turns any settings record into one the program can use, and the
 * default folders it falls back to. A value outside a fixed set is replaced by the default, a
 * number above its limit is lowered to that limit, and nested records follow their own rules. The
 * old mirror is carried into the mixer once, guarded by the migrated flag. Sanitising must be
 * idempotent, which single tests check on chosen records and the last one on random ones.
 */
#include <gtest/gtest.h>

#include <random>

#include "app/settings/settings.hpp"
#include "app/settings/tests/random_settings.hpp"
#include "app/settings/tests/reply_sounds.hpp"
#include "platform/fake/environment.hpp"

namespace quenda::records {
namespace {

using testing::kNoSounds;

TEST(DefaultSettings, FoldersAreQuendaInTheUserFolders) {
  platform::fake::FakeEnvironment environment;
  // The folder is given with a trailing slash, and the result must not contain a double one.
  environment.set_folder(platform::KnownFolder::videos, "/home/u/Videos/");
  environment.set_folder(platform::KnownFolder::pictures, "/home/u/Bilder");
  const Settings defaults = default_settings(environment);
  EXPECT_EQ(defaults.output_dir, "/home/u/Videos/Quenda");
  EXPECT_EQ(defaults.shot_dir, "/home/u/Bilder/Quenda");

  // With no folders known to the environment the defaults still start with a slash, as the folder
  // rule further down requires.
  const Settings without_folders = default_settings(platform::fake::FakeEnvironment{});
  EXPECT_EQ(without_folders.output_dir, "/Videos/Quenda");
  EXPECT_EQ(without_folders.shot_dir, "/Pictures/Quenda");
}

// Two kinds of repair are mixed here. Choices such as fps 59 or buffer_seconds 45 go back to the
// default, 60 and 300, while volumes, boost and the monitor index stop at their upper bound.
// "Discord" becomes empty, so case is not folded to find a match.
TEST(SanitizeSettings, ValuesOutsideTheirSetsTakeTheDefaultAndNumbersTheirBound) {
  Settings s = default_settings();
  s.buffer_seconds = 45;
  s.max_size_mb = 100;
  s.bitrate_mbps = 25;
  s.fps = 59;
  s.audio_bitrate = 224;
  s.codec = "H264";
  s.resolution = "4k";
  s.rec_online = "Discord";
  s.indicator_corner = "center";
  // This is 2^63, which would turn negative in a signed 64-bit integer and slip under an upper
  // bound. The result must still be 63.
  s.monitor_index = std::uint64_t{1} << 63;
  s.system_volume = 250;
  s.mic_volume = 201;
  s.mic_boost_db = 21;
  s.player_volume = 101;
  s.rec_fps = 24;
  s.mode = " replay";
  s.capture_mode = "video";
  const Settings sanitized = sanitize_settings(s, kNoSounds);
  EXPECT_EQ(sanitized.buffer_seconds, 300u);
  EXPECT_EQ(sanitized.max_size_mb, 0u);
  EXPECT_EQ(sanitized.bitrate_mbps, 0u);
  EXPECT_EQ(sanitized.fps, 60u);
  EXPECT_EQ(sanitized.audio_bitrate, 192u);
  EXPECT_EQ(sanitized.codec, "h264");
  EXPECT_EQ(sanitized.resolution, "source");
  EXPECT_EQ(sanitized.rec_online, "");
  EXPECT_EQ(sanitized.indicator_corner, "top-right");
  EXPECT_EQ(sanitized.monitor_index, 63u);
  EXPECT_EQ(sanitized.system_volume, 200u);
  EXPECT_EQ(sanitized.mic_volume, 200u);
  EXPECT_EQ(sanitized.mic_boost_db, 20u);
  EXPECT_EQ(sanitized.player_volume, 100u);
  EXPECT_EQ(sanitized.rec_fps, 60u);
  EXPECT_EQ(sanitized.mode, "replay");
  EXPECT_EQ(sanitized.capture_mode, "shot");
}

// The bounds themselves, 200 and 63, are allowed. A device name is not cut or replaced for its
// length, even at 5000 characters.
TEST(SanitizeSettings, AllowedValuesStay) {
  Settings s = default_settings();
  s.buffer_seconds = 1200;
  s.max_size_mb = 10000;
  s.rec_fps = 15;
  s.rec_online = "nitro";
  s.system_volume = 200;
  s.monitor_index = 63;
  s.codec = "av1";
  s.launcher_style = "grid";
  s.system_device = std::string(5000, 'd');
  const Settings sanitized = sanitize_settings(s, kNoSounds);
  EXPECT_EQ(sanitized.buffer_seconds, 1200u);
  EXPECT_EQ(sanitized.max_size_mb, 10000u);
  EXPECT_EQ(sanitized.rec_fps, 15u);
  EXPECT_EQ(sanitized.rec_online, "nitro");
  EXPECT_EQ(sanitized.system_volume, 200u);
  EXPECT_EQ(sanitized.monitor_index, 63u);
  EXPECT_EQ(sanitized.codec, "av1");
  EXPECT_EQ(sanitized.launcher_style, "grid");
  EXPECT_EQ(sanitized.system_device.size(), 5000u);
}

TEST(SanitizeSettings, FoldersAndHotkeysMustBeUsable) {
  const Settings defaults = default_settings();
  // One text tried both as a folder and as a hotkey, with the expected fate in each role. The
  // flags differ because a folder must be a full path of at most 1024 bytes, while a hotkey may be
  // any text that is not blank, up to 64.
  struct Case {
    std::string value;
    bool kept_as_folder;
    bool kept_as_hotkey;
  };
  // Values are kept or replaced whole, never trimmed: a leading space means the path does not
  // start with a slash, while trailing spaces stay. U+3000, a wide space, counts as blank. The
  // long cases sit on either side of the limits, 64 and 65 for hotkeys, 1024 and 1025 for folders.
  const std::vector<Case> cases = {
      {"", false, false},
      {"   ", false, false},
      {"\u3000\t", false, false},
      // A folder is a full path: a relative one would follow the working folder.
      {"  /srv/clips  ", false, true},
      {"/srv/clips  ", true, true},
      {std::string(64, 'k'), false, true},
      {"/" + std::string(63, 'k'), true, true},
      {"/" + std::string(64, 'k'), true, false},
      {"/" + std::string(1023, 'f'), true, false},
      {"/" + std::string(1024, 'f'), false, false},
      {"NotAKey", false, true},
      {"clips/mine", false, true},
      // The system would cut the path at the NUL and reach "/srv".
      {std::string("/srv\0/clips", 11), false, true},
  };
  for (const Case& c : cases) {
    // Starting again from the defaults keeps one case from influencing the next.
    Settings s = defaults;
    s.output_dir = c.value;
    s.shot_dir = c.value;
    s.hotkey_save = c.value;
    s.hotkey_displays_off = c.value;
    const Settings sanitized = sanitize_settings(s, kNoSounds);
    EXPECT_EQ(sanitized.output_dir, c.kept_as_folder ? c.value : defaults.output_dir) << c.value;
    EXPECT_EQ(sanitized.shot_dir, c.kept_as_folder ? c.value : defaults.shot_dir) << c.value;
    EXPECT_EQ(sanitized.hotkey_save, c.kept_as_hotkey ? c.value : defaults.hotkey_save);
    EXPECT_EQ(sanitized.hotkey_displays_off,
              c.kept_as_hotkey ? c.value : defaults.hotkey_displays_off);
  }
}

// The targets cover the rules in order: 300 is cut to 200, the repeated "A" and the empty id are
// dropped, "B" keeps its muted flag, "C" keeps volume 0, and "D" finds the three places taken. The
// mirror itself stays in the record unchanged.
TEST(SanitizeSettings, MirrorIsCarriedIntoTheMixerOnce) {
  Settings s = default_settings();
  s.mirror.enabled = true;
  s.mirror.targets = {{"A", 300, false}, {"A", 100, false}, {"", 100, false},
                      {"B", 50, true},   {"C", 0, false},   {"D", 100, false}};
  const Settings once = sanitize_settings(s, kNoSounds);
  EXPECT_TRUE(once.audio.migrated);
  EXPECT_TRUE(once.audio.enabled);
  ASSERT_EQ(once.audio.devices.size(), 3u);
  EXPECT_EQ(once.audio.devices[0].id, "A");
  EXPECT_EQ(once.audio.devices[0].volume, 200u);
  EXPECT_EQ(once.audio.devices[1].id, "B");
  EXPECT_TRUE(once.audio.devices[1].muted);
  EXPECT_EQ(once.audio.devices[2].id, "C");
  EXPECT_EQ(once.audio.devices[2].volume, 0u);
  EXPECT_EQ(once.mirror, s.mirror);
  EXPECT_EQ(sanitize_settings(once, kNoSounds), once);

  // The mirror still lists its targets, so only the migrated flag keeps them from coming back
  // after the user has emptied the mixer and switched it off.
  Settings already = once;
  already.audio.enabled = false;
  already.audio.devices = {};
  const Settings kept = sanitize_settings(already, kNoSounds);
  EXPECT_FALSE(kept.audio.enabled);
  EXPECT_TRUE(kept.audio.devices.empty());
}

// The flag is set even when the mirror is off and there is nothing to carry over. Otherwise the
// defaults pass unchanged, so they obey the rules themselves.
TEST(SanitizeSettings, DefaultRecordIsMigratedWithTheMixerOff) {
  const Settings sanitized = sanitize_settings(default_settings(), kNoSounds);
  EXPECT_TRUE(sanitized.audio.migrated);
  EXPECT_FALSE(sanitized.audio.enabled);
  Settings expected = default_settings();
  expected.audio.migrated = true;
  EXPECT_EQ(sanitized, expected);
}

// An invalid key rule is removed from the list instead of being repaired, and the valid one stays.
// With migrated already set, the mirror is left alone and the volume 999 is simply lowered to 200.
TEST(SanitizeSettings, NestedRecordsAreSanitised) {
  Settings s = default_settings();
  s.key_remaps = {{300, 1, true}, {20, 27, true}};
  s.voice.denoiser = "RNNoise";
  s.audio.migrated = true;
  s.audio.pc_volume = 999;
  const Settings sanitized = sanitize_settings(s, kNoSounds);
  EXPECT_EQ(sanitized.key_remaps, (std::vector<KeyRule>{{20, 27, true}}));
  EXPECT_EQ(sanitized.voice.denoiser, "rnnoise");
  EXPECT_EQ(sanitized.audio.pc_volume, 200u);
}

TEST(SanitizeSettings, SecondPassChangesNothing) {
  std::mt19937_64 random(20261215);
  for (int round = 0; round < 500; ++round) {
    // The answer about reply sounds alternates between rounds, while the second pass is told they
    // exist. In odd rounds the answer thus changes between the passes, and the record must still
    // stay the same.
    const Settings once =
        sanitize_settings(random_settings(random), [&] { return round % 2 == 0; });
    const Settings twice = sanitize_settings(once, [] { return true; });
    ASSERT_EQ(twice, once) << "round " << round;
  }
}

}  // namespace
}  // namespace quenda::records
