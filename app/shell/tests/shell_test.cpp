/*
 * Drives app_setup and the shell's later actions over fake services, and checks the windows,
 * events, files and exit codes they leave behind. After setup a test acts through the app's
 * functions or, as a page would, through call(), and reads the outcome from the fake shell. Cases
 * that need a file in place before setup, or a second start, make another ShellFixture with its
 * own temporary folder. Setup announces the settings itself, so the commit tests count those
 * events first and look only at the later ones.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "app/bridge/events.hpp"
#include "app/shell/settings_commit.hpp"
#include "app/shell/startup.hpp"
#include "app/shell/tests/fixture.hpp"
#include "app/shell/windows/windows.hpp"
#include "common/log.hpp"

namespace quenda::app {
namespace {

using ::testing::HasSubstr;

class ShellTest : public ::testing::Test, public testing::ShellFixture {
 protected:
  // A task that setup or a call started may still write into the windows and the state: it ends
  // before they go.
  ~ShellTest() override { runtime.wait_until_idle(); }

  // The settings announced after setup, which announces the first run's end itself.
  std::vector<platform::fake::SentEvent> settings_announced_since(std::size_t first) {
    // Events are kept in the order sent, so dropping the first ones leaves those sent after the
    // count was taken. The count must come from an earlier look at the same list, or the erased
    // range would pass its end.
    auto announced = events_named("app://settings");
    announced.erase(announced.begin(), announced.begin() + static_cast<std::ptrdiff_t>(first));
    return announced;
  }
  // A page call through the bridge, as the main window makes it.
  platform::fake::Reply call(const std::string& name, const std::string& args = "{}") {
    // The callback shares ownership of the promise, so the promise lives until both sides are done
    // with it. The wait has no time limit: a command that never replies hangs the test.
    auto done = std::make_shared<std::promise<platform::fake::Reply>>();
    shell.invoke("main", name, args,
                 [done](platform::fake::Reply reply) { done->set_value(reply); });
    return done->get_future().get();
  }
};

TEST_F(ShellTest, SetupBuildsTheEightWindowsInOrderWithTheirSettings) {
  ASSERT_TRUE(app_setup(app, false).ok());
  // The whole list is compared, so a new, missing or moved window fails here.
  EXPECT_EQ(shell.creation_order(),
            (std::vector<std::string>{"main", "launcher", "hud", "shot", "recframe", "recbar",
                                      "indicator", "mic-indicator"}));
  auto main = *shell.window("main");
  EXPECT_EQ(main.spec.title, "Quenda");
  EXPECT_EQ(main.spec.url, "index.html#main");
  EXPECT_EQ(main.spec.inner_size, (platform::LogicalSize{1120, 720}));
  EXPECT_EQ(main.spec.min_size, (platform::LogicalSize{900, 600}));
  EXPECT_TRUE(main.visible);
  EXPECT_TRUE(main.focused);
  ASSERT_TRUE(main.look.has_value());
  EXPECT_TRUE(main.look->acrylic_backdrop);
  EXPECT_FALSE(main.excluded_from_capture);

  // These four only show something, so the mouse passes through them, and they stay hidden until
  // needed.
  for (std::string label : {"hud", "recframe", "indicator", "mic-indicator"}) {
    auto overlay = *shell.window(label);
    EXPECT_TRUE(overlay.click_through) << label;
    EXPECT_TRUE(overlay.excluded_from_capture) << label;
    EXPECT_TRUE(overlay.spec.always_on_top) << label;
    EXPECT_FALSE(overlay.spec.in_taskbar) << label;
    EXPECT_FALSE(overlay.visible) << label;
  }
  // These three take clicks, yet they are kept out of captures like the other overlays.
  for (std::string label : {"launcher", "shot", "recbar"}) {
    auto overlay = *shell.window(label);
    EXPECT_FALSE(overlay.click_through) << label;
    EXPECT_TRUE(overlay.excluded_from_capture) << label;
  }
  EXPECT_FALSE(shell.window("mic-indicator")->spec.can_be_activated);
  EXPECT_FALSE(shell.window("hud")->spec.focus_when_shown);
  EXPECT_EQ(shell.window("recbar")->spec.inner_size, (platform::LogicalSize{340, 60}));
  // The windows that must appear at once are drawn before they are first shown.
  std::vector<std::string> ahead;
  // Labels are gathered in creation order, so the expected list follows that order too.
  for (const auto& label : shell.creation_order())
    if (shell.window(label)->spec.paint_ahead) ahead.push_back(label);
  EXPECT_EQ(ahead,
            (std::vector<std::string>{"launcher", "hud", "recbar", "indicator", "mic-indicator"}));
}

TEST_F(ShellTest, BackgroundStartsHideMainOnlyAfterTheFirstRun) {
  struct Case {
    bool background;
    bool first_run_done;
    bool main_shown;
  };
  // Main stays hidden only when both flags are true. A background start before the first run is
  // done still shows it, and so does an ordinary start.
  for (Case c : {Case{true, true, false}, Case{true, false, true}, Case{false, true, true}}) {
    // Each case needs its own app and folder, because setup reads the settings file: the file has
    // to be written before app_setup runs.
    testing::ShellFixture fresh;
    std::filesystem::create_directories(fresh.settings_file().parent_path());
    std::ofstream(fresh.settings_file())
        << "{\"firstRunDone\":" << (c.first_run_done ? "true" : "false") << "}";
    ASSERT_TRUE(app_setup(fresh.app, c.background).ok());
    EXPECT_EQ(fresh.shell.window("main")->visible, c.main_shown)
        << "background " << c.background << ", first run done " << c.first_run_done;
  }
}

TEST_F(ShellTest, TheFirstRunIsSavedSoTheNextBackgroundStartStaysHidden) {
  // There is no settings file yet, so this counts as a first run and main appears although the
  // start is a background one.
  ASSERT_TRUE(app_setup(app, true).ok());
  EXPECT_TRUE(shell.window("main")->visible);
  remember_first_run(app);
  EXPECT_TRUE(app.state().settings().first_run_done);
  // The text is read back from the file, not from the live state, so the test proves that the flag
  // reached the disk.
  auto saved = files.read(settings_file());
  ASSERT_TRUE(saved.ok());
  // A second fixture stands for the next start of the program. It has another folder, so the saved
  // text is copied there before its setup.
  testing::ShellFixture next;
  std::filesystem::create_directories(next.settings_file().parent_path());
  std::ofstream(next.settings_file()) << *saved;
  ASSERT_TRUE(app_setup(next.app, true).ok());
  EXPECT_FALSE(next.shell.window("main")->visible);
}

TEST_F(ShellTest, OverlaysStayInCaptureWhileTheVariableIsPresentEvenEmpty) {
  // An empty value differs from an absent variable: presence alone decides, and it must be set
  // before setup creates the windows.
  environment.set_variable("QUENDA_SHOW_IN_CAPTURE", "");
  ASSERT_TRUE(app_setup(app, false).ok());
  EXPECT_FALSE(shell.window("hud")->excluded_from_capture);
  // The variable changes only the exclusion from capture; the mouse still passes through.
  EXPECT_TRUE(shell.window("hud")->click_through);
  EXPECT_FALSE(shell.window("launcher")->excluded_from_capture);
}

TEST_F(ShellTest, AFailedWindowEndsSetupWithItsError) {
  // The shot window is the fourth to be made, so the three before it exist and none after it is
  // tried.
  shell.fail_creation_of("shot");
  auto setup = app_setup(app, false);
  EXPECT_FALSE(setup.ok());
  EXPECT_EQ(shell.creation_order(), (std::vector<std::string>{"main", "launcher", "hud"}));
}

TEST_F(ShellTest, ClosingMainHidesItClosingTheEditorTellsItAndOthersClose) {
  ASSERT_TRUE(app_setup(app, false).ok());
  // A true result means the app handled the request and the window is kept; for hud, below, the
  // result is false and the window may close.
  EXPECT_TRUE(shell.request_close("main"));
  EXPECT_FALSE(shell.window("main")->visible);
  open_editor_window(app, "/clips/a.mp4");
  EXPECT_TRUE(shell.request_close("editor"));
  EXPECT_TRUE(shell.window("editor")->visible) << "the editor's page hides itself";
  // The editor is told by one event addressed to it alone, with null as payload.
  auto closes = events_named("editor://close");
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].target, "editor");
  EXPECT_EQ(closes[0].payload_json, "null");
  EXPECT_FALSE(shell.request_close("hud"));
}

TEST_F(ShellTest, TheEditorIsBuiltOnceAndReused) {
  ASSERT_TRUE(app_setup(app, false).ok());
  // The path covers the characters that would break the address: the colon becomes %3A, the
  // backslash %5C, the space %20 and not a plus sign, and a real plus %2B.
  open_editor_window(app, "C:\\Clips\\a b+c.mp4");
  auto editor = *shell.window("editor");
  EXPECT_EQ(editor.spec.url, "index.html#editor?path=C%3A%5CClips%5Ca%20b%2Bc.mp4");
  EXPECT_EQ(editor.spec.title, "Quenda — Clip editor");
  EXPECT_TRUE(editor.visible);
  ASSERT_TRUE(shell.hide("editor").ok());
  // The second path reaches the existing window by event, since its address still names the first
  // path. In the JSON payload the path is not percent-encoded, so the accented letter stays as it
  // is.
  open_editor_window(app, "/clips/é-._~.mkv");
  EXPECT_EQ(shell.window("editor")->spec.url, editor.spec.url) << "not built again";
  EXPECT_TRUE(shell.window("editor")->visible);
  EXPECT_TRUE(shell.window("editor")->focused);
  auto opens = events_named("editor://open");
  // Both calls send the event, the one that built the window included.
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_EQ(opens[1].target, "");
  EXPECT_EQ(opens[1].payload_json, "{\"path\":\"/clips/é-._~.mkv\"}");
  // Encoding works on UTF-8 bytes, so this one letter gives two escapes.
  EXPECT_EQ(editor_url("é"), "index.html#editor?path=%C3%A9");
}

TEST_F(ShellTest, ALaterStartQuitsOnQuitAndOtherwiseBringsUpMain) {
  ASSERT_TRUE(app_setup(app, true).ok());
  // With no saved first run, setup shows main even in the background, so it is hidden here to
  // prove that the later start brings it back.
  ASSERT_TRUE(shell.hide("main").ok());
  single_instance_callback(app, {"/usr/bin/quenda", "--background"});
  EXPECT_TRUE(shell.window("main")->visible);
  EXPECT_TRUE(shell.window("main")->focused);
  EXPECT_EQ(shell.window("main")->unminimized, 1);
  // No exit code yet: the first call must not have begun a shutdown.
  EXPECT_FALSE(shell.exit_code());
  single_instance_callback(app, {"/usr/bin/quenda", "--quit"});
  EXPECT_EQ(shell.run(), 0) << "the shutdown task ends the event loop with 0";
}

TEST_F(ShellTest, ShutdownRunsItsStepsInOrderThroughAFailureAndExitsWithZero) {
  ASSERT_TRUE(app_setup(app, false).ok());
  std::vector<std::string> ran;
  // The steps are registered in another order than they must run in, so the result shows that the
  // step decides the order and not the time of registration.
  app.set_shutdown_step(ShutdownStep::mixer, [&] { ran.push_back("mixer"); });
  app.set_shutdown_step(ShutdownStep::capture, [&] {
    ran.push_back("capture");
    // The middle step throws, so the mixer's entry in the result proves that later steps still
    // run.
    throw std::runtime_error("the engine did not answer");
  });
  app.set_shutdown_step(ShutdownStep::screen_recording, [&] { ran.push_back("recording"); });
  // The log sink is shared by the whole process, so it is silenced for the shutdown and replaced
  // again afterwards.
  log::set_sink([](const log::Entry&) {});
  quit_app(app);
  EXPECT_EQ(shell.run(), 0);
  log::set_sink(log::line_sink([](std::string_view) {}));
  EXPECT_EQ(ran, (std::vector<std::string>{"recording", "capture", "mixer"}));
}

TEST_F(ShellTest, CachedCapsAreTakenAsTheyAreAndNonJsonIsNull) {
  struct Case {
    std::string file;
    std::string caps;
  };
  // Valid JSON of any shape is passed on, an array or a bare number included, while the cut-off
  // object becomes null.
  for (const Case& c : {Case{"[1,2]", "[1,2]"}, Case{"7", "7"}, Case{"{\"x\":", "null"}}) {
    testing::ShellFixture fresh;
    // The cached file must be there before setup, which is when the caps are taken.
    std::filesystem::create_directories(fresh.data());
    std::ofstream(fresh.data() / "caps.json") << c.file;
    ASSERT_TRUE(app_setup(fresh.app, false).ok());
    auto done = std::make_shared<std::promise<platform::fake::Reply>>();
    fresh.shell.invoke("main", "get_state", "{}", [done](auto reply) { done->set_value(reply); });
    auto reply = done->get_future().get();
    EXPECT_TRUE(reply.ok);
    // The neighbouring members are part of the match, so the caps value is checked to its end: 7
    // would not pass for 70.
    EXPECT_THAT(reply.json, HasSubstr(",\"caps\":" + c.caps + ",\"devices\":null,\"disk\":"))
        << c.file;
  }
}

TEST_F(ShellTest, ACommitAnnouncesAndStoresTheSanitisedValue) {
  ASSERT_TRUE(app_setup(app, false).ok());
  // This count separates setup's own announcements from those of the two commits below.
  const std::size_t at_setup = events_named("app://settings").size();
  commit_settings(app, codec_replacement("vp9"));
  // The sanitised value is both the live one and the one announced, so pages never see vp9.
  EXPECT_EQ(app.state().settings().codec, "h264") << "a codec outside the set takes the default";
  commit_settings(app, codec_replacement("hevc"));
  auto announced = settings_announced_since(at_setup);
  ASSERT_EQ(announced.size(), 2u);
  EXPECT_EQ(announced[0].target, "");
  EXPECT_THAT(announced[0].payload_json, HasSubstr("\"codec\":\"h264\""));
  EXPECT_THAT(announced[1].payload_json, HasSubstr("\"codec\":\"hevc\""));
  // A result of 0 from rfind with start position 0 means that the text begins with this member.
  EXPECT_EQ(announced[1].payload_json.rfind("{\"replayEnabled\":", 0), 0u) << "declared order";
  std::ifstream saved(settings_file());
  std::string text((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
  // The file is written with a space after the colon, unlike the compact event payload, so the two
  // need different search texts.
  EXPECT_THAT(text, HasSubstr("\"codec\": \"hevc\""));
}

TEST_F(ShellTest, ACommitThatCannotBeSavedKeepsTheEditLogsAndStillAnnounces) {
  ASSERT_TRUE(app_setup(app, false).ok());
  const std::size_t at_setup = events_named("app://settings").size();
  std::vector<std::string> logged;
  // The sink refers to the local vector, so it has to be replaced before the test ends.
  log::set_sink([&](const log::Entry& entry) { logged.emplace_back(entry.message); });
  // Writes are made to fail only after setup, so that setup's own saving is not affected.
  files.fail(platform::fake::FileOperation::write, Error("Permission denied"),
             platform::fake::FakeFiles::always);
  commit_settings(app, replay_switch(false));
  log::set_sink(log::line_sink([](std::string_view) {}));
  // A failed save does not roll the edit back: the live settings and the announcement both carry
  // it, and the log has exactly one entry.
  EXPECT_FALSE(app.state().settings().replay_enabled);
  auto announced = settings_announced_since(at_setup);
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_THAT(announced[0].payload_json, HasSubstr("\"replayEnabled\":false"));
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_THAT(logged[0], HasSubstr("The settings could not be saved"));
}

TEST_F(ShellTest, CommitsFromTwoThreadsBothAnnounceAndTheFileHoldsTheLater) {
  ASSERT_TRUE(app_setup(app, false).ok());
  const std::size_t at_setup = events_named("app://settings").size();
  // The two commits edit different members, so both edits must survive in either order. A commit
  // working from a stale copy would drop the other's change.
  std::thread first([&] { commit_settings(app, voice_monitor(true)); });
  std::thread second([&] { commit_settings(app, recording_microphone(true, "Cable", 80, 6)); });
  first.join();
  second.join();
  auto announced = settings_announced_since(at_setup);
  ASSERT_EQ(announced.size(), 2u);
  auto live = app.state().settings();
  EXPECT_TRUE(live.mic);
  EXPECT_EQ(live.mic_device, "Cable");
  EXPECT_TRUE(live.voice.monitor);
  std::ifstream saved(settings_file());
  std::string text((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
  // Whichever commit is saved last holds the microphone's values, because that edit is either its
  // own or already in the live settings.
  EXPECT_THAT(text, HasSubstr("\"micDevice\": \"Cable\""));
  EXPECT_THAT(text, HasSubstr("\"micVolume\": 80"));
}

TEST_F(ShellTest, TheShellsCommandsAnswer) {
  ASSERT_TRUE(app_setup(app, false).ok());
  // The toast window is shown first, otherwise finding it hidden afterwards would prove nothing.
  ASSERT_TRUE(shell.show("hud").ok());
  EXPECT_EQ(call("hide_toast").json, "null");
  EXPECT_FALSE(shell.window("hud")->visible);
  // Command names are case-sensitive, and an unknown name is answered with a JSON string.
  EXPECT_EQ(call("Quit").json, "\"Command Quit not found\"");
  // The argument that the command does not know is ignored. The reply comes first, then the event
  // loop ends with 0.
  auto reply = call("quit", "{\"extra\":1}");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.json, "null");
  EXPECT_EQ(shell.run(), 0);
}

}  // namespace
}  // namespace quenda::app
