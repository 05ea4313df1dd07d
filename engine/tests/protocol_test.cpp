// The request protocol and the message loop, against a fake engine.

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/tests/engine_harness.hpp"

namespace quenda::engine::testing {
namespace {

using namespace std::chrono_literals;
using Calls = std::vector<std::string>;

// Drives the message loop with JSON requests and internal messages and compares the exact lines it
// writes, the log and the calls that reach a scripted engine. Tests set script_ before the message
// that reads it, move the clock by hand with advance(), and drain the output with take(), so each
// check sees the lines written since the last one. An engine must be started first, mostly through
// probe(); without one, most requests are refused and ticks and output signals do nothing.
class ProtocolTest : public EngineHarness {
 protected:
  // Starts an engine without a pipeline and consumes the reply, so it does not turn up in a later
  // take(). A failed ASSERT here returns from this helper alone; the calling test runs on.
  void probe() {
    std::string line = reply(R"({"op":"probe","id":1})");
    ASSERT_TRUE(line.starts_with(R"({"id":1,"ok":true,"result":{"caps")")) << line;
  }
};

// The id comes back as the JSON value it was, not as text: a number stays a number, and a request
// without one is answered with null.
TEST_F(ProtocolTest, PingEchoesTheIdOfAnyType) {
  EXPECT_EQ(reply(R"({"op":"ping","id":1})"), R"({"id":1,"ok":true,"result":{"pong":true}})");
  EXPECT_EQ(reply(R"({"op":"ping","id":"a"})"), R"({"id":"a","ok":true,"result":{"pong":true}})");
  EXPECT_EQ(reply(R"({"op":"ping"})"), R"({"id":null,"ok":true,"result":{"pong":true}})");
  // Objects are written with their keys sorted, so z before a in the request becomes a before z in
  // the reply. The expected strings in these tests depend on that order.
  EXPECT_EQ(reply(R"({"id":{"z":1,"a":[2.5]},"op":"ping"})"),
            R"({"id":{"a":[2.5],"z":1},"ok":true,"result":{"pong":true}})");
}

// A request that is no object, or whose op is absent or no string, is treated as having an empty
// op name. It still gets a reply, with its id where one can be read.
TEST_F(ProtocolTest, UnknownOperationsAreRefusedAndLogged) {
  EXPECT_EQ(reply("[1,2]"), R"({"error":"Unknown op ","id":null,"ok":false})");
  EXPECT_EQ(reply(R"({"id":5})"), R"({"error":"Unknown op ","id":5,"ok":false})");
  EXPECT_EQ(reply(R"({"op":7,"id":5})"), R"({"error":"Unknown op ","id":5,"ok":false})");
  EXPECT_EQ(reply(R"({"op":"PING","id":"a"})"),
            R"({"error":"Unknown op PING","id":"a","ok":false})");
  // The log shows the op as the JSON value received, so 7 and "PING" stay distinguishable, while
  // the error text carries just the string, which is empty for a number.
  EXPECT_EQ(log_lines(),
            (Calls{"request null failed: Unknown op ", "request null failed: Unknown op ",
                   "request 7 failed: Unknown op ", "request \"PING\" failed: Unknown op PING"}));
}

TEST_F(ProtocolTest, OperationsThatNeedAnEngineAreRefusedWithoutOne) {
  for (std::string_view op :
       {"status", "configure", "save", "replay.set", "record.start", "record.stop"}) {
    std::string text = R"({"op":")" + std::string(op) + R"(","id":3})";
    EXPECT_EQ(reply(text), R"({"error":"Engine not started","id":3,"ok":false})") << op;
  }
  // The refusal comes before anything is loaded, so none of these requests starts an engine as a
  // side effect.
  EXPECT_TRUE(script_.calls.empty());
}

TEST_F(ProtocolTest, DevicesNeedNoEngine) {
  // The second member is the id of the default endpoint; isDefault in the reply comes from
  // matching it against the id of the output.
  system_.audio.outputs = {{{"qa", "QA"}}, "qa"};
  EXPECT_EQ(reply(R"({"op":"devices","id":2})"),
            R"({"id":2,"ok":true,"result":{"inputs":[],"monitors":[],)"
            R"("outputs":[{"id":"qa","isDefault":true,"name":"QA"}]}})");
}

TEST_F(ProtocolTest, ProbeStartsLibobsWithoutAPipeline) {
  EXPECT_EQ(reply(R"({"op":"probe","id":1,"config":{"fps":"bad"}})"),
            R"({"id":1,"ok":true,"result":{"caps":{"adapter":"llvmpipe","codecs":["h264"],)"
            R"("obsVersion":"29.0.2","vendor":""}}})");
  // There is no "start" call here: probe loads and initialises libobs but builds no pipeline,
  // which is also why borderless access is not asked for below.
  EXPECT_EQ(script_.calls, (Calls{"load", "init"}));
  // An unreadable configuration is no error: the defaults are used.
  EXPECT_EQ(script_.init_config, Config{});
  EXPECT_EQ(access_.requests, 0);
  EXPECT_EQ(log_lines(),
            (Calls{"initialising libobs", R"(libobs ready: adapter=llvmpipe codecs=["h264"])"}));

  // A probe leaves its engine in place, so a later start is refused as a second one, and status is
  // answered.
  EXPECT_EQ(reply(R"({"op":"start","id":2})"),
            R"({"error":"Engine already started","id":2,"ok":false})");
  EXPECT_EQ(reply(R"({"op":"status","id":3})"), R"({"id":3,"ok":true,"result":{"active":true}})");
}

TEST_F(ProtocolTest, LoadAndInitFailuresLeaveNoEngine) {
  // The cause given to because() is joined to the message with a colon, and both the reply and the
  // log carry the joined text.
  script_.load = Error("dlopen failed").because("libobs.so.0: cannot open shared object file");
  EXPECT_EQ(
      reply(R"({"op":"start","id":1})"),
      R"({"error":"dlopen failed: libobs.so.0: cannot open shared object file","id":1,"ok":false})");
  // With loading repaired, the second request gets as far as init. That it gets there at all shows
  // that the first failure left nothing behind that would count as a started engine.
  script_.load = {};
  script_.init_error = Error("libobs version 28.0.0 is not supported");
  EXPECT_EQ(reply(R"({"op":"probe","id":2})"),
            R"({"error":"libobs version 28.0.0 is not supported","id":2,"ok":false})");
  EXPECT_EQ(reply(R"({"op":"status","id":3})"),
            R"({"error":"Engine not started","id":3,"ok":false})");
  EXPECT_EQ(log_lines().front(),
            "request \"start\" failed: dlopen failed: libobs.so.0: cannot open shared object file");
}

TEST_F(ProtocolTest, StartBuildsThePipelineAfterAskingForBorderlessCapture) {
  script_.caps.codecs = {"h264", "hevc"};
  // Unlike a probe, start answers with the status beside the capabilities, because a pipeline now
  // exists.
  EXPECT_EQ(reply(R"({"op":"start","id":1,"config":{"fps":30}})"),
            R"({"id":1,"ok":true,"result":{"caps":{"adapter":"llvmpipe","codecs":["h264","hevc"],)"
            R"("obsVersion":"29.0.2","vendor":""},"status":{"active":true}}})");
  EXPECT_EQ(script_.init_config->fps, 30u);
  EXPECT_EQ(access_.requests, 1);
  // The order matters: access is asked for before libobs is initialised, and the pipeline line
  // comes last.
  EXPECT_EQ(log_lines(), (Calls{"borderless capture access: true", "initialising libobs",
                                R"(libobs ready: adapter=llvmpipe codecs=["h264", "hevc"])",
                                "pipeline started: obs_x264 h264 12 Mbps"}));
}

TEST_F(ProtocolTest, GameCaptureAsksNoBorderlessAccess) {
  // The reply is not looked at; what counts is that a game capture source skips the access
  // request, so the log begins with libobs.
  reply(R"({"op":"start","id":1,"config":{"captureSource":"game"}})");
  EXPECT_EQ(access_.requests, 0);
  EXPECT_EQ(log_lines().front(), "initialising libobs");
}

TEST_F(ProtocolTest, ALateBorderlessAnswerCountsAsRefused) {
  // Never destroyed: the thread it is asked on outlives the test.
  static auto* slow = new platform::fake::FakeCaptureAccess;
  // The answer takes 2 s while the services below are given 1 ms, so the loop has to go on without
  // it. It logs false although the answer is still on its way.
  slow->delay = 2s;
  Services services{backend_, system_.queries, *slow, out_.output(), [this] { return now_; }, 1ms};
  Loop loop(services, obs::Paths{});
  loop.handle({Msg::Kind::Request, *json::parse(R"({"op":"start","id":1})")});
  EXPECT_EQ(log_lines().front(), "borderless capture access: false");
}

TEST_F(ProtocolTest, FailedPipelineIsShutDown) {
  script_.start = Error("No monitor found");
  EXPECT_EQ(reply(R"({"op":"start","id":1})"), R"({"error":"No monitor found","id":1,"ok":false})");
  // Libobs was already initialised when the pipeline failed, so the loop shuts it down before
  // dropping the engine. The status request then finds none.
  EXPECT_EQ(script_.calls, (Calls{"load", "init", "start", "shutdown"}));
  EXPECT_EQ(reply(R"({"op":"status","id":2})"),
            R"({"error":"Engine not started","id":2,"ok":false})");
}

TEST_F(ProtocolTest, ConfigureNeedsAReadableConfig) {
  probe();
  // An absent config reads as null and is refused. This is stricter than probe, which falls back
  // to the defaults on a config it cannot read.
  EXPECT_EQ(reply(R"({"op":"configure","id":2})"),
            R"({"error":"invalid type: null, expected struct Config","id":2,"ok":false})");
  // A number written with a fraction is a floating point value even when it is whole, so 60.0 is
  // no valid fps where 60 would be.
  EXPECT_EQ(reply(R"({"op":"configure","id":3,"config":{"fps":60.0}})"),
            R"({"error":"invalid type: floating point `60.0`, expected u32","id":3,"ok":false})");
  // Neither refused request reached the engine, so a bad config leaves the settings in force
  // untouched.
  EXPECT_FALSE(script_.applied.has_value());
  // The engine's own answer on whether the change took effect live is passed on as the result;
  // false is not an error.
  script_.live = false;
  EXPECT_EQ(reply(R"({"op":"configure","id":4,"config":{"micVolume":50}})"),
            R"({"id":4,"ok":true,"result":{"live":false}})");
  EXPECT_EQ(script_.applied->mic_volume, 50u);
}

TEST_F(ProtocolTest, ReplaySetTakesOnlyABooleanToTurnOff) {
  probe();
  // Just the JSON value false turns the buffer off. An absent field and the string "false" both
  // turn it on.
  for (auto [text, enabled] : {std::pair{R"({"op":"replay.set","id":2})", true},
                               {R"({"op":"replay.set","id":2,"enabled":"false"})", true},
                               {R"({"op":"replay.set","id":2,"enabled":false})", false}}) {
    EXPECT_EQ(reply(text), R"({"id":2,"ok":true,"result":{"active":true}})");
    EXPECT_EQ(script_.replay_enabled, enabled) << text;
  }
  script_.replay = Error("The replay buffer did not start");
  EXPECT_EQ(reply(R"({"op":"replay.set","id":3})"),
            R"({"error":"The replay buffer did not start","id":3,"ok":false})");
}

TEST_F(ProtocolTest, SaveIsAnsweredWhenTheFileIsReported) {
  probe();
  script_.game = "game.exe";
  script_.buffered = 30;
  script_.apps = {{"a.exe"}, {}, {}};
  // Accepted, but not answered yet: the reply under id "s" is held back until the Saved message
  // arrives.
  request(R"({"op":"save","id":"s"})");
  EXPECT_TRUE(out_.take().empty());
  // The apps are asked for over the 30 buffered seconds plus 2, hence 32.
  EXPECT_EQ(script_.apps_spans, (std::vector<uint32_t>{32}));
  // One save can be pending at a time. The refusal does not disturb the first, which is still
  // answered under its own id below.
  EXPECT_EQ(reply(R"({"op":"save","id":3})"),
            R"({"error":"A save is already in progress","id":3,"ok":false})");

  // The buffer starts over only once its save has ended.
  EXPECT_EQ(std::count(script_.calls.begin(), script_.calls.end(), "end_save"), 0);
  script_.replay_path = "/clips/Replay.mp4";
  message(Msg::Kind::Saved);
  EXPECT_EQ(std::count(script_.calls.begin(), script_.calls.end(), "end_save"), 1);
  // The reply goes to the one who asked, and the event that follows tells the same to listeners
  // that did not ask. The reply comes first.
  EXPECT_EQ(
      out_.take(),
      (Calls{R"({"id":"s","ok":true,"result":{"apps":[["a.exe"],[],[]],"game":"game.exe",)"
             R"("path":"/clips/Replay.mp4","seconds":30}})",
             R"({"event":"saved","game":"game.exe","path":"/clips/Replay.mp4","seconds":30})"}));
  EXPECT_EQ(log_lines().back(), "saved /clips/Replay.mp4");

  // A second report without a pending save writes nothing.
  message(Msg::Kind::Saved);
  EXPECT_TRUE(out_.take().empty());
}

// The save call, which fixes where the clip ends, comes before the following is refreshed. The
// following's queries are asked on a thread of their own, so the ticks refresh it meanwhile.
TEST_F(ProtocolTest, ASaveIsCalledBeforeTheFollowingIsRefreshedAndTicksGoOnMeanwhile) {
  probe();
  script_.calls.clear();
  request(R"({"op":"save","id":2})");
  // Position of the first such call since the last clear, used to compare the order of two calls.
  auto at = [&](const std::string& call) {
    return std::find(script_.calls.begin(), script_.calls.end(), call) - script_.calls.begin();
  };
  EXPECT_LT(at("begin_save"), at("refresh_capture"));
  script_.calls.clear();
  // 480 ms is the refresh interval, so this tick is due for a refresh while the save is still
  // pending.
  advance(480ms);
  message(Msg::Kind::Tick);
  EXPECT_EQ(script_.calls, (Calls{"refresh_capture", "update_app_audio"}));
  EXPECT_EQ(out_.take(), (Calls{R"({"event":"status","status":{"active":true}})"}));
  script_.replay_path = "/clips/Replay.mp4";
  message(Msg::Kind::Saved);
  // The reply to the save and its saved event; the refresh in between has not lost the pending
  // request.
  EXPECT_EQ(out_.take().size(), 2u);
}

TEST_F(ProtocolTest, SaveWithoutPathOrRefusedByTheEngine) {
  probe();
  // A save the engine refuses is answered at once and leaves nothing pending, which is why the
  // next one is accepted rather than reported as already in progress.
  script_.save = Error("Instant Replay is off");
  EXPECT_EQ(reply(R"({"op":"save","id":2})"),
            R"({"error":"Instant Replay is off","id":2,"ok":false})");
  script_.save = {};
  request(R"({"op":"save","id":3})");
  // No path has been set, so the report is turned into an error for the waiting request, and no
  // saved event is sent.
  message(Msg::Kind::Saved);
  EXPECT_EQ(out_.take(),
            (Calls{R"({"error":"The saved replay path is missing","id":3,"ok":false})"}));
}

TEST_F(ProtocolTest, SaveTimesOutAfterMoreThan45Seconds) {
  probe();
  request(R"({"op":"save","id":2})");
  // Exactly 45 s is still within the limit; the save is given up on the first tick after it, here
  // 1 ms later.
  advance(45s);
  message(Msg::Kind::Tick);
  // The tick also writes status events, so the lines are searched for the timeout text instead of
  // being expected to be absent.
  for (const std::string& line : out_.take())
    EXPECT_EQ(line.find("timed out"), std::string::npos);
  EXPECT_EQ(std::count(script_.calls.begin(), script_.calls.end(), "end_save"), 0);
  advance(1ms);
  message(Msg::Kind::Tick);
  // A timeout ends the save in the engine too, once, just as a reported file does.
  EXPECT_EQ(std::count(script_.calls.begin(), script_.calls.end(), "end_save"), 1);
  std::vector<std::string> lines = out_.take();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), R"({"error":"Saving timed out","id":2,"ok":false})");
  // The request has had its answer, so a file reported afterwards must not produce a second reply
  // or an event.
  script_.replay_path = "/late.mp4";
  message(Msg::Kind::Saved);
  EXPECT_TRUE(out_.take().empty());
}

