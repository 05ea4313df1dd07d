// The pump's passes on the simulated sound system: what they allocate, lock and ask the sound
// server, counted on the pump's thread between its sleeps (the simulation's callbacks run
// inside the sleeps and are left out).
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "app/mixer/tests/mixer_fixture.hpp"
#include "voice-types/bench/counted_allocations.hpp"

namespace quenda::app::mixer {
namespace {

using platform::AudioClock;
using platform::AudioDirection;
using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::level_at;
using testing::sine;

// The fake control, counting the calls made on one thread while `watching` is set.
class CountingControl final : public platform::AudioControl {
 public:
  explicit CountingControl(platform::AudioControl& inner) : inner_(inner) {}

  std::vector<platform::AudioEndpoint> endpoints(AudioDirection direction) override {
    note();
    return inner_.endpoints(direction);
  }
  std::optional<std::string> default_endpoint(AudioDirection direction,
                                              platform::AudioRole role) override {
    note();
    return inner_.default_endpoint(direction, role);
  }
  Result<void> set_default_endpoint(AudioDirection direction, const std::string& id,
                                    platform::AudioRole role) override {
    note();
    return inner_.set_default_endpoint(direction, id, role);
  }
  Result<void> set_format(AudioDirection direction, const std::string& id,
                          const platform::AudioFormat& format) override {
    note();
    return inner_.set_format(direction, id, format);
  }
  Result<platform::EndpointVolume> volume(AudioDirection direction,
                                          const std::string& id) override {
    note();
    return inner_.volume(direction, id);
  }
  Result<void> set_volume(AudioDirection direction, const std::string& id, float scalar) override {
    note();
    return inner_.set_volume(direction, id, scalar);
  }
  Result<std::unique_ptr<platform::VolumeWatch>> watch_volume(
      AudioDirection direction, const std::string& id,
      std::function<void(const platform::EndpointVolume&)> changed) override {
    note();
    return inner_.watch_volume(direction, id, std::move(changed));
  }
  Result<void> set_muted(AudioDirection direction, const std::string& id, bool muted) override {
    note();
    return inner_.set_muted(direction, id, muted);
  }
  platform::CableOutcome install_cable(const platform::CableSpec& cable) override {
    note();
    return inner_.install_cable(cable);
  }

  std::thread::id watched_thread;
  bool watching = false;
  int calls = 0;

 private:
  void note() {
    if (watching && std::this_thread::get_id() == watched_thread) ++calls;
  }
  platform::AudioControl& inner_;
};

// The simulation with a clock read without its lock, as the real one is: the time the
// simulation reached when the pump last slept.
class LockFreeClock final : public testing::ForwardingStreams {
 public:
  explicit LockFreeClock(platform::fake::FakeAudioStreams& inner)
      : ForwardingStreams(inner), fake_(inner), now_(inner.now()) {}

  void advance(AudioClock duration) {
    fake_.advance(duration);
    now_.store(fake_.now());
  }
  AudioClock now() override { return now_.load(); }

 private:
  platform::fake::FakeAudioStreams& fake_;
  std::atomic<AudioClock> now_;
};

class PumpRealtimeTest : public ::testing::Test, public testing::MixerFixture {
 protected:
  PumpRealtimeTest() {
    connection = &clock;
    for (const char* id : {"speakers", "a", "b", "c"})
      output(id, id);
    output("hifi", "Hi-Fi Cable Input (VB-Audio Hi-Fi Cable)");
    streams.add_endpoint(
        {.id = "hifi_out", .direction = AudioDirection::Input, .signal = sine(440, 48000, 0.3f)});
    control.add(AudioDirection::Input, "hifi_out", "Hi-Fi Cable Output (VB-Audio Hi-Fi Cable)");
    streams.add_endpoint(
        {.id = "voice", .direction = AudioDirection::Input, .signal = sine(1000, 48000, 0.3f)});
    control.add(AudioDirection::Input, "voice", "CABLE Output (VB-Audio Virtual Cable)");
    default_output("hifi");
    records::MixerConfig config = records::default_mixer_config();
    config.enabled = config.cable_mode = true;
    config.speakers.id = "speakers";
    config.speakers.me = true;
    config.speakers.eq = {3, -2, 1, 0, 2, -1};
    for (const char* id : {"a", "b", "c"}) {
      config.devices.push_back(config.speakers);
      config.devices.back().id = id;
    }
    std::lock_guard lock(counted.shared_mutex);
    counted.shared->config = config;
    counted.shared->me_source = "voice";
  }

  // Runs one pump on this thread for `length` of the virtual clock, 2 ms a pass; `between` runs
  // in every sleep with the clock's time. What the passes after `count_from` allocate and lock
  // is added up.
  void run(AudioClock length, const std::function<void(AudioClock)>& between) {
    std::atomic<bool> stop{false};
    const AudioClock until = streams.now() + length;
    counting.watched_thread = std::this_thread::get_id();
    long allocations_before = 0, locks_before = 0;
    counted.streams.sleep = [&](AudioClock) {
      const long allocated = counted_allocations_here() - allocations_before;
      const long locked = counted_locks_here() - locks_before;
      counting.watching = false;
      if (clock.now() > count_from) {
        allocations += allocated;
        locks += locked;
        ++passes;
      }
      if (PumpLink* link = counted.link.load()) {
        ASSERT_TRUE(eventually([&] { return link->settled(); }));
      }
      clock.advance(milliseconds(2));
      between(streams.now());
      if (streams.now() >= until) stop.store(true);
      counting.watching = true;
      allocations_before = counted_allocations_here();
      locks_before = counted_locks_here();
    };
    ASSERT_TRUE(mixer_pump(counted, stop).ok());
  }

  LockFreeClock clock{streams};
  AudioClock count_from = seconds(1);
  long allocations = 0, locks = 0, passes = 0;
  CountingControl counting{control};
  MixerHost counted{app, counting, mixer_streams};
};

TEST_F(PumpRealtimeTest, SteadyPassesAllocateNothingTakeNoLockAndNeverAskTheServer) {
  run(seconds(3), [&](AudioClock now) {
    // Every 400 ms the page changes a setting, as its commands do.
    if (now % milliseconds(400) == AudioClock(0)) {
      auto changed = std::make_shared<MixerShared>(*counted.shared);
      changed->config.speakers.volume = changed->config.speakers.volume == 100 ? 80 : 100;
      std::lock_guard lock(counted.shared_mutex);
      counted.shared = changed;
    }
  });
  EXPECT_GE(passes, 900);
  EXPECT_EQ(allocations, 0);
  EXPECT_EQ(locks, 0);
  EXPECT_EQ(counting.calls, 0);
}

TEST_F(PumpRealtimeTest, ACableVolumeChangeReachesThePumpFromTheServersReports) {
  std::vector<float> before, after;
  run(seconds(3), [&](AudioClock now) {
    if (now == seconds(1)) (void)streams.take_played("speakers");
    if (now == seconds(2)) {
      before = streams.take_played("speakers");
      // The report comes on a thread of the sound system's, not the pump's.
      std::thread([&] {
        control.set_volume_state(AudioDirection::Output, "hifi", {0.0f, -200.0f, false});
      }).join();
    }
    if (now == seconds(2) + milliseconds(500)) (void)streams.take_played("speakers");
  });
  after = streams.take_played("speakers");
  EXPECT_GT(level_at(before, 440), 0.1);
  EXPECT_LT(level_at(after, 440), 0.01);
  EXPECT_GT(level_at(after, 1000), 0.1);
  EXPECT_EQ(counting.calls, 0);
}

}  // namespace
}  // namespace quenda::app::mixer
