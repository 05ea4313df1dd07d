#include <gtest/gtest.h>

#include "app/shell/settings_commit.hpp"
#include "app/voice/tests/voice_fixture.hpp"

namespace quenda::app::voice {
namespace {

using json::Object;
using json::Value;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Gives the tests short ways to set the host's state, send a fault and run one watchdog pass at
// the fake time.
class HostTest : public ::testing::Test {
 protected:
  HostTest() : fixture(&clock) {}

  VoiceStudio& studio() { return fixture.studio; }
  VoiceHost& host() { return fixture.studio.host; }
  void enable_as(std::string state) {
    std::lock_guard lock(host().mutex);
    host().enabled = true;
    host().state = std::move(state);
    // Silence is measured from now, so a test decides by its own clock steps when the worker
    // counts as silent.
    host().last_event = clock.now();
  }
  void fault() {
    std::uint64_t generation;
    {
      std::lock_guard lock(host().mutex);
      // Reads the current generation so the event is not ignored as one from an older worker. The
      // lock ends before on_voice_event is called.
      generation = host().generation;
    }
    on_voice_event(
        studio(), generation,
        Object{{"event", Value("state")}, {"state", Value("fault")}, {"message", Value("x")}});
  }
  void monitor_on() { commit_settings(fixture.app, voice_monitor(true)); }
  bool monitor() { return fixture.app.state().settings().voice.monitor; }
  void pass() { voice_watchdog_pass(studio(), active_since); }

