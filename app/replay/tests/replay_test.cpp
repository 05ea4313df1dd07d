/*
 * Drives capture control through the fake program and checks what can be seen from outside:
 * requests to the engine, published state, toasts, stored settings and the number of engines
 * started. A test scripts the engine's answers, calls capture control or ends an engine by hand,
 * then reads back what the app recorded. Recoveries run on the app's own threads, so those tests
 * wait with eventually() before checking, and call finish() where they must show that nothing more
 * happens. The fake clock jumps over sleeps unless a test turns that off to act during a delay.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "app/replay/replay_state.hpp"
#include "app/replay/saving.hpp"
#include "app/replay/tests/capture_app_test.hpp"

namespace quenda::app {
namespace {

using ::testing::Contains;

// Hides the base start_active() with a stricter one: start_capture() must succeed and also leave
// the state at "active".
class ReplayTest : public testing::CaptureAppTest {
 protected:
  // Starts capture and waits for "active".
  void start_active() {
    CaptureAppTest::start_active();
    // The base's ASSERT ends only the base call; without this check a failed start would be
    // reported a second time as a wrong state.
    if (HasFatalFailure()) return;
    ASSERT_EQ(app.state(), "active");
  }
};

// Compares the whole text, so key order counts, and so does the difference between null (no caps,
// status or recording time yet) and an empty string.
TEST_F(ReplayTest, InitialStateJsonIsExact) {
  EXPECT_EQ(json::to_compact(replay_state_json(app.replay())),
            R"({"caps":null,"game":"","lastClip":"","message":"","recording":false,)"
            R"("recordingSeconds":null,"saving":false,"source":"","state":"disabled",)"
            R"("status":null})");
}

TEST_F(ReplayTest, StatusEventsUpdateTheStateAndAreRelayed) {
  start_active();
  // Events carry the generation of the engine that sent them; it is read after the start because
  // the event must match the engine now held.
  std::uint64_t current = app.generation();
  on_engine_event(app, current,
                  parsed(R"({"event":"status","status":{"recordingSeconds":42,"source":"game",
                             "game":"valorant.exe"}})"));
  json::Value state = replay_state_json(app.replay());
  EXPECT_EQ(*state.find("recordingSeconds"), json::Value(42));
  EXPECT_EQ(*state.find("source"), json::Value("game"));
  EXPECT_EQ(*state.find("game"), json::Value("valorant.exe"));

  // A game that is not a string reads as empty; the earlier "valorant.exe" must not linger.
  on_engine_event(app, current, parsed(R"({"event":"status","status":{"game":7}})"));
  EXPECT_EQ(*replay_state_json(app.replay()).find("game"), json::Value(""));
  // An event without a status clears the stored one, which also empties the source, and the relay
  // still goes out with null as its payload.
  on_engine_event(app, current, parsed(R"({"event":"status"})"));
  state = replay_state_json(app.replay());
  EXPECT_TRUE(state.find("status")->is_null());
  EXPECT_EQ(*state.find("source"), json::Value(""));
  EXPECT_EQ(app.events_named("replay://status").back(), "null");

  // Neither a status from an earlier generation nor the three quiet event kinds may emit anything.
  // The count is taken first, and the source is checked afterwards to show that the stale "x" was
  // not stored.
  auto before = app.emissions().size();
  on_engine_event(app, current - 1, parsed(R"({"event":"status","status":{"source":"x"}})"));
  for (const char* quiet : {"ready", "saved", "log"})
    on_engine_event(app, current, parsed(std::string(R"({"event":")") + quiet + R"("})"));
  EXPECT_EQ(app.emissions().size(), before);
  EXPECT_EQ(*replay_state_json(app.replay()).find("source"), json::Value(""));
}

TEST_F(ReplayTest, StartingSendsTheConfigurationAndReachesActive) {
  app.change_settings([](records::Settings& s) { s.fps = 30; });
  start_active();
  ASSERT_EQ(app.requests().size(), 1u);
  json::Value start = parsed(app.requests()[0]);
  EXPECT_EQ(*start.find("op"), json::Value("start"));
  // Request ids count from 1 on a new engine; the exact request texts in later tests rely on this.
  EXPECT_EQ(*start.find("id"), json::Value(1));
  EXPECT_EQ(*start.find("config")->find("fps"), json::Value(30));
  EXPECT_THAT(app.published_states(), ElementsAre("starting", "active"));
  // The caps in the start reply go two ways: to the program through reload_caps() and into the
  // published state.
  EXPECT_THAT(app.reloaded_caps(), ElementsAre(parsed(R"({"codecs":["h264"]})")));
  EXPECT_EQ(*replay_state_json(app.replay()).find("caps"), parsed(R"({"codecs":["h264"]})"));

  // With an engine held a start changes nothing and announces nothing.
  auto emitted = app.emissions().size();
  EXPECT_TRUE(start_capture(app).ok());
  EXPECT_EQ(app.emissions().size(), emitted);
  EXPECT_EQ(app.engines_started(), 1u);
}

// The stored codec changes only if the reply lists codecs without it and the status names the one
// in use. With "av1" configured, a list of h264 and hevc and status h264 store "h264". If av1 is
// listed it stays, even though h264 is running. An empty status codec, a list that is not an array
// or an empty reply also leave it alone.
TEST_F(ReplayTest, TheEngineCodecReplacesOneItDoesNotOffer) {
  struct Case {
    const char* configured;
    const char* reply;
    const char* codec_after;
  } cases[] = {
      {"av1", R"({"caps":{"codecs":["h264","hevc"]},"status":{"codec":"h264"}})", "h264"},
      {"av1", R"({"caps":{"codecs":["h264","av1"]},"status":{"codec":"h264"}})", "av1"},
      {"av1", R"({"caps":{"codecs":["h264"]},"status":{"codec":""}})", "av1"},
      {"av1", R"({"caps":{"codecs":"h264"},"status":{"codec":"h264"}})", "av1"},
      {"av1", R"({})", "av1"},
  };
  for (const auto& c : cases) {
    // Commits add up over an app's life, so each case gets its own app, which TearDown does not
    // know about and the loop must finish itself.
    auto& fresh = testing::new_capture_app();
    fresh.change_settings([&](records::Settings& s) { s.codec = c.configured; });
    fresh.answer("start", EngineAnswer::ok(parsed(c.reply)));
    ASSERT_TRUE(start_capture(fresh).ok());
    EXPECT_EQ(fresh.current_settings().codec, c.codec_after) << c.reply;
    // change_settings() is not counted as a commit, so the count shows just what capture control
    // wrote: one for a replaced codec, none otherwise.
    EXPECT_EQ(fresh.commits(), std::string(c.codec_after) == c.configured ? 0 : 1) << c.reply;
    fresh.finish();
  }
}

TEST_F(ReplayTest, AStartReplyWithoutCapsOrStatusStillReachesActive) {
  app.answer("start", EngineAnswer::ok(json::Object()));
  start_active();
  json::Value state = replay_state_json(app.replay());
  EXPECT_TRUE(state.find("caps")->is_null());
  EXPECT_TRUE(state.find("status")->is_null());
  // Missing caps are not passed on as null: reload_caps() is not called at all.
  EXPECT_THAT(app.reloaded_caps(), IsEmpty());
}

TEST_F(ReplayTest, AFailedStartShowsTheErrorAndKillsTheEngine) {
  app.answer("start", EngineAnswer::fail("No capture source could be created"));
  auto started = start_capture(app);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().text(), "No capture source could be created");
  EXPECT_EQ(app.state(), "error");
  EXPECT_EQ(*replay_state_json(app.replay()).find("message"),
            json::Value("No capture source could be created"));
  EXPECT_FALSE(engine_running(app.replay()));
  // The fake engine stays alive after answering with a failure, so the start itself has to end it
  // or a useless process would remain.
  EXPECT_THAT(app.engine(0)->signals(), ElementsAre(SIGKILL));

  // Now the process cannot be launched at all. The earlier failure left no engine held, so this
  // call really tries again and returns the launcher's error.
  app.launcher_.fail_starts(Error("No such file or directory"));
  started = start_capture(app);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().text(), "No such file or directory");
  EXPECT_EQ(app.state(), "error");
}

// Callers that lose the race must also get success, not an error or a second engine. Real threads
// are used so that the starts can overlap.
TEST_F(ReplayTest, OverlappingStartsRunOneEngine) {
  std::vector<std::future<Result<void>>> starts;
  for (int i = 0; i < 4; ++i)
    starts.push_back(std::async(std::launch::async, [&] { return start_capture(app); }));
  for (auto& start : starts)
    EXPECT_TRUE(start.get().ok());
  EXPECT_EQ(app.engines_started(), 1u);
  EXPECT_EQ(app.state(), "active");
}

TEST_F(ReplayTest, StoppingSendsStopAndShowsDisabled) {
  start_active();
  stop_capture(app);
  EXPECT_THAT(app.ops(), ElementsAre("start", "stop"));
  // The scripted "stop" answer also ends the engine, so this covers an orderly stop: the request
  // is the second on this engine, hence id 2.
  EXPECT_EQ(app.requests()[1], R"({"id":2,"op":"stop"})");
  EXPECT_EQ(app.state(), "disabled");
  EXPECT_FALSE(engine_running(app.replay()));
  EXPECT_TRUE(replay_state_json(app.replay()).find("status")->is_null());
}

TEST_F(ReplayTest, TurningOnAndOff) {
  app.change_settings([](records::Settings& s) {
    s.replay_enabled = false;
    // 605 seconds are 10 minutes and 5 seconds, so the toast also shows that seconds are padded to
    // two digits: "10:05".
    s.buffer_seconds = 605;
  });
  toggle_replay(app);
  EXPECT_TRUE(app.current_settings().replay_enabled);
  EXPECT_EQ(app.state(), "active");
  EXPECT_EQ(app.toasts().back(), (Toast{"success", "Instant Replay is on", "Buffer: last 10:05"}));

  // Off while a recording runs: the buffer goes off, the engine stays for the recording.
  app.set_recording(true);
  // The flag was set by hand, without a "record.start", so the next request has id 2, right after
  // the start.
  toggle_replay(app);
  EXPECT_FALSE(app.current_settings().replay_enabled);
  EXPECT_EQ(app.requests().back(), R"({"enabled":false,"id":2,"op":"replay.set"})");
  EXPECT_TRUE(engine_running(app.replay()));
  EXPECT_EQ(app.toasts().back(),
            (Toast{"neutral", "Instant Replay is off", "Recording continues"}));

  // On again with the engine held: only the buffer is switched.
  ASSERT_TRUE(apply_replay_enabled(app, true).ok());
  EXPECT_EQ(app.requests().back(), R"({"enabled":true,"id":3,"op":"replay.set"})");
  EXPECT_EQ(app.engines_started(), 1u);

  // With no recording left to serve, turning the buffer off stops the engine instead of sending
  // another "replay.set".
  app.set_recording(false);
  ASSERT_TRUE(apply_replay_enabled(app, false).ok());
  EXPECT_EQ(app.ops().back(), "stop");
  EXPECT_EQ(app.state(), "disabled");

  // Off with nothing running changes only the setting.
  auto sent = app.requests().size();
  toggle_replay(app);  // on
  toggle_replay(app);  // off
  ASSERT_TRUE(apply_replay_enabled(app, false).ok());
  EXPECT_EQ(app.toasts().back(),
            (Toast{"neutral", "Instant Replay is off", "Nothing is being captured"}));
  EXPECT_EQ(app.requests().size(), sent + 2);  // the start and stop of the toggles only
}

// An engine is already held, so turning on sends "replay.set" rather than "start", and the
// engine's error text reaches the caller unchanged.
TEST_F(ReplayTest, FailedReplaySetIsReportedAndTheSettingStays) {
  start_active();
  app.answer("replay.set", EngineAnswer::fail("Engine not started"));
  auto applied = apply_replay_enabled(app, true);
  ASSERT_FALSE(applied.ok());
  EXPECT_EQ(applied.error().text(), "Engine not started");
  EXPECT_TRUE(app.current_settings().replay_enabled);
}

TEST_F(ReplayTest, ReconfigureOutcomes) {
  records::Settings off = app.current_settings();
  off.replay_enabled = false;
  records::Settings on = app.current_settings();
  records::Settings changed = on;
  changed.fps = 30;

  // The first settings are the old ones, the second the new ones. With no engine held, going to
  // "off" must not start one just to stop it.
  EXPECT_EQ(*replay_reconfigure(app, on, off), "disabled");
  EXPECT_EQ(app.engines_started(), 0u);
  EXPECT_EQ(*replay_reconfigure(app, off, on), "started");
  EXPECT_EQ(*replay_reconfigure(app, on, on), "unchanged");
  EXPECT_THAT(app.ops(), ElementsAre("start"));

  // An engine that can apply the change while running says live: true and is kept. A reply of
  // live: false and a failed request both lead to a restart, so the engine count goes from 1 to 2
  // to 3.
  app.answer("configure", EngineAnswer::ok(parsed(R"({"live":true})")));
  EXPECT_EQ(*replay_reconfigure(app, on, changed), "live");
  EXPECT_EQ(parsed(app.requests().back()).find("config")->find("fps")->as_unsigned(), 30u);

  app.answer("configure", EngineAnswer::ok(parsed(R"({"live":false})")));
  EXPECT_EQ(*replay_reconfigure(app, changed, on), "restarted");
  EXPECT_EQ(app.engines_started(), 2u);
  EXPECT_EQ(app.state(), "active");

  app.answer("configure", EngineAnswer::fail("bad config"));
  EXPECT_EQ(*replay_reconfigure(app, on, changed), "restarted");
  EXPECT_EQ(app.engines_started(), 3u);

  EXPECT_EQ(*replay_reconfigure(app, changed, off), "disabled");
  EXPECT_EQ(app.state(), "disabled");
  EXPECT_FALSE(engine_running(app.replay()));
}

TEST_F(ReplayTest, AConfigureTimeOutRestartsAndARunningRecordingContinues) {
  records::Settings on = app.current_settings();
  records::Settings changed = on;
  changed.bitrate_mbps = 20;
  start_active();
  app.set_recording(true);
  // Silence leaves the request unanswered, and the wait for its reply ends only when the fake
  // clock moves. The call therefore runs on another thread while this one advances the time.
  app.answer("configure", EngineAnswer::silence());
  auto outcome =
      std::async(std::launch::async, [&] { return replay_reconfigure(app, on, changed); });
  // The clock may move only once the wait has begun; time advanced earlier would not count towards
  // it and the call could hang.
  ASSERT_TRUE(app.clock_.wait_for_waiters(1));
  app.clock_.advance(15s);
  auto result = outcome.get();
  ASSERT_TRUE(result.ok()) << result.error().text();
  EXPECT_EQ(*result, "restarted");
  // The recording flag was set by hand, so the one "record.start" comes from the restart, which
  // resumes the recording on the new engine.
  EXPECT_THAT(app.ops(), ElementsAre("start", "configure", "stop", "start", "record.start"));
  EXPECT_TRUE(is_recording(app.replay()));
}

TEST_F(ReplayTest, RecoveryDelaysGrowAndStartOverAfterASuccess) {
  start_active();
  // Failed launches do not count as started engines, so the recovered engine is the second one
  // although it took five attempts.
  app.launcher_.fail_starts(Error("No such file or directory"), 4);
  app.engine(0)->exit(platform::ExitStatus{1, {}});
  // Four failed starts, then one that works.
  ASSERT_TRUE(
      app.eventually([&] { return app.engines_started() == 2 && app.state() == "active"; }));
  // The recovery is announced after the state turns active; waiting for the toast keeps the first
  // recovery from overlapping the one set off below.
  ASSERT_TRUE(app.eventually([&] { return app.last_toast().title == "Capture recovered"; }));
  app.engine(1)->exit(platform::ExitStatus{1, {}});
  // The toast follows the state: the recovery after the second exit counts once it is told.
  ASSERT_TRUE(app.eventually([&] {
    return app.engines_started() == 3 && app.state() == "active" &&
           app.last_toast().title == "Capture recovered";
  }));
  // Delays come before attempts: 3, 5, 10 and 30 seconds precede the four failed starts and
  // another 30 the one that works. The last 3 belongs to the second exit and shows that the count
  // started over.
  EXPECT_EQ(app.clock_.sleeps(), (std::vector<Clock::Duration>{3s, 5s, 10s, 30s, 30s, 3s}));
  EXPECT_THAT(app.toasts(), Contains(Toast{"warning", "Recovering capture",
                                           "The capture engine exited \u00b7 retry in 3 sec"}));
  EXPECT_THAT(app.toasts(), Contains(Toast{"warning", "Recovering capture",
                                           "No such file or directory \u00b7 retry in 30 sec"}));
  EXPECT_EQ(app.toasts().back(),
            (Toast{"success", "Capture recovered", "The buffer is recording again"}));
}

TEST_F(ReplayTest, AFaultStartsRecoveryWithItsMessage) {
  start_active();
  // The engine process is still running here; a fault alone is enough to replace it.
  on_engine_event(app, app.generation(), parsed(R"({"event":"fault","message":"GPU lost"})"));
  ASSERT_TRUE(
      app.eventually([&] { return app.engines_started() == 2 && app.state() == "active"; }));
  EXPECT_THAT(app.toasts(),
              Contains(Toast{"warning", "Recovering capture", "GPU lost \u00b7 retry in 3 sec"}));
  // The generation is read again because the new engine has its own, and an event with the old
  // number would be dropped. Without a message the toast falls back to "Capture failed".
  on_engine_event(app, app.generation(), parsed(R"({"event":"fault","fatal":true})"));
  ASSERT_TRUE(
      app.eventually([&] { return app.engines_started() == 3 && app.state() == "active"; }));
  EXPECT_THAT(app.toasts(), Contains(Toast{"warning", "Recovering capture",
                                           "Capture failed \u00b7 retry in 3 sec"}));
}

TEST_F(ReplayTest, ARecoveryOutlivedByAStopAndANewStartGivesUp) {
  // Sleeps must really wait here, so that the stop and the new start fall inside the recovery's
  // delay.
  app.clock_.set_jump_sleeps(false);
  start_active();
  app.engine(0)->exit(platform::ExitStatus{1, {}});
  ASSERT_TRUE(app.eventually([&] { return app.state() == "recovering"; }));
  ASSERT_TRUE(app.clock_.wait_for_waiters(1));  // the recovery's delay
  stop_capture(app);
  start_active();
  // The outlived recovery wakes now and must see that capture has moved on; otherwise it would
  // start a third engine.
  app.clock_.advance(3s);
  ASSERT_TRUE(app.eventually([&] { return app.clock_.waiters() == 0; }));
  // Joins the recovery's thread before the checks, which could otherwise pass before it had done
  // anything.
  app.finish();
  EXPECT_EQ(app.state(), "active");
  EXPECT_EQ(app.engines_started(), 2u);
}

TEST_F(ReplayTest, TurningOffDuringARecoveryStopsIt) {
  app.clock_.set_jump_sleeps(false);
  start_active();
  app.engine(0)->exit(platform::ExitStatus{1, {}});
  ASSERT_TRUE(app.eventually([&] { return app.state() == "recovering"; }));
  ASSERT_TRUE(app.clock_.wait_for_waiters(1));
  // No engine is held during the delay, so turning off has nothing to stop; it must still make the
  // waiting recovery give up when its 3 seconds end.
  ASSERT_TRUE(apply_replay_enabled(app, false).ok());
  EXPECT_EQ(app.state(), "disabled");
  app.clock_.advance(3s);
  app.finish();
  EXPECT_EQ(app.state(), "disabled");
  EXPECT_EQ(app.engines_started(), 1u);
}

TEST_F(ReplayTest, TheEndOfAStoppedEngineStartsNoRecovery) {
  start_active();
  stop_capture(app);
  app.finish();
  EXPECT_EQ(app.engines_started(), 1u);
  // A recovery would have slept 3 seconds first. Pauses while checking that the engine has ended
  // are allowed, and an empty list passes too.
  EXPECT_THAT(app.clock_.sleeps(), ::testing::Each(engine_exit_check_pause));
}

TEST_F(ReplayTest, EngineExitWhileRecordingRestartsTheRecording) {
  start_active();
  app.set_recording(true);
  app.engine(0)->exit(platform::ExitStatus{1, {}});
  ASSERT_TRUE(app.eventually([&] { return app.last_toast().title == "Capture recovered"; }));
  EXPECT_EQ(app.toasts().back().detail, "Recording continues in a new file");
  // There is no "stop" because the first engine had already ended; the new one is started and then
  // told to record.
  EXPECT_THAT(app.ops(), ElementsAre("start", "start", "record.start"));
  EXPECT_TRUE(is_recording(app.replay()));
}

TEST(RecoveryDelay, Table) {
  EXPECT_EQ(recovery_delay(1), 3s);
  EXPECT_EQ(recovery_delay(2), 5s);
  EXPECT_EQ(recovery_delay(3), 10s);
  // From the fourth attempt on the delay stays at 30 seconds, however many follow.
  EXPECT_EQ(recovery_delay(4), 30s);
  EXPECT_EQ(recovery_delay(9), 30s);
}

TEST(FormatBufferLength, Table) {
  EXPECT_EQ(format_buffer_length(0), "0 sec");
  EXPECT_EQ(format_buffer_length(45), "45 sec");
  EXPECT_EQ(format_buffer_length(59), "59 sec");
  // From 60 seconds on the form changes to minutes and padded seconds: 90 gives 1 and 30, so
  // "1:30".
  EXPECT_EQ(format_buffer_length(60), "1:00");
  EXPECT_EQ(format_buffer_length(90), "1:30");
  EXPECT_EQ(format_buffer_length(605), "10:05");
}

// The one check on the real clock: the first recovery waits its 3 seconds.
TEST(RealClockRecovery, TheFirstRetryComesAfterThreeSeconds) {
  auto& app = testing::new_capture_app(&real_clock());
  ASSERT_TRUE(start_capture(app).ok());
  // Taken before the exit, so the measured time cannot come out shorter than the real delay. The
  // upper bound leaves room for a slow machine.
  auto exited = std::chrono::steady_clock::now();
  app.engine(0)->exit(platform::ExitStatus{1, {}});
  ASSERT_TRUE(app.eventually([&] { return app.engines_started() == 2; }));
  auto waited = std::chrono::steady_clock::now() - exited;
  EXPECT_GE(waited, 3s);
  EXPECT_LT(waited, 10s);
  // This test has no fixture, so it must end its engines and join the threads itself.
  app.finish();
}

}  // namespace
}  // namespace quenda::app
