/*
 * Checks what becomes of the file a capture leaves behind, from the engine's reply to the returned
 * value, the toast, the filing and the emitted events. A test scripts a reply with app.answer(),
 * calls save_last_replay, toggle_recording, stop_capture or on_engine_event, then reads what the
 * fixture recorded. Replies and clip files have to be in place before the call that uses them. The
 * tests of overlapping calls keep the engine silent and move the clock by hand, so no real
 * time-out is waited for.
 */
#include "app/replay/saving.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "app/replay/replay_state.hpp"
#include "app/replay/tests/capture_app_test.hpp"

namespace quenda::app {
namespace {

class SavingTest : public testing::CaptureAppTest {
 protected:
  // Creates a real file of the given size, since a reply that names a missing file is not filed
  // and toasts show the size. The stream is a temporary, so it is flushed and closed before the
  // path is returned.
  std::string clip_file(const std::string& name, std::size_t bytes) {
    auto path = app.folder() / name;
    std::ofstream(path) << std::string(bytes, 'x');
    return path.string();
  }

  // `extra` is pasted in right after the path, so it has to begin with a comma: ,"seconds":12
  // gives {"path":"...","seconds":12}.
  void answer_save(const std::string& path, const std::string& extra = "") {
    app.answer("save", EngineAnswer::ok(parsed(R"({"path":")" + path + "\"" + extra + "}")));
  }
};

TEST(FormatClipSize, Table) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 KB"},
      {500'000, "488 KB"},
      {1'048'575, "1024 KB"},
      {1'048'576, "1 MB"},
      {1'500'000, "1 MB"},
      {1'073'741'823, "1024 MB"},
      {1'073'741'824, "1.00 GB"},
      {3'000'000'000, "2.79 GB"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(format_clip_size(c.bytes), c.text) << c.bytes;
}

// The first toast goes out before the reply is known and names the 30 buffered seconds; the last
// one uses the 90 seconds of the reply, written 1:30.
TEST_F(SavingTest, ASavedReplayIsFiledAnnouncedAndToasted) {
  start_active();
  std::string path = clip_file("Replay 1.mp4", 500'000);
  answer_save(path, R"(,"game":"valorant.exe","seconds":90,"apps":[["a.exe"]])");
  auto saved = save_last_replay(app);
  ASSERT_TRUE(saved.ok()) << saved.error().text();
  // The caller gets only the game and the path; the seconds and apps of the reply are not passed
  // on.
  EXPECT_EQ(*saved, json::Value(json::Object{{"game", json::Value("valorant.exe")},
                                             {"path", json::Value(path)}}));
  ASSERT_EQ(app.filings().size(), 1u);
  EXPECT_EQ(app.filings()[0].mode, "replay");
  EXPECT_EQ(app.filings()[0].game, "valorant.exe");
  EXPECT_EQ(app.filings()[0].apps, parsed(R"([["a.exe"]])"));
  EXPECT_EQ(last_clip(app.replay()), path);
  EXPECT_THAT(app.toasts(),
              ElementsAre(Toast{"saving", "Saving last 30 sec", "Capture continues"},
                          Toast{"success", "Replay saved \u00b7 1:30",
                                "Game valorant.exe \u00b7 488 KB \u00b7 Alt+E to edit"}));
  EXPECT_THAT(app.events_named("indicator://saved"), ElementsAre("null"));
  EXPECT_EQ(app.emissions().back().event, "library://changed");
  EXPECT_EQ(app.emissions().back().payload, json::Value(json::Object{{"path", json::Value(path)}}));
  EXPECT_FALSE(replay_state_json(app.replay()).find("saving")->as_bool());
}

// With no "seconds" in the reply the toast falls back to the 30 buffered seconds, and with no
// "game" it says Desktop. The size is 1'500'000 / 1'048'576 = 1.43, shown as 1 MB.
TEST_F(SavingTest, AReplyWithoutSecondsUsesTheBufferedSecondsAndNoGameIsDesktop) {
  start_active();
  answer_save(clip_file("r.mp4", 1'500'000));
  ASSERT_TRUE(save_last_replay(app).ok());
  EXPECT_EQ(app.toasts().back(), (Toast{"success", "Replay saved \u00b7 30 sec",
                                        "Desktop \u00b7 1 MB \u00b7 Alt+E to edit"}));
}

TEST_F(SavingTest, ASecondSaveWhileOneRunsIsRefused) {
  start_active();
  // The engine gives no answer, so the first save stays in flight until the clock is moved.
  app.answer("save", EngineAnswer::silence());
  auto first = std::async(std::launch::async, [&] { return save_last_replay(app); });
  // Holds the test until the first save is waiting on the clock. Without it the second call could
  // get in first, or the clock could move before the wait began and first.get() would hang.
  ASSERT_TRUE(app.clock_.wait_for_waiters(1));
  EXPECT_TRUE(replay_state_json(app.replay()).find("saving")->as_bool());
  // A refused second save returns its error without a toast, so this count must not change.
  auto toasts = app.toasts().size();
  auto second = save_last_replay(app);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().text(), "A save is already in progress");
  EXPECT_EQ(app.toasts().size(), toasts);

  // Runs the first save into its time-out, which also has to clear the saving flag.
  app.clock_.advance(60s);
  auto outcome = first.get();
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().text(), "The capture engine did not respond");
  EXPECT_EQ(app.toasts().back(),
            (Toast{"error", "Could not save the replay", "The capture engine did not respond"}));
  EXPECT_FALSE(replay_state_json(app.replay()).find("saving")->as_bool());
}

// The refusal depends on the setting and not on whether an engine runs, so both states are tried.
// The toast takes its key combination from the changed settings.
TEST_F(SavingTest, WithInstantReplayOffASaveIsRefused) {
  app.change_settings([](records::Settings& s) {
    s.replay_enabled = false;
    s.hotkey_toggle = "Ctrl+Alt+R";
  });
  for (bool engine : {false, true}) {
    if (engine) start_active();  // an engine kept only for a recording has no buffer to save
    auto saved = save_last_replay(app);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().text(), "Instant Replay is off");
    EXPECT_EQ(app.toasts().back(),
              (Toast{"neutral", "Instant Replay is off", "Press Ctrl+Alt+R to turn it on"}));
  }
  EXPECT_THAT(app.filings(), IsEmpty());
}

// An ok answer alone does not make a saved replay. The replies have no path, an empty path, a
// number as path, and a path where no file exists; each must end in an error toast with nothing
// filed or announced.
TEST_F(SavingTest, ASuccessNamingNoFileIsAFailedSave) {
  start_active();
  for (const char* reply : {R"({"seconds":5})", R"({"path":""})", R"({"path":7})",
                            R"({"path":"/nowhere/replay.mp4"})"}) {
    app.answer("save", EngineAnswer::ok(parsed(reply)));
    auto saved = save_last_replay(app);
    ASSERT_FALSE(saved.ok()) << reply;
    EXPECT_EQ(app.toasts().back().kind, "error") << reply;
    EXPECT_EQ(app.toasts().back().title, "Could not save the replay");
  }
  EXPECT_THAT(app.filings(), IsEmpty());
  EXPECT_THAT(app.events_named("library://changed"), IsEmpty());
  EXPECT_THAT(app.events_named("indicator://saved"), IsEmpty());
}

// libobs reports files its muxer could not finish: a file that does not read, or holds far
// less than was captured, is a failed save, named a full disk when the disk is full.
TEST_F(SavingTest, AFileCutShortOrUnreadableIsAFailedSaveAndIsNotFiled) {
  struct Case {
    std::optional<double> duration;
    bool full;
    const char* reason;  // none: saved
  };
  // A full disk is given as the reason ahead of both the unreadable and the short file. Holding 2
  // of 12 seconds fails while 9 of 12 is saved, so a moderate shortfall is accepted.
  for (const Case& c :
       {Case{std::nullopt, true, "The disk is full"}, Case{2.0, true, "The disk is full"},
        Case{2.0, false, "The saved file holds 2 of the 12 seconds captured"},
        Case{std::nullopt, false, "The saved file does not read as a video"},
        Case{9.0, false, nullptr}}) {
    start_active();
    std::string path = clip_file("Replay.mkv", 300'000);
    app.set_duration(path, c.duration);
    app.set_volume_full(c.full);
    answer_save(path, R"(,"seconds":12)");
    // Filings add up over the loop, so each case is compared with the count just before it.
    auto filed = app.filings().size();
    auto saved = save_last_replay(app);
    if (c.reason == nullptr) {
      EXPECT_TRUE(saved.ok());
      EXPECT_EQ(app.filings().size(), filed + 1);
      continue;
    }
    ASSERT_FALSE(saved.ok()) << c.reason;
    EXPECT_EQ(saved.error().text(), c.reason);
    EXPECT_EQ(app.toasts().back(), (Toast{"error", "Could not save the replay", c.reason}));
    EXPECT_EQ(app.filings().size(), filed);
  }
}

// The two halves differ in what the caller gets. When the engine stops normally but the file is
// bad, the call succeeds with an empty path and only the toast tells of the failure; when the
// engine refuses the stop, the call itself fails.
TEST_F(SavingTest, ARecordingCutShortOrRefusedIsAFailureAndIsNotFiled) {
  start_active();
  std::string path = clip_file("Recording.mp4", 0);
  app.set_duration(path, std::nullopt);
  app.set_volume_full(true);
  app.set_recording(true);
  app.answer("record.stop", EngineAnswer::ok(parsed(R"({"path":")" + path + "\"}")));
  auto stopped = toggle_recording(app);
  ASSERT_TRUE(stopped.ok());
  EXPECT_EQ(*stopped, parsed(R"({"path":""})"));
  EXPECT_EQ(app.toasts().back(), (Toast{"error", "Recording failed", "The disk is full"}));
  EXPECT_THAT(app.filings(), IsEmpty());

  // Marked as recording again so that this toggle is a stop too, not a start.
  app.set_recording(true);
  app.answer("record.stop", EngineAnswer::fail("The disk is full"));
  auto refused = toggle_recording(app);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(app.toasts().back(), (Toast{"error", "Recording failed", "The disk is full"}));
  EXPECT_THAT(app.filings(), IsEmpty());
}

TEST_F(SavingTest, AnEngineErrorIsToastedAndReturned) {
  start_active();
  app.answer("save", EngineAnswer::fail("Saving timed out"));
  auto saved = save_last_replay(app);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().text(), "Saving timed out");
  EXPECT_EQ(app.toasts().back(), (Toast{"error", "Could not save the replay", "Saving timed out"}));
}

// No engine runs at first, so the toggle has to start one before it can send record.start.
TEST_F(SavingTest, RecordingStartsTheEngineThenStopsAndFilesIt) {
  app.change_settings([](records::Settings& s) { s.replay_enabled = false; });
  std::string path = clip_file("Recording 1.mp4", 2'000'000);
  app.answer("record.start", EngineAnswer::ok(parsed(R"({"path":")" + path + "\"}")));
  auto started = toggle_recording(app);
  ASSERT_TRUE(started.ok()) << started.error().text();
  EXPECT_EQ(*started, parsed(R"({"path":")" + path + "\"}"));
  EXPECT_TRUE(is_recording(app.replay()));
  EXPECT_EQ(app.toasts().back(),
            (Toast{"recording", "Recording started", "Press Ctrl+Shift+F11 to stop"}));

  app.answer("record.stop",
             EngineAnswer::ok(parsed(R"({"path":")" + path + R"(","game":"cs2.exe","apps":[]})")));
  auto stopped = toggle_recording(app);
  ASSERT_TRUE(stopped.ok()) << stopped.error().text();
  EXPECT_EQ(*stopped, parsed(R"({"path":")" + path + "\"}"));
  // A recording toast names the file, where a replay toast names the game. 2'000'000 bytes are
  // 1.91 MB, rounded to 2 MB.
  EXPECT_EQ(app.toasts().back(),
            (Toast{"success", "Recording saved", "Recording 1.mp4 \u00b7 2 MB"}));
  EXPECT_EQ(app.filings().back().mode, "recording");
  EXPECT_EQ(app.filings().back().game, "cs2.exe");
  // Instant Replay is off: the engine ran only for the recording.
  EXPECT_THAT(app.ops(), ElementsAre("start", "record.start", "record.stop", "stop"));
  EXPECT_EQ(app.state(), "disabled");
}

