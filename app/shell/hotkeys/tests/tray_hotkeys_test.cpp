/*
 * Drives the tray, the hotkeys, the launcher and the state refresher against fake desktop services
 * and checks what the user or a page would notice: tooltips, toasts, events and windows. Most
 * tests call prepare() first, because the tray icon they click does not exist before it; two run
 * app_setup instead to cover start-up itself. Input goes in through the fakes, as a shortcut press
 * or a menu id, and tests that watch a port replace it with a lambda recording its calls. Work
 * that may finish on another thread is awaited with eventually().
 */
#include <gtest/gtest.h>

#include <set>

#include "app/replay/capture_control.hpp"
#include "app/shell/hotkeys/actions.hpp"
#include "app/shell/hotkeys/hotkeys.hpp"
#include "app/shell/state/refresher.hpp"
#include "app/shell/tests/desktop_fixture.hpp"

namespace quenda::app {
namespace {

using platform::TrayIconEvent;

// window() returns a copy of the fake's state, so a test must call it again after an action to see
// the change. The label must name an existing window, because the lookup is dereferenced
// unchecked.
class DesktopActionsTest : public ::testing::Test, public testing::DesktopFixture {
 protected:
  const platform::fake::FakeTrayItem& item(const std::string& id) { return tray.icon->items[id]; }
  platform::fake::FakeWindow window(const std::string& label) { return *shell.window(label); }
};

// find_action takes the first row offering an id, so a second row under the same id would never
// run.
TEST(ActionTable, EachSurfaceOffersAnIdOnceAndFindsItsRow) {
  for (ActionSurface surface :
       {ActionSurface::hotkey, ActionSurface::tray, ActionSurface::launcher}) {
    std::set<std::string> seen;
    for (const Action& action : actions()) {
      // A row may serve several surfaces; a null id means that this one does not offer it.
      const char* id = surface == ActionSurface::hotkey ? action.hotkey.id
                       : surface == ActionSurface::tray ? action.tray.id
                                                        : action.launcher;
      if (!id) continue;
      EXPECT_TRUE(seen.insert(id).second) << id;
      // Compares addresses, so find_action must return the row inside the table that actions()
      // exposes, not a copy of it.
      EXPECT_EQ(find_action(surface, id), &action) << id;
    }
  }
  EXPECT_EQ(find_action(ActionSurface::launcher, "chat"), nullptr);
  // The tray menu contains an entry with an empty id, which must not resolve to an action.
  EXPECT_EQ(find_action(ActionSurface::tray, ""), nullptr);
}

// One settings object is carried through the cases, so earlier edits stay in force. Muting is set
// once, yet it shows in the second case alone, because the others pass a null voice state.
TEST(TrayTooltip, SaysWhatRuns) {
  records::Settings settings;
  settings.replay_enabled = true;
  settings.buffer_seconds = 300;
  const json::Value no_voice;
  EXPECT_EQ(tray_tooltip(testing::json_of(R"({"state":"active"})"), settings, no_voice, false),
            "Quenda \u00b7 Replay on \u00b7 5:00 buffer");
  settings.voice.muted = true;
  // Both recording flags are set and replay is still enabled, but while capture recovers the
  // tooltip mentions none of them.
  EXPECT_EQ(tray_tooltip(testing::json_of(R"({"state":"recovering","recording":true})"), settings,
                         testing::json_of(R"({"state":"active"})"), true),
            "Quenda \u00b7 Voice muted \u00b7 Recovering capture");
  EXPECT_EQ(tray_tooltip(testing::json_of(R"({"state":"error"})"), settings, no_voice, false),
            "Quenda \u00b7 Capture error");
  settings.replay_enabled = false;
  EXPECT_EQ(tray_tooltip(testing::json_of(R"({"state":"active"})"), settings, no_voice, false),
            "Quenda \u00b7 Idle");
  // The state's own "recording" and the last argument are separate facts: the first adds
  // "Recording", the second "Recording the screen".
  EXPECT_EQ(tray_tooltip(testing::json_of(R"({"state":"disabled","recording":true})"), settings,
                         no_voice, true),
            "Quenda \u00b7 Recording \u00b7 Recording the screen");
}

// The format changes at 60 seconds, and the seconds are then padded to two digits: 65 is one
// minute and 5 seconds, so "1:05" and not "1:5".
TEST(TrayTooltip, BufferLengthsReadAsSecondsThenMinutes) {
  EXPECT_EQ(format_buffer_length(59), "59 sec");
  EXPECT_EQ(format_buffer_length(60), "1:00");
  EXPECT_EQ(format_buffer_length(65), "1:05");
  EXPECT_EQ(format_buffer_length(1200), "20:00");
}

TEST_F(DesktopActionsTest, TheTrayIsBuiltWithItsItemsAndRefreshedInOrder) {
  prepare();
  ASSERT_TRUE(tray.icon);
  EXPECT_EQ(tray.icon->spec.id, "main");
  EXPECT_EQ(tray.icon->tooltip, "Quenda");
  std::vector<std::string> ids, texts;
  for (const auto& entry : tray.icon->spec.menu) {
    ids.push_back(entry.id);
    texts.push_back(entry.text);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"save", "toggle", "record", "shot", "screen", "keys",
                                           "voice", "voice_open", "folder", "open", "", "exit"}));
  // The three escaped bytes are the UTF-8 form of the ellipsis character.
  EXPECT_EQ(texts[4], "Record the screen\xE2\x80\xA6");