  // Declared before the fixture, which is given its address, and before active_since, which reads
  // it; members are built in this order.
  testing::FakeClock clock;
  testing::VoiceFixture fixture;
  Clock::TimePoint active_since = clock.now();
};

TEST_F(HostTest, FaultsRecoverUntilTheFifthGivesError) {
  enable_as("active");
  for (std::uint32_t count = 1; count <= 5; ++count) {
    // Turned on again in each round, so the check below shows that each fault turns the monitor
    // off.
    monitor_on();
    fault();
    std::lock_guard lock(host().mutex);
    // Faults one to four give "recovering" and the fifth gives "error", while the retry time stays
    // three seconds ahead for each.
    EXPECT_EQ(host().state, count < 5 ? "recovering" : "error");
    EXPECT_EQ(host().message, "x");
    EXPECT_EQ(host().retry_at, clock.now() + seconds(3));
    EXPECT_FALSE(monitor());
  }
  // The backoff by failure count: 0 and 1 give 3 seconds, 2 gives 5, 3 gives 10, and from 4 on it
  // stays at 30.
  std::vector<int> delays;
  for (std::uint32_t failures = 0; failures <= 6; ++failures)
    delays.push_back(static_cast<int>(retry_backoff(failures).count()));
  EXPECT_EQ(delays, (std::vector<int>{3, 3, 5, 10, 30, 30, 30}));
}

TEST_F(HostTest, AStateEventWithoutStateIsAnErrorWithoutAFailure) {
  enable_as("active");
  // Generation 0 fits because no worker was started in this test.
  on_voice_event(studio(), 0, Object{{"event", Value("state")}});
  std::lock_guard lock(host().mutex);
  EXPECT_EQ(host().state, "error");
  EXPECT_EQ(host().message, "");
  EXPECT_EQ(host().failures, 0u);
}

TEST_F(HostTest, EventsOfAnOlderWorkerAreIgnored) {
  {
    std::lock_guard lock(host().mutex);
    host().generation = 2;
  }
  // The host is at generation 2, so these meters from worker 1 are neither stored nor passed on.
  on_voice_event(studio(), 1, Object{{"event", Value("meters")}, {"inputDb", Value(-20)}});
  std::lock_guard lock(host().mutex);
  EXPECT_TRUE(host().meters.is_null());
  EXPECT_TRUE(fixture.events_named("voice://meters").empty());
}

TEST_F(HostTest, ASilentActiveWorkerIsEndedAfterFourSeconds) {
  enable_as("active");
  // At 3.5 seconds of silence the worker is still accepted; the next step makes it 4.5, which is
  // past the limit.
  clock.advance(milliseconds(3500));
  pass();
  EXPECT_EQ(fixture.host_state(), "active");
  clock.advance(milliseconds(1000));
  pass();
  std::lock_guard lock(host().mutex);
  EXPECT_EQ(host().state, "recovering");
  EXPECT_EQ(host().message, "Audio worker stopped responding");
  EXPECT_EQ(host().failures, 1u);
  EXPECT_EQ(host().retry_at, clock.now() + seconds(3));
}

TEST_F(HostTest, SixtySecondsOfActiveClearTheFailures) {
  enable_as("active");
  {
    std::lock_guard lock(host().mutex);
    host().failures = 3;
  }
  for (int second = 0; second < 61; ++second) {
    clock.advance(seconds(1));
    {
      std::lock_guard lock(host().mutex);
      // Refreshed each second so that the silence limit does not end the worker before its active
      // time has passed a minute.
      host().last_event = clock.now();
    }
    pass();
  }
  EXPECT_EQ(fixture.host_state(), "active");
  std::lock_guard lock(host().mutex);
  EXPECT_EQ(host().failures, 0u);
}

TEST_F(HostTest, ARetryWaitsForTheDevicesEveryFiveSeconds) {
  // The probe lists only "other", so neither the chosen microphone nor the chosen cable is found.
  fixture.script(Object{
      {"log", Value(fixture.log_path().string())},
      {"ops",
       Object{{"probe",
               Object{{"reply",
                       Value(Object{{"inputs", json::Array{Value(Object{{"id", Value("other")}})}},
                                    {"outputs", json::Array{}}})}}}}}});
  commit_settings(fixture.app, [](records::Settings& settings) {
    settings.voice.input_device = "mic";
    settings.voice.output_device = "cable";
    settings.voice.monitor = true;
  });
  enable_as("recovering");
  // Due at once, since the retry time was set to the clock's start when the studio was built.
  pass();
  {
    std::lock_guard lock(host().mutex);
    EXPECT_EQ(host().state, "waitingForDevice");
    EXPECT_EQ(host().message, "Waiting for the selected microphone and virtual cable to reconnect");
    EXPECT_EQ(host().retry_at, clock.now() + seconds(5));
    // Waiting for a device is not counted as a failure, so it does not move the host towards
    // "error".
    EXPECT_EQ(host().failures, 0u);
  }
  EXPECT_FALSE(monitor());
  clock.advance(seconds(4));
  pass();
  // Four seconds in, the retry is not due and the log still holds one request; the fifth second
  // brings the second.
  EXPECT_EQ(fixture.requests().size(), 1u);
  clock.advance(seconds(1));
  pass();
  EXPECT_EQ(fixture.requests().size(), 2u);
}

TEST_F(HostTest, AFailedRestartBacksOff) {
  // The probe fails as well, yet the restart goes on to "start", whose error becomes the host's
  // message.
  fixture.script(Object{{"ops", Object{{"probe", Object{{"error", Value("no devices")}}},
                                       {"start", Object{{"error", Value("Cable is gone")}}}}}});
  enable_as("active");
  fault();
  clock.advance(seconds(3));
  std::vector<Clock::Duration> waits;
  for (int attempt = 0; attempt < 3; ++attempt) {
    Clock::TimePoint before = clock.now();
    pass();
    std::lock_guard lock(host().mutex);
    waits.push_back(host().retry_at - before);
    // Moves the clock exactly to the retry time, so the next pass is due.
    clock.advance(host().retry_at - before);
  }
  // The fault was failure 1, so the failed restarts are 2, 3 and 4, with waits of 5, 10 and 30
  // seconds.
  EXPECT_EQ(waits, (std::vector<Clock::Duration>{seconds(5), seconds(10), seconds(30)}));
  // This restart is the fifth failure, which gives "error".
  pass();
  clock.advance(seconds(60));
  pass();
  std::lock_guard lock(host().mutex);
  EXPECT_EQ(host().state, "error");
  EXPECT_EQ(host().message, "Cable is gone");
}

TEST_F(HostTest, TurningOffWithoutAWorkerSavesTheMonitorOff) {
  fixture.script(Object{{"log", Value(fixture.log_path().string())}});
  monitor_on();
  auto state = set_voice_enabled(studio(), false);
  ASSERT_TRUE(state.ok());
  EXPECT_EQ(*state->find("state"), Value("disabled"));
  EXPECT_FALSE(monitor());
  // An empty log shows that turning off did not start a worker just to stop it.
  EXPECT_TRUE(fixture.requests().empty());
  // Read from the store, to show that the change was saved and not just made in the live settings.
  auto saved = fixture.store.load_settings();
  EXPECT_FALSE(saved.voice.monitor);
}

TEST_F(HostTest, AFailedStartTurnsVoiceStudioOffWithTheError) {
  fixture.script(Object{{"ops", Object{{"start", Object{{"error", Value("Pick a microphone")}}}}}});
  auto state = set_voice_enabled(studio(), true);
  EXPECT_EQ(state.error().text(), "Pick a microphone");
  std::lock_guard lock(host().mutex);
  // A failed start by the user leaves Voice Studio off, unlike a failed restart by the watchdog,
  // which keeps trying.
  EXPECT_FALSE(host().enabled);
  EXPECT_EQ(host().state, "error");
  EXPECT_EQ(host().message, "Pick a microphone");
}

TEST_F(HostTest, TheWatchdogSkipsAPassWhileAnOperationRuns) {
  enable_as("active");
  clock.advance(seconds(5));
  {
    std::lock_guard operation(host().op_lock);
    pass();
  }
  // Five seconds of silence would end the worker, as the silence test shows, so "active" here
  // comes from the held op_lock.
  EXPECT_EQ(fixture.host_state(), "active");
}

}  // namespace
}  // namespace quenda::app::voice