// A muxer can lock up after writing its whole file, and libobs reports the file only once it has
// exited: ended at the bound, the file libobs then reports is answered as any other; without a
// report soon after, the save times out.
TEST_F(ProtocolTest, AMuxerStillRunningAtTheBoundIsEndedAndItsFileReported) {
  auto ended = [&](const char* call) {
    return std::count(script_.calls.begin(), script_.calls.end(), call);
  };
  // The ticks' status events aside.
  auto replies = [&] {
    // Replies carry an "id" key at the top level and the events seen here do not, so lines without
    // one are dropped.
    std::vector<std::string> lines = out_.take();
    std::erase_if(lines,
                  [](const std::string& line) { return line.find("\"id\"") == std::string::npos; });
    return lines;
  };
  probe();
  // Tells the fake that there is a muxer to end. Without it, passing the bound times the save out
  // directly, as in the test above.
  script_.save_muxer_stuck = true;
  script_.replay_path = "/clips/Replay.mp4";
  request(R"({"op":"save","id":2})");
  advance(45s);
  message(Msg::Kind::Tick);
  EXPECT_EQ(ended("end_save_muxer"), 0);
  advance(1ms);
  message(Msg::Kind::Tick);
  EXPECT_EQ(ended("end_save_muxer"), 1);
  // Exactly 5 s after the muxer was ended the save is still waiting, and the muxer is not ended a
  // second time. The report that follows is therefore answered normally.
  advance(5s);
  message(Msg::Kind::Tick);
  EXPECT_EQ(ended("end_save_muxer"), 1);
  EXPECT_TRUE(replies().empty());
  message(Msg::Kind::Saved);
  EXPECT_EQ(replies(), (Calls{R"({"id":2,"ok":true,"result":{"apps":[],"game":"","path":)"
                              R"("/clips/Replay.mp4","seconds":0}})"}));

  request(R"({"op":"save","id":3})");
  advance(45s + 1ms);
  message(Msg::Kind::Tick);
  // The same path without a report: the muxer is ended at 45 s and 1 ms, and the save times out
  // once more than 5 s have passed since then.
  advance(5s + 1ms);
  message(Msg::Kind::Tick);
  EXPECT_EQ(replies(), (Calls{R"({"error":"Saving timed out","id":3,"ok":false})"}));

  // Stopping a recording has the same 45 s bound, but waits for RecReleased instead of Saved.
  script_.recording_muxer_stuck = true;
  request(R"({"op":"record.stop","id":4})");
  advance(45s);
  message(Msg::Kind::Tick);
  EXPECT_EQ(ended("end_recording_muxer"), 0);
  advance(1ms);
  message(Msg::Kind::Tick);
  // A second tick past the bound must not end the muxer again.
  message(Msg::Kind::Tick);
  EXPECT_EQ(ended("end_recording_muxer"), 1);
  message(Msg::Kind::RecReleased);
  EXPECT_EQ(
      replies(),
      (Calls{
          R"({"id":4,"ok":true,"result":{"apps":[],"game":"game.exe","path":"/clips/Recording.mp4"}})"}));
}