  edit_settings([](records::Settings& s) {
    s.replay_enabled = true;
    s.buffer_seconds = 300;
  });
  schedule_update_tray(app, testing::json_of(R"({"state":"active","recording":true})"));
  // schedule_update_tray only queues the refresh; until the posted work runs, the tooltip is still
  // the plain "Quenda". The update_tray call further down acts at once.
  shell.run_posted();
  EXPECT_EQ(tray.icon->tooltip, "Quenda \u00b7 Replay on \u00b7 5:00 buffer \u00b7 Recording");
  EXPECT_TRUE(item("save").enabled);
  EXPECT_EQ(item("toggle").text, "Turn Instant Replay off");
  EXPECT_EQ(item("record").text, "Stop recording");
  EXPECT_EQ(item("record").accelerator, "Ctrl+Shift+F11");
  EXPECT_EQ(item("screen").accelerator, "Alt+Shift+6");
  // The whole log is compared, so an added, dropped or reordered update to an item fails here even
  // when the final texts are right.
  EXPECT_EQ(tray.icon->changes,
            (std::vector<std::string>{"text toggle", "enabled save", "text record", "text keys",
                                      "text voice", "accelerator save", "accelerator toggle",
                                      "accelerator record", "text screen", "accelerator screen"}));

  edit_settings([](records::Settings& s) { s.replay_enabled = false; });
  update_tray(app, testing::json_of(R"({"state":"active"})"));
  EXPECT_EQ(tray.icon->tooltip, "Quenda \u00b7 Idle");
  EXPECT_FALSE(item("save").enabled);
}

// Acting on the release and not on the press means that one click shows the window once; the other
// buttons leave it alone.
TEST_F(DesktopActionsTest, TheIconShowsMainOnLeftReleaseAndDoubleClickOnly) {
  prepare();
  struct Case {
    TrayIconEvent event;
    bool shows;
  };
  // The window is hidden again before each event, otherwise one that shows it would make the
  // following cases pass or fail wrongly.
  for (Case c : {Case{TrayIconEvent::right_click, false}, Case{TrayIconEvent::left_press, false},
                 Case{TrayIconEvent::middle_click, false}, Case{TrayIconEvent::left_release, true},
                 Case{TrayIconEvent::left_double_click, true}}) {
    (void)shell.hide("main");
    tray.icon->spec.on_icon(c.event);
    EXPECT_EQ(window("main").visible, c.shows) << static_cast<int>(c.event);
  }
}