// Unlike a file that exists but cannot be read, a missing one gives no toast at all; the caller
// sees only the empty path.
TEST_F(SavingTest, ARecordingStopNamingAMissingFileFilesNothing) {
  start_active();
  app.set_recording(true);
  app.answer("record.stop", EngineAnswer::ok(parsed(R"({"path":"/nowhere/rec.mp4"})")));
  auto toasts = app.toasts().size();
  auto stopped = toggle_recording(app);
  ASSERT_TRUE(stopped.ok());
  EXPECT_EQ(*stopped, parsed(R"({"path":""})"));
  EXPECT_EQ(app.toasts().size(), toasts);
  EXPECT_THAT(app.filings(), IsEmpty());
  EXPECT_FALSE(is_recording(app.replay()));
  EXPECT_TRUE(engine_running(app.replay()));  // Instant Replay is on: the engine stays
}

// Instant Replay is left on here, so the engine started by the toggle stays up for it although the
// recording failed.
TEST_F(SavingTest, AFailedRecordingStartLeavesTheEngineRunning) {
  app.answer("record.start", EngineAnswer::fail("Recording could not start"));
  auto started = toggle_recording(app);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().text(), "Recording could not start");
  EXPECT_TRUE(engine_running(app.replay()));
  EXPECT_FALSE(is_recording(app.replay()));
}