TEST_F(ProtocolTest, RecordingRepliesAndStopReportsARunningOne) {
  probe();
  EXPECT_EQ(reply(R"({"op":"record.start","id":2})"),
            R"({"id":2,"ok":true,"result":{"path":"/clips/Recording.mp4"}})");
  // Sets the span for the apps: 10 recorded seconds plus 2 give the 12 checked below. With the
  // value reset, as for the second stop, 2 remain.
  script_.recording_seconds = 10;
  // Answered once the output is released, when libobs has completed the file.
  request(R"({"op":"record.stop","id":3})");
  EXPECT_TRUE(out_.take().empty());
  message(Msg::Kind::RecReleased);
  EXPECT_EQ(
      out_.take(),
      (Calls{
          R"({"id":3,"ok":true,"result":{"apps":[],"game":"game.exe","path":"/clips/Recording.mp4"}})"}));
  script_.recording_seconds.reset();
  request(R"({"op":"record.stop","id":4})");
  EXPECT_EQ(script_.apps_spans, (std::vector<uint32_t>{12, 2}));
  // This line belongs to the first stop. The second is still waiting for its release and has
  // logged nothing.
  EXPECT_EQ(log_lines().back(), "recording stopped: /clips/Recording.mp4");
  // A file its muxer could not write is a failure.
  script_.written = Error("The disk is full");
  message(Msg::Kind::RecReleased);
  EXPECT_EQ(out_.take(), (Calls{R"({"error":"The disk is full","id":4,"ok":false})"}));
  // The failed stop was answered and cleared, so a further release finds no request to answer.
  message(Msg::Kind::RecReleased);
  EXPECT_TRUE(out_.take().empty());
  script_.written = {};

  script_.recording_active = true;
  // The request returns false to end the loop. As a recording is still running, the reply also
  // names its file and game, and the engine is shut down afterwards.
  EXPECT_FALSE(request(R"({"op":"stop","id":5})"));
  EXPECT_EQ(out_.take(), (Calls{R"({"id":5,"ok":true,"result":{"game":"game.exe",)"
                                R"("recordingPath":"/clips/Recording.mp4","stopped":true}})"}));
  EXPECT_EQ(script_.calls.back(), "shutdown");
}