TEST_F(DesktopActionsTest, MenuItemsOpenVoiceStudioTheFolderAndQuit) {
  prepare();
  tray.icon->spec.on_menu("voice_open");
  EXPECT_TRUE(window("main").visible);
  ASSERT_EQ(events_named("main://navigate").size(), 1u);
  // The payload is JSON text, so a bare string arrives with its quotes.
  EXPECT_EQ(events_named("main://navigate")[0].payload_json, "\"voice\"");
  EXPECT_EQ(events_named("main://navigate")[0].target, "main");

  // A folder named like an option reaches the file manager as an absolute path.
  edit_settings([](records::Settings& s) { s.output_dir = "-x"; });
  tray.icon->spec.on_menu("folder");
  ASSERT_EQ(file_manager.opened_folders().size(), 1u);
  EXPECT_TRUE(file_manager.opened_folders()[0].is_absolute());
  EXPECT_EQ(file_manager.opened_folders()[0].filename(), "-x");
  // The relative name resolves against the working directory, so whatever was made there is
  // removed to keep later runs unaffected.
  std::filesystem::remove(std::filesystem::current_path() / "-x");

  tray.icon->spec.on_menu("exit");
  // Quitting may complete after on_menu has returned, hence the wait.
  EXPECT_TRUE(eventually([&] { return shell.exit_code() == 0; }));
}

// Two of the ten keys are spoiled in different ways: edit-last repeats the save key, and record
// does not parse. The save row registers first and keeps the key, so the later duplicate is the
// one reported, and 10 - 2 = 8 keys remain.
TEST_F(DesktopActionsTest, HotkeyFailuresAreCollectedAndTheRestWork) {
  records::Settings settings;
  settings.hotkey_edit_last = settings.hotkey_save;
  settings.hotkey_record = "Ctrl+Shift+Nope";
  prepare(settings);
  EXPECT_EQ(register_hotkeys(app),
            "Ctrl+Shift+F10 is already used by another application (Quenda uses it already); "
            "Ctrl+Shift+Nope is not a valid hotkey");
  EXPECT_EQ(shortcuts.registered_texts(),
            (std::vector<std::string>{"Ctrl+Shift+F10", "Ctrl+Shift+F9", "Alt+Q", "Alt+Shift+3",
                                      "Alt+Shift+4", "Alt+Shift+5", "Alt+Shift+6", "Alt+Shift+0"}));
  // Registering again starts from nothing.
  edit_settings([](records::Settings& s) { s = records::Settings{}; });
  // Back on default settings, all ten register, which works only if the eight from the first call
  // were released beforehand.
  EXPECT_EQ(register_hotkeys(app), std::nullopt);
  EXPECT_EQ(shortcuts.registered_texts().size(), 10u);
}

TEST_F(DesktopActionsTest, AHotkeyAnotherProgramHoldsWarnsAtStartUpAndStartUpCompletes) {
  // Must be set before app_setup, which is where the hotkeys are registered.
  shortcuts.taken = {"Alt+Q"};
  ASSERT_TRUE(app_setup(app, false));
  EXPECT_EQ(toasts(), (std::vector<std::string>{
                          "warning | Global hotkey unavailable | Alt+Q is already used by another "
                          "application (another program holds this key combination)"}));
  // Ten hotkeys less the one already taken; the failure ends neither the loop nor the start-up.
  EXPECT_EQ(shortcuts.registered_texts().size(), 9u);
  EXPECT_TRUE(tray.icon);
}

// Each opening is logged as its mode, with " stop" added when the second argument is true. The
// first four entries come from the hotkeys in the order pressed, the last two from the menu.
TEST_F(DesktopActionsTest, ScreenHotkeysAndItemsOpenTheCaptureOverlayInTheirMode) {
  records::Settings settings;
  settings.capture_mode = "record";
  prepare(settings);
  std::vector<std::string> opened;
  app.ports().overlays.open = [&](const std::string& mode, bool stop) {
    opened.push_back(mode + (stop ? " stop" : ""));
  };
  app.ports().overlays.spawn_full_screenshot = [&] { opened.push_back("full"); };
  ASSERT_TRUE(register_hotkeys(app) == std::nullopt);
  for (const char* text : {"Alt+Shift+3", "Alt+Shift+4", "Alt+Shift+5", "Alt+Shift+6"})
    shortcuts.press(text);
  tray.icon->spec.on_menu("shot");
  tray.icon->spec.on_menu("screen");
  EXPECT_EQ(opened, (std::vector<std::string>{"full", "shot", "record stop", "record stop", "shot",
                                              "record stop"}));
}

