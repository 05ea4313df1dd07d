#include <gtest/gtest.h>

#include <cmath>

#include "app/mixer/tests/mixer_fixture.hpp"
#include "common/json/record.hpp"

namespace quenda::app::mixer {
namespace {

using json::Value;
using platform::AudioDirection;
using platform::AudioRole;

class MixerControlTest : public ::testing::Test, public testing::MixerFixture {
 protected:
  // Headphones, Speakers, a Hi-Fi Cable pair and a VB-Audio device.
  void desktop() {
    output("headphones", "Headphones");
    // Listed ahead of Speakers on purpose: a search for the first real output has to pass over
    // this one to reach "speakers".
    output("vb_other", "VB-Audio Voicemeeter Input");
    output("speakers", "Speakers");
    output("hifi", "Hi-Fi Cable Input (VB-Audio Hi-Fi Cable)");
    input("mic", "Microphone");
    input("hifi_out", "Hi-Fi Cable Output (VB-Audio Hi-Fi Cable)");
  }
  records::MixerConfig cable_mode_config() {
    records::MixerConfig config = records::default_mixer_config();
    config.enabled = true;
    config.cable_mode = true;
    return config;
  }
};

// The key is matched without regard to case. A lettered cable needs its letter to end the word and
// something to follow it, so "CABLE-Ax Input" and a bare "CABLE-A" give none, while the Hi-Fi name
// counts anywhere in the text.
TEST_F(MixerControlTest, CableKeysFollowTheNames) {
  struct Case {
    const char* name;
    std::optional<std::string> key;
  };
  for (const Case& c : std::vector<Case>{{"CABLE-B Input (VB-Audio Cable B)", "cable-b"},
                                         {"cable-a Output", "cable-a"},
                                         {"CABLE-Ax Input", std::nullopt},
                                         {"CABLE-A", std::nullopt},
                                         {"My HI-FI CABLE thing", "hi-fi cable"},
                                         {"CABLE Input (VB-Audio Virtual Cable)", std::nullopt}})
    EXPECT_EQ(cable_key(c.name), c.key) << c.name;
}

TEST_F(MixerControlTest, TheCableIsTheFirstKeyWithBothSides) {
  output("b", "CABLE-B Input (VB-Audio Cable B)");
  input("b_out", "CABLE-B Output (VB-Audio Cable B)");
  EXPECT_EQ(find_pc_cable(control), (records::CableInfo{"b", "b_out", "CABLE-B Input"}));
  // Only the output side of the Hi-Fi pair exists at this point, so the search must skip it and
  // settle on CABLE-A, which outranks CABLE-B although it was added later.
  output("hifi", "Hi-Fi Cable Input (VB-Audio Hi-Fi Cable)");
  output("a", "CABLE-A Input (VB-Audio Cable A)");
  input("a_out", "CABLE-A Output (VB-Audio Cable A)");
  EXPECT_EQ(find_pc_cable(control), (records::CableInfo{"a", "a_out", "CABLE-A Input"}));
  // Completing the Hi-Fi pair moves it to the front, which shows that the order of the keys
  // decides and not the order in which endpoints appeared.
  input("hifi_out", "Hi-Fi Cable Output (VB-Audio Hi-Fi Cable)");
  EXPECT_EQ(find_pc_cable(control), (records::CableInfo{"hifi", "hifi_out", "Hi-Fi Cable"}));
}

TEST_F(MixerControlTest, CableModeMakesTheCableTheDefaultAndRemembersTheHeadphones) {
  desktop();
  default_output("headphones");
  auto changed = apply_mixer(host, cable_mode_config(), voice_types::default_config(), false);
  ASSERT_TRUE(changed.has_value());
  EXPECT_EQ(changed->restore_device, "headphones");
  EXPECT_EQ(changed->speakers.id, "headphones");
  // The list holds just the mixer's own switches, one for each role; the default chosen during
  // setup is not in it.
  EXPECT_EQ(control.default_changes(),
            (std::vector<std::pair<std::string, AudioRole>>{{"hifi", AudioRole::console},
                                                            {"hifi", AudioRole::multimedia},
                                                            {"hifi", AudioRole::communications}}));
  // Applying the returned config again yields nothing, meaning there is no further change for the
  // caller to save.
  EXPECT_EQ(apply_mixer(host, *changed, voice_types::default_config(), false), std::nullopt);
}

TEST_F(MixerControlTest, OnlyTheCommunicationsRoleIsSwitchedWhenTheRestIsTheCable) {
  desktop();
  default_output("hifi");
  control.set_default(AudioDirection::Output, AudioRole::communications, "headphones");
  records::MixerConfig config = cable_mode_config();
  // Both fields are filled in beforehand, so the config needs no change and the call returns
  // nothing even though it still switches a role.
  config.restore_device = "headphones";
  config.speakers.id = "headphones";
  EXPECT_EQ(apply_mixer(host, config, voice_types::default_config(), false), std::nullopt);
  EXPECT_EQ(control.default_changes(),
            (std::vector<std::pair<std::string, AudioRole>>{{"hifi", AudioRole::communications}}));
}

TEST_F(MixerControlTest, AnUnpluggedRestoreDeviceFallsBackToTheFirstRealOutput) {
  desktop();
  default_output("hifi");
  // With the headphones inactive, the remaining candidates in order are the VB-Audio device,
  // Speakers and the cable itself; only Speakers is a real output.
  control.set_active(AudioDirection::Output, "headphones", false);
  records::MixerConfig config = records::default_mixer_config();
  config.restore_device = "headphones";
  apply_mixer(host, config, voice_types::default_config(), false);
  EXPECT_EQ(control.default_endpoint(AudioDirection::Output, AudioRole::console), "speakers");
  EXPECT_EQ(control.default_endpoint(AudioDirection::Output, AudioRole::communications),
            "speakers");
}

// Runs in two stages: first the saved file must survive an apply that finds no cable, then, with a
// cable pair present and set as both defaults, the same call must restore the defaults and remove
// the file.
TEST_F(MixerControlTest, TheDefaultsSavedBeforeAnInstallComeBackOnceACableIsThere) {
  output("headphones", "Headphones");
  input("mic", "Microphone");
  default_output("headphones");
  default_input("mic");
  save_pre_cable_defaults(app, control);
  EXPECT_EQ(*files.read(pre_cable_path(app)), R"({"output":"headphones","input":"mic"})");
  // Without a cable the file waits.
  records::MixerConfig config = records::default_mixer_config();
  config.restore_device = "headphones";
  apply_mixer(host, config, voice_types::default_config(), false);
  EXPECT_TRUE(files.read(pre_cable_path(app)).ok());

  // The saved output is now empty, so the two sides are restored from different places: the
  // microphone from this file and the headphones from the config's `restore_device`.
  ASSERT_TRUE(files.replace_atomically(pre_cable_path(app), R"({"output":"","input":"mic"})"));
  output("hifi", "Hi-Fi Cable Input (VB-Audio Hi-Fi Cable)");
  input("hifi_out", "Hi-Fi Cable Output (VB-Audio Hi-Fi Cable)");
  default_output("hifi");
  default_input("hifi_out");
  apply_mixer(host, config, voice_types::default_config(), false);
  EXPECT_EQ(control.default_endpoint(AudioDirection::Input, AudioRole::console), "mic");
  EXPECT_EQ(control.default_endpoint(AudioDirection::Output, AudioRole::console), "headphones");
  EXPECT_FALSE(files.read(pre_cable_path(app)).ok());
}

// Both ids are saved empty: the output because its name marks it as a VB-Audio device, the input
// because no default input was set.
TEST_F(MixerControlTest, ACableOutputIsNotSavedAsThePreviousDefault) {
  output("vb", "VB-Audio Voicemeeter Input");
  default_output("vb");
  save_pre_cable_defaults(app, control);
  EXPECT_EQ(*files.read(pre_cable_path(app)), R"({"output":"","input":""})");
}

TEST_F(MixerControlTest, StoppingGivesTheDefaultBack) {
  desktop();
  default_output("hifi");
  records::MixerConfig config = records::default_mixer_config();
  config.restore_device = "speakers";
  {
    // The config goes straight into the shared record and no mixer run is started, so the restore
    // has to work from `restore_device` alone. The scope ends the lock before `stop_mixer` is
    // called.
    std::lock_guard lock(host.shared_mutex);
    host.shared->config = config;
  }
  stop_mixer(host);
  EXPECT_EQ(control.default_endpoint(AudioDirection::Output, AudioRole::console), "speakers");
}

// A stream layer whose render opens wait until the test lets them go.
class SlowOpens final : public testing::ForwardingStreams {
 public:
  using ForwardingStreams::ForwardingStreams;
  void release() {
    {
      // The flag changes under the mutex so that an opener between testing it and going to sleep
      // cannot miss the notification. It is never cleared, so later opens pass straight through.
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }
  bool waiting() {
    std::lock_guard lock(mutex_);
    return waiting_;
  }
  Result<std::unique_ptr<platform::RenderStream>> open_render(
      platform::RenderOptions options) override {
    std::unique_lock lock(mutex_);
    // Stays true once set, so a test that polls `waiting()` cannot miss the moment.
    waiting_ = true;
    // The wait gives up the mutex while it sleeps, which is what lets `waiting()` and `release()`
    // run meanwhile. It is held again during the inner open.
    changed_.wait(lock, [this] { return released_; });
    return inner_.open_render(std::move(options));
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool waiting_ = false;
  bool released_ = false;
};

TEST_F(MixerControlTest, TurningOffDuringASlowOpenNeverLeavesOn) {
  desktop();
  default_output("headphones");
  SlowOpens slow(streams);
  // Has to be in place before `apply_mixer` turns the mixer on, or the opens would not go through
  // the slow layer.
  connection = &slow;
  records::MixerConfig config = records::default_mixer_config();
  config.enabled = true;
  config.devices.push_back(records::default_channel());
  config.devices.back().id = "speakers";
  apply_mixer(host, config, voice_types::default_config(), false);
  ASSERT_TRUE(eventually([&] { return slow.waiting(); }));
  std::shared_ptr<std::atomic<bool>> ended;
  {
    std::lock_guard lock(host.thread_mutex);
    // Holds its own reference to the flag, so it can still be read after turning off, whatever
    // becomes of `host.thread`.
    ended = host.thread->ended;
  }
  config.enabled = false;
  apply_mixer(host, config, voice_types::default_config(), false);
  // The open is still blocked here, so turning off must report "off" without waiting for it.
  EXPECT_EQ(host_state(), "off");
  slow.release();
  // Checking again only after the thread has ended gives the late open its chance to write another
  // state over "off".
  ASSERT_TRUE(eventually([&] { return ended->load(); }));
  EXPECT_EQ(host_state(), "off");
}

// Begins with no endpoints at all, where the fallback values show, then adds devices and applies a
// config that leaves the mixer disabled.
TEST_F(MixerControlTest, TheStateOfAMixerNeverTurnedOn) {
  Value state = mixer_state_json(host);
  EXPECT_EQ(*state.find("state"), Value("off"));
  EXPECT_TRUE(state.find("cable")->is_null());
  EXPECT_EQ(*state.find("outputs"), Value(json::Array{}));
  EXPECT_EQ(*state.find("defaultId"), Value(""));
  EXPECT_EQ(*state.find("windowsVolume"), Value(100));
  EXPECT_EQ(*state.find("windowsMuted"), Value(false));
  EXPECT_EQ(set_windows_volume(host, 50, false).error().text(), "No output device");
  EXPECT_TRUE(reply_targets(host).empty());

  desktop();
  default_output("headphones");
  apply_mixer(host, records::default_mixer_config(), voice_types::default_config(), false);
  // 150 is clamped to 100, which the state reads back below.
  ASSERT_TRUE(set_windows_volume(host, 150, true).ok());
  state = mixer_state_json(host);
  EXPECT_EQ(*state.find("defaultId"), Value("headphones"));
  EXPECT_EQ(*state.find("windowsVolume"), Value(100));
  EXPECT_EQ(*state.find("windowsMuted"), Value(true));
  // The cable is reported although the mixer is disabled, so `apply_mixer` looks for it either
  // way.
  EXPECT_EQ(*state.find("cable"),
            record::to_value(records::CableInfo{"hifi", "hifi_out", "Hi-Fi Cable"}));
  // The gain is 1.0 even though the default output has just been muted: a disabled mixer's reply
  // target takes no account of the Windows volume or mute.
  EXPECT_EQ(reply_targets(host), (std::vector<ReplyTarget>{{"headphones", 1.0f}}));
  {
    std::lock_guard lock(host.status_mutex);
    host.status->pc_peak = std::nanf("");
  }
  EXPECT_TRUE(audio_levels(host).find("pcPeak")->is_null());
}

TEST_F(MixerControlTest, RepliesPlayOnTheSpeakersChannelWhileTheCableIsActive) {
  records::MixerConfig config = cable_mode_config();
  config.speakers.id = "speakers";
  config.speakers.volume = 80;
  config.devices.push_back(records::default_channel());
  config.devices.back().id = "muted";
  config.devices.back().muted = true;
  {
    std::lock_guard lock(host.shared_mutex);
    host.shared->config = config;
  }
  {
    std::lock_guard lock(host.status_mutex);
    // Set by hand, as no pump runs here. It steers replies away from the default output to the
    // Speakers channel, whose volume of 80 becomes a gain of 0.8, while the muted device is left
    // out.
    host.status->cable_active = true;
  }
  EXPECT_EQ(reply_targets(host), (std::vector<ReplyTarget>{{"speakers", 0.8f}}));
}

}  // namespace
}  // namespace quenda::app::mixer