TEST_F(ProtocolTest, StopEndsTheLoopWhatEverItsOutcome) {
  // False means that the loop ends. A stop succeeds even without an engine; an unknown op such as
  // "stopp" lets the loop go on, and the end of the input ends it as stop does.
  EXPECT_FALSE(request(R"({"op":"stop","id":7})"));
  EXPECT_EQ(out_.take(), (Calls{R"({"id":7,"ok":true,"result":{"stopped":true}})"}));
  EXPECT_TRUE(request(R"({"op":"stopp","id":8})"));
  EXPECT_FALSE(message(Msg::Kind::Eof));
}

TEST_F(ProtocolTest, TicksRefreshEvery480MsAndCheckHealthEvery2s) {
  message(Msg::Kind::Tick);  // no engine: nothing
  probe();
  script_.calls.clear();
  advance(250ms);
  message(Msg::Kind::Tick);
  EXPECT_TRUE(script_.calls.empty());
  // 250 + 230 = 480 ms since the probe, the first moment at which a refresh is due.
  advance(230ms);
  script_.capture_changed = true;
  script_.source = "game";
  script_.game = "game.exe";
  message(Msg::Kind::Tick);
  EXPECT_EQ(script_.calls, (Calls{"refresh_capture", "update_app_audio"}));
  // A changed capture is announced before the status. The later refresh without a change sends no
  // source event.
  EXPECT_EQ(out_.take(), (Calls{R"({"event":"source","game":"game.exe","source":"game"})",
                                R"({"event":"status","status":{"active":true}})"}));
  script_.capture_changed = false;
  script_.fault = "No new frames received";
  // 480 + 1520 = 2000 ms, so both the refresh and the first health check fall due on this tick.
  // The fault it finds follows the status.
  advance(1520ms);
  script_.calls.clear();
  message(Msg::Kind::Tick);
  EXPECT_EQ(script_.calls, (Calls{"refresh_capture", "update_app_audio", "health"}));
  EXPECT_EQ(out_.take(), (Calls{R"({"event":"status","status":{"active":true}})",
                                R"({"event":"fault","message":"No new frames received"})"}));
}