// The port reports the voice as enabled, so flipping it must ask for false. The request fails, and
// the menu text is then built from the reported state, which still says enabled, so the item keeps
// offering "off".
TEST_F(DesktopActionsTest, TheVoiceItemFlipsVoiceStudioAndToastsAFailure) {
  prepare();
  std::vector<bool> asked;
  app.ports().voice.state = [] { return testing::json_of(R"({"enabled":true})"); };
  app.ports().voice.set_enabled = [&](bool enabled) -> Result<void> {
    asked.push_back(enabled);
    return Error("No microphone");
  };
  tray.icon->spec.on_menu("voice");
  EXPECT_TRUE(eventually([&] { return !payloads("hud://toast").empty(); }));
  EXPECT_EQ(asked, std::vector<bool>{false});
  EXPECT_EQ(toasts(), (std::vector<std::string>{"error | Voice Studio | No microphone"}));
  update_tray(app, testing::json_of(R"({"state":"disabled"})"));
  EXPECT_EQ(item("voice").text, "Turn Voice Studio off");
}

TEST_F(DesktopActionsTest, TheSaveHotkeySendsOneSave) {
  prepare();
  edit_settings([](records::Settings& s) { s.replay_enabled = true; });
  capture.change_settings([](records::Settings& s) { s.replay_enabled = true; });
  ASSERT_TRUE(start_capture(capture));
  ASSERT_TRUE(register_hotkeys(app) == std::nullopt);
  // The engine gives no answer, so the save stays unfinished while its requests are counted. The
  // release that follows the press must not add a second one.
  capture.answer("save", testing::EngineAnswer::silence());
  EXPECT_TRUE(shortcuts.press("Ctrl+Shift+F10"));
  EXPECT_TRUE(shortcuts.release("Ctrl+Shift+F10"));
  EXPECT_TRUE(capture.eventually([&] {
    auto ops = capture.ops();
    return std::count(ops.begin(), ops.end(), "save") == 1;
  }));
}

// The pointer is on the left display, whose x range is negative, so the numbers expose any mix-up
// between screen and display coordinates: -2000 - (-2560) = 560. The size sent to the page is the
// display's full 2560 x 1440; only the picture is halved.
TEST_F(DesktopActionsTest, TheLauncherOpensOverAHalfSizeFrameAndASecondPressClosesIt) {
  prepare();
  monitors.displays = {{"", "DP-2", "", {-2560, 0, 2560, 1440}, false},
                       {"", "DP-1", "", {0, 0, 1920, 1080}, true}};
  screen.pointer = platform::ScreenPoint{-2000, 300};
  ASSERT_TRUE(register_hotkeys(app) == std::nullopt);
  shortcuts.press("Alt+Q");
  auto opened = events_named("launcher://open");
  ASSERT_EQ(opened.size(), 1u);
  auto payload = testing::json_of(opened[0].payload_json);
  EXPECT_EQ(json::to_compact(*payload.find("size")), R"({"h":1440,"w":2560})");
  EXPECT_EQ(json::to_compact(*payload.find("cursor")), R"({"x":560,"y":300})");
  EXPECT_EQ(payload.find("style")->as_string(), "radial");
  EXPECT_GT(payload.find("frame")->as_unsigned(), 0u);
  EXPECT_TRUE(payload.find("replay")->is_object());
  // The JPEG's frame header tells its size: 1280 x 720.
  std::string frame = launcher_frame(app);
  auto sof = frame.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  // Offsets count from the marker: two bytes of marker, two of length, one of precision, then
  // height at 5 and 6 and width at 7 and 8, high byte first.
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(frame[sof + i]); };
  EXPECT_EQ(byte(5) * 256 + byte(6), 720);
  EXPECT_EQ(byte(7) * 256 + byte(8), 1280);
  auto launcher = window("launcher");
  EXPECT_TRUE(launcher.visible);
  EXPECT_EQ(launcher.x, -2560);
  EXPECT_EQ(launcher.width, 2560);

  shortcuts.release("Alt+Q", std::chrono::milliseconds(40));
  EXPECT_EQ(events_named("launcher://release").size(), 1u);
  EXPECT_EQ(events_named("launcher://release")[0].payload_json, R"({"heldMs":40})");
  // The second press must take the closing path before any capture, so the number of grabs may not
  // grow.
  int grabs = screen.grabs;
  shortcuts.press("Alt+Q");
  EXPECT_EQ(events_named("launcher://open").size(), 1u);
  EXPECT_EQ(events_named("launcher://close").size(), 1u);
  EXPECT_EQ(screen.grabs, grabs);
  // Releasing a hotkey other than the launcher's sends no release event, so the count stays at
  // one.
  shortcuts.release("Ctrl+Shift+F9");
  EXPECT_EQ(events_named("launcher://release").size(), 1u);
}