// As with overlapping saves, the first change is held open by a silent engine, and the waiter
// check makes sure it is under way before the second is tried.
TEST_F(SavingTest, ARecordingChangeUnderWayRefusesAnother) {
  start_active();
  app.answer("record.start", EngineAnswer::silence());
  auto first = std::async(std::launch::async, [&] { return toggle_recording(app); });
  ASSERT_TRUE(app.clock_.wait_for_waiters(1));
  auto second = toggle_recording(app);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().text(), "Recording is already changing state");
  app.clock_.advance(20s);
  EXPECT_FALSE(first.get().ok());
}

TEST_F(SavingTest, ARecordingTheEngineEndedIsFiledAndAnEngineKeptForItStops) {
  app.change_settings([](records::Settings& s) { s.replay_enabled = false; });
  start_active();
  app.set_recording(true);
  std::string path = clip_file("Recording 2.mkv", 100);
  // The event carries the current generation of the engine. Its null game is filed as an empty
  // string, and the 100 bytes of the file round to 0 KB.
  on_engine_event(app, app.generation(),
                  parsed(R"({"event":"recording","active":false,"unexpected":true,"path":")" +
                         path + R"(","game":null})"));
  EXPECT_FALSE(is_recording(app.replay()));
  EXPECT_EQ(app.toasts().back(),
            (Toast{"success", "Recording stopped unexpectedly", "Recording 2.mkv \u00b7 0 KB"}));
  EXPECT_EQ(app.filings().back().game, "");
  // The engine may stop after the event handler has returned, so the state is polled instead of
  // read once.
  ASSERT_TRUE(app.eventually([&] { return app.state() == "disabled"; }));
  EXPECT_FALSE(engine_running(app.replay()));
}

// Stopping the capture while recording brings the file in the reply to "stop", under
// "recordingPath" instead of "path", and it has to be filed like one from record.stop.
TEST_F(SavingTest, AStopThatFinishedARecordingFilesIt) {
  start_active();
  app.set_recording(true);
  std::string path = clip_file("Recording 3.mp4", 10);
  app.answer("stop", EngineAnswer{parsed(R"({"stopped":true,"recordingPath":")" + path +
                                         R"(","game":"x.exe"})"),
                                  {},
                                  true});
  stop_capture(app);
  EXPECT_EQ(app.filings().back().path, path);
  EXPECT_EQ(app.toasts().back().title, "Recording saved");
  EXPECT_FALSE(is_recording(app.replay()));
  EXPECT_EQ(app.state(), "disabled");
}

}  // namespace
}  // namespace quenda::app