constexpr const char* kReplayFault =
    R"({"event":"fault","message":"The capture output stopped unexpectedly"})";
// Sent when a recording ends without having been asked to. The file is named because it can still
// be used up to that point.
constexpr const char* kRecordingEvent =
    R"({"active":false,"event":"recording","game":"game.exe","path":"/clips/Recording.mp4",)"
    R"("unexpected":true})";

TEST_F(ProtocolTest, OutputSignalsReportOnlyUnexpectedStops) {
  message(Msg::Kind::Stopped);
  message(Msg::Kind::RecStopped);
  probe();
  // With an engine but no unexpected stop scripted, the signals are checked and dropped without
  // output.
  message(Msg::Kind::Stopped);
  message(Msg::Kind::RecStopped);
  EXPECT_TRUE(out_.take().empty());
  script_.replay_stop = StopCheck::by_itself;
  script_.recording_stop = StopCheck::by_itself;
  message(Msg::Kind::Stopped);
  message(Msg::Kind::RecStopped);
  // The replay fault is sent at once, while the recording event waits for RecReleased, when its
  // file is complete.
  EXPECT_EQ(out_.take(), (Calls{kReplayFault}));
  message(Msg::Kind::RecReleased);
  EXPECT_EQ(out_.take(), (Calls{kRecordingEvent}));
  // Reported once: the next tick looks no more.
  message(Msg::Kind::Tick);
  EXPECT_TRUE(out_.take().empty());
}