// The picture is optional: a failed grab leaves the slot empty, but the open event still goes out.
TEST_F(DesktopActionsTest, AFailedGrabStillOpensTheLauncherWithAnEmptyFrame) {
  prepare();
  screen.fail = true;
  launcher_press(app);
  EXPECT_EQ(events_named("launcher://open").size(), 1u);
  EXPECT_TRUE(launcher_frame(app).empty());
}

TEST_F(DesktopActionsTest, EditLastClipFallsBackToTheNewestClipThenToAToast) {
  prepare();
  std::filesystem::path newest = folder / "clips" / "newest.mp4";
  app.ports().clips.newest_clip = [&](const std::filesystem::path&) {
    return std::optional<std::filesystem::path>(newest);
  };
  // Remembers a clip whose file does not exist, so the action has to pass over it and ask the port
  // for the newest one.
  set_last_clip(capture.replay(), (folder / "deleted.mp4").string());
  edit_last_clip(app);
  ASSERT_EQ(events_named("editor://open").size(), 1u);
  EXPECT_EQ(
      testing::json_of(events_named("editor://open")[0].payload_json).find("path")->as_string(),
      newest.string());

  app.ports().clips.newest_clip = [](const std::filesystem::path&) {
    return std::optional<std::filesystem::path>();
  };
  // Now neither source has a clip, so the user gets a hint and no editor is opened.
  edit_last_clip(app);
  EXPECT_EQ(toasts(), (std::vector<std::string>{"neutral | No clips yet | Save a replay first"}));
}

TEST_F(DesktopActionsTest, TheMixerActionFlipsTheMixerOrSendsTheUserToTheAudioPage) {
  prepare();
  edit_settings([](records::Settings& s) {
    s.audio.migrated = true;
    s.audio.devices.resize(2);
    s.audio.devices[0].id = "a";
    s.audio.devices[1].id = "b";
  });
  toggle_mixer_action(app);
  EXPECT_TRUE(app.state().settings().audio.enabled);
  // The toast says 3 although two devices are listed above, so its number is not simply the length
  // of that list.
  EXPECT_EQ(toasts().back(), "success | Audio mixer on | Playing on 3 devices");
  EXPECT_EQ(events_named("app://settings").size(), 1u);

  edit_settings([](records::Settings& s) {
    s.audio.enabled = false;
    s.audio.devices.clear();
  });
  toggle_mixer_action(app);
  EXPECT_FALSE(app.state().settings().audio.enabled);
  EXPECT_TRUE(window("main").visible);
  EXPECT_EQ(events_named("main://navigate").back().payload_json, "\"audio\"");
  EXPECT_EQ(toasts().back(), "neutral | Audio | Add a device to play your sound on");
  // Still one event from the first toggle: with no device to play on, the action leaves the
  // settings unsaved and unannounced.
  EXPECT_EQ(events_named("app://settings").size(), 1u);
}

// The flag imitates a start or stop already in progress. The block lets go of the mutex before the
// press, leaving the recording path free to take it.
TEST_F(DesktopActionsTest, ARecordPressDuringAChangeToastsTheRefusal) {
  prepare();
  ASSERT_TRUE(register_hotkeys(app) == std::nullopt);
  {
    std::lock_guard lock(capture.replay().mutex);
    capture.replay().recording_change = true;
  }
  shortcuts.press("Ctrl+Shift+F11");
  EXPECT_TRUE(eventually([&] { return !payloads("hud://toast").empty(); }));
  EXPECT_EQ(toasts(),
            (std::vector<std::string>{"error | Recording | Recording is already changing state"}));
}

// refresh_once compares the new fingerprint with the caller's string and syncs when they differ.
// The string starts empty while a fingerprint always carries its separators, so the first pass
// counts as a change.
TEST_F(DesktopActionsTest, TheRefresherSyncsOnTheFirstPassAndOnEveryChange) {
  prepare();
  int syncs = 0;
  app.ports().audio.apply_clip_voice = [&](const records::ClipVoiceConfig&, const std::string&,
                                           bool) { ++syncs; };
  std::string previous;
  EXPECT_TRUE(refresh_once(app, previous));
  EXPECT_FALSE(refresh_once(app, previous));
  EXPECT_EQ(std::count(previous.begin(), previous.end(), '|'), 6);
  // Six separators make seven fields, and a field without a value stays empty, so the positions do
  // not shift. The first is empty here because no cable is reported.
  EXPECT_EQ(previous, "|mic|null|\"disabled\"|speakers||");
  audio.outputs.default_id = "headphones";
  EXPECT_TRUE(refresh_once(app, previous));
  EXPECT_FALSE(refresh_once(app, previous));
  edit_settings([](records::Settings& s) { s.voice.input_device = "usb"; });
  EXPECT_TRUE(refresh_once(app, previous));
  // One sync for each pass that returned true: the first, the new default output and the new input
  // device.
  EXPECT_EQ(syncs, 3);
}

TEST_F(DesktopActionsTest, TheFingerprintsQueriesRunWithoutTheSettingsLock) {
  prepare();
  int unlocked = 0;
  auto settings_free = [&] {
    // try_to_lock makes the probe report a held mutex instead of waiting for it. Each of the two
    // ports is queried once, so 2 means that both found it free.
    std::unique_lock lock(app.state().settings_mutex, std::try_to_lock);
    unlocked += lock.owns_lock();
  };
  app.ports().audio.pc_cable_render_id = [&] {
    settings_free();
    return std::string("cable");
  };
  app.ports().voice.state = [&] {
    settings_free();
    return testing::json_of(R"({"enabled":true,"state":"active"})");
  };
  EXPECT_EQ(state_fingerprint(app), "cable|mic|\"active\"|\"disabled\"|speakers||");
  EXPECT_EQ(unlocked, 2);
}

TEST_F(DesktopActionsTest, AMixerThatChangesItsConfigurationIsSavedAndAnnouncedOnce) {
  prepare();
  app.ports().audio.apply_mixer = [](const records::MixerConfig& given, const voice_types::Config&,
                                     bool) -> std::optional<records::MixerConfig> {
    if (given.speakers.id == "chosen") return std::nullopt;
    records::MixerConfig applied = given;
    applied.speakers.id = "chosen";
    applied.restore_device = "before";
    applied.pc_volume = 5;  // not copied back
    return applied;
  };
  std::string previous;
  ASSERT_TRUE(refresh_once(app, previous));
  auto settings = app.state().settings();
  EXPECT_EQ(settings.audio.speakers.id, "chosen");
  EXPECT_EQ(settings.audio.restore_device, "before");
  EXPECT_EQ(settings.audio.pc_volume, 100u);
  EXPECT_EQ(events_named("app://settings").size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(settings_file()));
  // Changes the fingerprint to force a second pass; the event count must then stay at one.
  audio.inputs.default_id = "other";
  ASSERT_TRUE(refresh_once(app, previous));
  EXPECT_EQ(events_named("app://settings").size(), 1u);
}

TEST_F(DesktopActionsTest, SetupStartsTheRefresherWhichSyncsWithinASecondOfAChange) {
  // Atomic because the refresher counts on its own thread while the test reads.
  std::atomic<int> syncs = 0;
  app.ports().audio.apply_clip_voice = [&](const records::ClipVoiceConfig&, const std::string&,
                                           bool) { ++syncs; };
  ASSERT_TRUE(app_setup(app, false));
  ASSERT_TRUE(eventually([&] { return syncs == 1; }));
  edit_settings([](records::Settings& s) { s.voice.recording_device = "cable"; });
  ASSERT_TRUE(eventually([&] { return syncs == 2; }));
  // Longer than the one-second limit in the test's name, so a refresher that synced again without
  // a change would be caught.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(syncs, 2);
}

}  // namespace
}  // namespace quenda::app