// libobs 29 sends "stop" while the output still reads active: the loop looks again on each tick.
TEST_F(ProtocolTest, StopSignalledWhileStillActiveIsReportedOnALaterTick) {
  probe();
  // The engine cannot yet tell how the output ended, so the signal starts a watch instead of being
  // dropped or reported.
  script_.replay_stop = StopCheck::still_active;
  script_.recording_stop = StopCheck::still_active;
  message(Msg::Kind::Stopped);
  message(Msg::Kind::RecStopped);
  message(Msg::Kind::Tick);
  EXPECT_TRUE(out_.take().empty());
  script_.replay_stop = StopCheck::by_itself;
  script_.recording_stop = StopCheck::by_itself;
  // No new stop signal is sent: this tick asks again and gets the final answer. The recording
  // event still needs the release after it.
  message(Msg::Kind::Tick);
  message(Msg::Kind::RecReleased);
  EXPECT_EQ(out_.take(), (Calls{kReplayFault, kRecordingEvent}));
  message(Msg::Kind::Tick);
  EXPECT_TRUE(out_.take().empty());

  // A stop the engine asked for ends the watch without a word.
  script_.recording_stop = StopCheck::still_active;
  message(Msg::Kind::RecStopped);
  script_.recording_stop = StopCheck::as_asked;
  message(Msg::Kind::Tick);
  // Would count as an unexpected stop if the loop were still looking; silence shows that as_asked
  // closed the watch.
  script_.recording_stop = StopCheck::by_itself;
  message(Msg::Kind::Tick);
  EXPECT_TRUE(out_.take().empty());
}

TEST_F(ProtocolTest, ExitShutsARemainingEngineDown) {
  probe();
  // Covers a loop that ends without a stop request, for example at the end of its input, where the
  // engine would otherwise be left running.
  loop_.exit();
  EXPECT_EQ(script_.calls.back(), "shutdown");
  EXPECT_EQ(log_lines().back(), "--- quenda-engine exit");
}

TEST_F(ProtocolTest, OutsideTextThatIsNotUtf8LeavesAsReplacementCharacters) {
  // Neither string is valid UTF-8: \xff can never occur in it, and \xc3 lacks its second byte.
  // Each bad byte is replaced by U+FFFD, the bytes EF BF BD, so the reply stays readable JSON.
  system_.audio.outputs = {{{"bad\xff", "n\xc3"}}, ""};
  std::string line = reply(R"({"op":"devices","id":1})");
  EXPECT_NE(line.find("\"id\":\"bad\xEF\xBF\xBD\""), std::string::npos) << line;
  EXPECT_TRUE(json::parse(line).ok());
}

}  // namespace
}  // namespace quenda::engine::testing
