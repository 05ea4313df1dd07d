// The state, settings and shell commands through the bridge, over the fake desktop, fake engines
// and a fake keyboard hook.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "app/settings/key_rules.hpp"
#include "app/shell/autostart.hpp"
#include "app/shell/hotkeys/hotkeys.hpp"
#include "app/shell/key_remap/key_remap.hpp"
#include "app/shell/tests/desktop_fixture.hpp"
#include "common/json/write.hpp"
#include "platform/fake/autostart.hpp"
#include "platform/fake/keyboard_hook.hpp"

namespace quenda::app {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::json_of;

// Reads the bytes unchanged; a file that can't be opened gives an empty string.
std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Sends page calls through the fake shell to the real commands. The keyboard remapper works on a
// fake hook, the autostart port on a fake store, and the prune port only notes the folder it was
// given. Each test starts with one active remap, 20 to 27, and with the hotkeys registered.
class StateCommandsTest : public ::testing::Test, public testing::DesktopFixture {
 protected:
  void SetUp() override {
    prepare();
    app.attach_key_remapper(&remapper);
    // Given straight to the remapper, so key(20) is swallowed before a test has called
    // set_key_remap.
    remapper.install_key_remap(true, {{20, 27, true}});
    auto& ports = app.ports();
    ports.autostart.enabled = [this] { return autostart_enabled(autostart); };
    ports.autostart.set = [this](bool enabled) { return set_autostart(autostart, enabled); };
    // Called from the watch thread while the test thread reads the list, hence the lock.
    ports.clips.prune_index = [this](const std::string& folder) {
      std::lock_guard lock(pruned_mutex);
      pruned.push_back(folder);
    };
    // register_hotkeys returns a refusal text, so an empty result means that the combinations were
    // registered.
    ASSERT_FALSE(register_hotkeys(app));
  }
  // The watch thread ends before the members its hook writes go.
  void TearDown() override {
    auto& slot = app.slots().watched_folder;
    std::lock_guard lock(slot.mutex);
    // The watch is dropped before its channel is closed; the channel may be absent.
    slot.watch.reset();
    if (slot.channel) slot.channel->close();
  }

  // A page call from "main"; the main thread's posted work runs while the reply is awaited.
  platform::fake::Reply call(const std::string& name, const std::string& args = "{}") {
    // A promise can't be copied but the reply callback may be, so the callback shares ownership of
    // it.
    auto done = std::make_shared<std::promise<platform::fake::Reply>>();
    auto reply = done->get_future();
    shell.invoke("main", name, args, [done](platform::fake::Reply r) { done->set_value(r); });
    // A plain wait would hang on a command that needs its posted work done before it replies, so
    // the loop runs that work every 5 ms.
    while (reply.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
      shell.run_posted();
    // Work posted just before the reply may still be queued; it runs here, so a test sees its
    // effects once call() returns.
    shell.run_posted();
    return reply.get();
  }

  // The stored settings as a value, changed by `edit`, as the "next" of set_settings.
  std::string settings_args(const std::function<void(json::Object&)>& edit,
                            const std::string& extra = "") {
    // Starting from the stored settings gives a complete record in which only the edited keys
    // differ. `extra` is pasted in before the closing brace, so it has to begin with a comma, as
    // in ,"autostart":true.
    json::Value next = record::to_value(app.state().settings());
    edit(next.as_object());
    return "{\"next\":" + json::to_compact(next) + extra + "}";
  }

  // The member of the last "app://settings".
  json::Value announced(const std::string& key) {
    auto sent = payloads("app://settings");
    // With nothing announced, a text comes back that shows up in the failed comparison, where
    // back() on an empty list would be undefined. The key itself has to exist in the payload.
    if (sent.empty()) return json::Value("none announced");
    return *json_of(sent.back()).find(key);
  }

  // Feeds one key-down to the hook procedure: 1 means the remapper swallowed the key, 0 that it
  // went through.
  int key(std::uint32_t vk) {
    return remapper.keyboard_hook_proc(0, platform::kKeyDownMessage, {vk, 0, 0, 0, 0});
  }

  // Declared before the remapper, which keeps a pointer to it and so has to be destroyed first.
  platform::fake::FakeKeyboardHook hook;
  KeyRemapper remapper{&hook};
  // Guards `pruned`, which the watch thread writes.
  std::mutex pruned_mutex;
  platform::fake::FakeAutostart autostart;
  std::vector<std::string> pruned;
};

TEST_F(StateCommandsTest, GetStateHasTheNineKeysAndNullsBeforeAnyProbe) {
  // A fixed answer, so the disk member doesn't depend on the machine running the test.
  app.ports().clips.disk_info = [](const std::filesystem::path&) {
    return json_of(R"({"drive":"/","free":1,"total":2})");
  };
  auto reply = call("get_state");
  ASSERT_TRUE(reply.ok) << reply.json;
  auto state = json_of(reply.json);
  std::vector<std::string> keys;
  for (const auto& member : state.as_object())
    keys.push_back(member.key);
  // ElementsAre checks the order as well, so this also holds the members to sorted order.
  EXPECT_THAT(keys, ElementsAre("audio", "autostart", "caps", "devices", "disk", "replay",
                                "settings", "version", "voice"));
  EXPECT_TRUE(state.find("caps")->is_null());
  EXPECT_TRUE(state.find("devices")->is_null());
  EXPECT_EQ(state.find("version")->as_string(), "1.2.1");
  EXPECT_EQ(state.find("autostart")->as_bool(), false);
  EXPECT_EQ(json::to_compact(*state.find("disk")), R"({"drive":"/","free":1,"total":2})");
  // The settings in their value form: keys sorted.
  EXPECT_THAT(reply.json, HasSubstr(R"("settings":{"audio":{"cableMode":)"));
}

// One setting that set_settings must not take from the page, with the change the page tries to
// make to it. There is a row for each line of keep_owned_keys, and a new owned key needs one too.
struct OwnedKey {
  const char* key;
  std::function<void(json::Value&)> change;
};

TEST_F(StateCommandsTest, SetSettingsKeepsTheKeysOtherCommandsOwn) {
  // Turns over one boolean inside a nested record and leaves its other members, so only that
  // member could make the comparison fail.
  auto flip = [](const char* member) {
    return [member](json::Value& value) {
      json::Value* inner = value.as_object().find(member);
      *inner = json::Value(!inner->as_bool());
    };
  };
  auto becomes = [](json::Value changed) {
    return [changed](json::Value& value) { value = changed; };
  };
  const std::vector<OwnedKey> table = {
      {"keyRemapEnabled", becomes(json::Value(false))},
      {"keyRemaps", becomes(json::Array{})},
      {"shotSave", becomes(json::Value(false))},
      {"shotDir", becomes(json::Value((folder / "elsewhere").string()))},
      {"voice", flip("monitor")},
      {"mirror", flip("enabled")},
      {"audio", flip("enabled")},
      {"showMicIndicator", becomes(json::Value(false))},
      {"captureMode", becomes(json::Value("record"))},
      {"recFps", becomes(json::Value(30))},
      {"recFormat", becomes(json::Value("gif"))},
      {"recSystemAudio", becomes(json::Value(false))},
      {"recMic", becomes(json::Value(true))},
      {"recCursor", becomes(json::Value(false))},
      {"recCountdown", becomes(json::Value(false))},
      {"recOnline", becomes(json::Value("discord"))},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.key);
    // Taken before the call, since this is the value that has to survive it.
    json::Value stored = *record::to_value(app.state().settings()).find(row.key);
    auto reply = call("set_settings", settings_args([&](json::Object& next) {
                        row.change(*next.find(row.key));
                        // fps is not an owned key, so its new value must arrive. That shows the
                        // call really stored settings and didn't just ignore its argument.
                        next.set("fps", json::Value(30));
                      }));
    ASSERT_TRUE(reply.ok) << reply.json;
    EXPECT_EQ(*record::to_value(app.state().settings()).find(row.key), stored);
    EXPECT_EQ(app.state().settings().fps, 30u);
    // The announcement is compact, in field order; compare the written member values.
    EXPECT_EQ(json::to_compact(announced(row.key)), json::to_compact(stored));
  }
}

TEST_F(StateCommandsTest, AutostartIsWrittenOnlyWhenItDiffers) {
  auto unchanged = [](json::Object&) {};
  // No autostart member, false while the entry is off, and null: none of the three may create an
  // entry.
  ASSERT_TRUE(call("set_settings", settings_args(unchanged)).ok);
  ASSERT_TRUE(call("set_settings", settings_args(unchanged, ",\"autostart\":false")).ok);
  ASSERT_TRUE(call("set_settings", settings_args(unchanged, ",\"autostart\":null")).ok);
  EXPECT_FALSE(autostart.has("Quenda"));
  ASSERT_TRUE(call("set_settings", settings_args(unchanged, ",\"autostart\":true")).ok);
  ASSERT_TRUE(autostart.has("Quenda"));
  EXPECT_EQ(json_of(call("get_state").json).find("autostart")->as_bool(), true);
  // Equal to what is there: the entry is not written again.
  autostart.set("Quenda", "kept");
  ASSERT_TRUE(call("set_settings", settings_args(unchanged, ",\"autostart\":true")).ok);
  // The marker text put in by hand is still there; a second write would have replaced it with the
  // program's own command.
  EXPECT_EQ(autostart.command("Quenda"), "kept");
  ASSERT_TRUE(call("set_settings", settings_args(unchanged, ",\"autostart\":false")).ok);
  EXPECT_FALSE(autostart.has("Quenda"));
}

TEST_F(StateCommandsTest, RefusedAutostartPutsThePreviousSettingsAndHotkeysBack) {
  // Makes the write of the start-up entry fail, which comes after the new hotkeys have been
  // registered.
  autostart.fail_open(Error("access denied"));
  auto before = shortcuts.registered_texts();
  auto reply = call(
      "set_settings",
      settings_args([](json::Object& next) { next.set("hotkeySave", json::Value("Ctrl+Alt+F9")); },
                    ",\"autostart\":true"));
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.json, "\"Quenda could not be set to start when you log in: access denied\"");
  // The settings are back at their default hotkey, and the next check shows that the registered
  // combinations went back with them.
  EXPECT_EQ(app.state().settings().hotkey_save, records::Settings{}.hotkey_save);
  EXPECT_EQ(shortcuts.registered_texts(), before);
}

TEST_F(StateCommandsTest, RefusedHotkeyChangesNothingAndRegistersThePreviousAgain) {
  // Writes a settings file and sends an announcement first, so the checks below compare with
  // something that exists.
  ASSERT_TRUE(call("set_settings", settings_args([](json::Object&) {})).ok);
  std::string saved = file_text(settings_file());
  std::size_t announcements = payloads("app://settings").size();
  auto before = shortcuts.registered_texts();
  // The fake now refuses this combination as if another program held it.
  shortcuts.taken = {"Ctrl+Alt+F9"};
  auto reply = call("set_settings", settings_args([](json::Object& next) {
                      next.set("hotkeySave", json::Value("Ctrl+Alt+F9"));
                    }));
  EXPECT_FALSE(reply.ok);
  EXPECT_THAT(reply.json, HasSubstr("another program holds this key combination"));
  EXPECT_EQ(file_text(settings_file()), saved);
  EXPECT_EQ(payloads("app://settings").size(), announcements);
  // Registration of the new set had already begun when it was refused, so the equal lists show
  // that the previous set was registered again.
  EXPECT_EQ(shortcuts.registered_texts(), before);
  EXPECT_EQ(app.state().settings().hotkey_save, records::Settings{}.hotkey_save);
}

TEST_F(StateCommandsTest, FailedSaveRepliesItsErrorAndKeepsTheNewSettingsUnannounced) {
  // A folder in the place of the settings file makes the save fail.
  std::filesystem::create_directories(settings_file());
  auto reply = call("set_settings",
                    settings_args([](json::Object& next) { next.set("fps", json::Value(30)); }));
  EXPECT_FALSE(reply.ok);
  // An empty JSON string is already two characters, the quotes, so more than two means that the
  // error has a text.
  EXPECT_GT(reply.json.size(), 2u);
  // The save comes after the last point of rollback, so the new value stays in memory although
  // nothing was written.
  EXPECT_EQ(app.state().settings().fps, 30u);
  EXPECT_TRUE(payloads("app://settings").empty());
}

TEST_F(StateCommandsTest, ANewOutputFolderIsWatchedAndAllowed) {
  auto clips = folder / "new clips";
  std::filesystem::create_directories(clips);
  // Exists before the call, so the asset scope has a real file to admit; the temporary stream
  // closes, and so writes it, at the end of the statement.
  std::ofstream(clips / "a.mp4") << "x";
  auto reply = call("set_settings", settings_args([&](json::Object& next) {
                      next.set("outputDir", json::Value(clips.string()));
                    }));
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_TRUE(app.asset_scope().admit(clips / "a.mp4").ok());
  // A file that appears after the call has to reach the prune hook through the new watch.
  std::ofstream(clips / "b.mp4") << "y";
  EXPECT_TRUE(eventually([&] {
    // The lock is taken anew for each look, so the watch thread can add its entry in between.
    std::lock_guard lock(pruned_mutex);
    return !pruned.empty();
  }));
  std::lock_guard lock(pruned_mutex);
  EXPECT_THAT(pruned, ElementsAre(clips.string()));
}

TEST_F(StateCommandsTest, OutcomesComeFromCaptureControl) {
  auto fps = [](int value) {
    return [value](json::Object& next) { next.set("fps", json::Value(value)); };
  };
  // 60 is already the stored rate, yet the first call replies "started" because replay wasn't
  // running; the same call again then finds nothing to change.
  EXPECT_EQ(call("set_settings", settings_args(fps(60))).json, R"({"outcome":"started"})");
  EXPECT_EQ(call("set_settings", settings_args(fps(60))).json, R"({"outcome":"unchanged"})");
  // The engine's own answer decides between the two outcomes of a real change: live true gives
  // "live", live false gives "restarted".
  capture.answer("configure", testing::EngineAnswer::ok(json_of(R"({"live":true})")));
  EXPECT_EQ(call("set_settings", settings_args(fps(30))).json, R"({"outcome":"live"})");
  capture.answer("configure", testing::EngineAnswer::ok(json_of(R"({"live":false})")));
  EXPECT_EQ(call("set_settings", settings_args(fps(60))).json, R"({"outcome":"restarted"})");
  EXPECT_FALSE(capture.events_named("replay://state").empty());
}

TEST_F(StateCommandsTest, TwoCallsRunOneAfterTheOther) {
  std::mutex seen_mutex;
  std::vector<std::uint32_t> stored_at_staging;
  // Runs on the thread of the command, before it swaps its settings in, and notes the rate that
  // the command found.
  app.hooks().settings_staged = [&] {
    {
      std::lock_guard lock(seen_mutex);
      stored_at_staging.push_back(app.state().settings().fps);
    }
    // Gives the other call time to overlap: if they were not held apart, both would find 60 here.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  };
  auto first = settings_args([](json::Object& next) { next.set("fps", json::Value(30)); });
  auto second = settings_args([](json::Object& next) { next.set("fps", json::Value(120)); });
  // Atomic because the replies are counted on the threads they arrive on while this one polls.
  std::atomic<int> replies = 0;
  shell.invoke("main", "set_settings", first, [&](platform::fake::Reply) { ++replies; });
  shell.invoke("main", "set_settings", second, [&](platform::fake::Reply) { ++replies; });
  ASSERT_TRUE(eventually([&] { return replies == 2; }));
  std::uint32_t last = app.state().settings().fps;
  ASSERT_EQ(stored_at_staging.size(), 2u);
  EXPECT_EQ(stored_at_staging[0], 60u);
  // The later one found what the earlier one stored, and its own value is the one left.
  EXPECT_EQ(stored_at_staging[1] + last, 30u + 120u);
}

TEST_F(StateCommandsTest, ARemapStoredWhileSetSettingsRunsIsKept) {
  // `staged` tells the test that the command has reached the hook, and `go_on` lets it continue,
  // so the remap is stored at a known point between its first copy and its swap.
  std::promise<void> staged, go_on;
  auto resume = go_on.get_future().share();
  app.hooks().settings_staged = [&] {
    staged.set_value();
    resume.wait();
  };
  auto done = std::make_shared<std::promise<platform::fake::Reply>>();
  shell.invoke("main", "set_settings",
               settings_args([](json::Object& next) { next.set("fps", json::Value(30)); }),
               [done](platform::fake::Reply reply) { done->set_value(reply); });
  // The arguments were built before this point, so they still carry the old rules.
  staged.get_future().wait();
  // Can finish while set_settings is held up, because the hook runs without settings_mutex.
  ASSERT_TRUE(
      call("set_key_remap", R"({"enabled":true,"rules":[{"from":65,"to":66,"enabled":true}]})").ok);
  go_on.set_value();
  ASSERT_TRUE(done->get_future().get().ok);
  auto settings = app.state().settings();
  EXPECT_EQ(settings.fps, 30u);
  // The rule from the remap command has won over the older list in `next`, while the new fps was
  // stored as well.
  EXPECT_EQ(settings.key_remaps, (std::vector<records::KeyRule>{{65, 66, true}}));
}

TEST_F(StateCommandsTest, ARollbackKeepsARemapStoredMeanwhile) {
  // The refused combination forces set_settings into its rollback.
  shortcuts.taken = {"Ctrl+Alt+F9"};
  app.hooks().settings_staged = [&] {
    // A page call from the task's thread; set_key_remap runs where it is called.
    auto done = std::make_shared<std::promise<void>>();
    shell.invoke("main", "set_key_remap",
                 R"({"enabled":true,"rules":[{"from":65,"to":66,"enabled":true}]})",
                 [done](platform::fake::Reply) { done->set_value(); });
    // Waiting here makes sure that the rule is stored before set_settings goes on to its swap and
    // its refusal.
    done->get_future().wait();
  };
  auto reply = call("set_settings", settings_args([](json::Object& next) {
                      next.set("hotkeySave", json::Value("Ctrl+Alt+F9"));
                    }));
  EXPECT_FALSE(reply.ok);
  // The copy used for the rollback was taken before the rule was stored; the rule survives because
  // the rollback takes owned keys from the live settings.
  EXPECT_EQ(app.state().settings().key_remaps, (std::vector<records::KeyRule>{{65, 66, true}}));
}

TEST_F(StateCommandsTest, CapturePrefsStoreOnlyWhatIsGiven) {
  // 1000 is out of range and is stored as 60; the reply, the announcement and the file must agree
  // on that value.
  auto reply = call("set_capture_prefs", R"({"prefs":{"recFps":1000}})");
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(app.state().settings().rec_fps, 60u);
  EXPECT_THAT(reply.json, HasSubstr("\"recFps\":60"));
  EXPECT_EQ(announced("recFps").as_unsigned(), 60u);
  // The file is written with a space after the colon, while the reply is compact, so the two texts
  // searched for differ.
  EXPECT_THAT(file_text(settings_file()), HasSubstr("\"recFps\": 60"));

  std::size_t announcements = payloads("app://settings").size();
  std::string before = record::to_compact(app.state().settings());
  // Empty preferences still go through a commit: the settings text stays the same, but one more
  // announcement is sent.
  EXPECT_EQ(call("set_capture_prefs", R"({"prefs":{}})").json, before);
  EXPECT_EQ(payloads("app://settings").size(), announcements + 1);
  EXPECT_EQ(payloads("app://settings").back(), before);

  // A record may also come as an array in field order. The second place is recFps, and the nulls
  // leave their settings alone.
  reply = call("set_capture_prefs", R"({"prefs":[null,30,null,null,null,null,null,null]})");
  ASSERT_TRUE(reply.ok) << reply.json;
  auto expected = records::Settings{};
  expected.output_dir = app.state().settings().output_dir;
  expected.rec_fps = 30;
  EXPECT_EQ(app.state().settings().rec_fps, 30u);
  EXPECT_EQ(app.state().settings().capture_mode, expected.capture_mode);

  // Seven places for eight fields: the array form has to be complete, so the whole argument is
  // refused.
  reply = call("set_capture_prefs", R"({"prefs":[null,30,null,null,null,null,null]})");
  EXPECT_FALSE(reply.ok);
  EXPECT_THAT(reply.json, HasSubstr("invalid args `prefs` for command `set_capture_prefs`"));
}

TEST_F(StateCommandsTest, AFailedSaveOfPrefsOrRulesIsToasted) {
  // Makes each save fail. Unlike set_settings, these two commands still reply ok, keep the change
  // in memory and report the failure as a toast.
  std::filesystem::create_directories(settings_file());
  ASSERT_TRUE(call("set_capture_prefs", R"({"prefs":{"recMic":true}})").ok);
  EXPECT_TRUE(app.state().settings().rec_mic);
  ASSERT_TRUE(call("set_key_remap", R"({"enabled":false,"rules":[]})").ok);
  auto shown = toasts();
  // One toast for each of the two failed saves.
  ASSERT_EQ(shown.size(), 2u);
  for (const auto& text : shown)
    EXPECT_THAT(text, HasSubstr("warning | Couldn't save settings | "));
}

TEST_F(StateCommandsTest, LauncherActions) {
  ASSERT_TRUE(shell.show("launcher").ok());
  EXPECT_EQ(call("launcher_action", R"({"action":"chat"})").json, "null");
  EXPECT_FALSE(shell.window("launcher")->visible);
  EXPECT_THAT(toasts(), ElementsAre("neutral | Coming soon | chat is planned for a later version"));

  // Hidden first, so that the checks below show the action bringing the window back and not merely
  // finding it open.
  ASSERT_TRUE(shell.hide("main").ok());
  EXPECT_EQ(call("launcher_action", R"({"action":"settings"})").json, "null");
  auto main = *shell.window("main");
  EXPECT_TRUE(main.visible);
  EXPECT_TRUE(main.focused);
  EXPECT_EQ(main.unminimized, 1);
  auto navigations = events_named("main://navigate");
  ASSERT_EQ(navigations.size(), 1u);
  EXPECT_EQ(navigations[0].target, "main");
  EXPECT_EQ(navigations[0].payload_json, "\"settings\"");

  // Replay was never started here, so the action's own error comes back as the reply.
  auto reply = call("launcher_action", R"({"action":"save"})");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.json, "\"Instant Replay is off\"");

  // The action switches the stored setting and the running remapper together; if either were
  // missed, they would disagree.
  bool before = app.state().settings().key_remap_enabled;
  EXPECT_EQ(call("launcher_action", R"({"action":"keys"})").json, "null");
  EXPECT_NE(app.state().settings().key_remap_enabled, before);
  EXPECT_NE(remapper.enabled(), before);

  EXPECT_EQ(call("launcher_action", R"({"action":"displays"})").json, "null");
  // Polled because the reply may arrive before the displays have been switched off.
  EXPECT_TRUE(eventually([&] { return power.turned_off > 0; }));

  std::vector<std::pair<std::string, bool>> overlays;
  // Replaces the overlay port with a recorder, so both actions can be checked by the mode and flag
  // they pass.
  app.ports().overlays.open = [&](const std::string& mode, bool stop) {
    overlays.emplace_back(mode, stop);
  };
  EXPECT_EQ(call("launcher_action", R"({"action":"screenrec"})").json, "null");
  EXPECT_EQ(call("launcher_action", R"({"action":"shot"})").json, "null");
  EXPECT_EQ(overlays,
            (std::vector<std::pair<std::string, bool>>{{"record", true}, {"shot", true}}));
}

TEST_F(StateCommandsTest, OpenEditorWithoutAPathOpensTheLastClipOrToasts) {
  // A missing path and a null path mean the same; with no clip saved, each call shows the toast.
  EXPECT_EQ(call("open_editor").json, "null");
  EXPECT_EQ(call("open_editor", R"({"path":null})").json, "null");
  EXPECT_THAT(toasts(), ElementsAre("neutral | No clips yet | Save a replay first",
                                    "neutral | No clips yet | Save a replay first"));
  // The window exists before the call, so the path reaches it as an event.
  create_editor_window(app, "", false);
  EXPECT_EQ(call("open_editor", R"({"path":"/clips/a.mp4"})").json, "null");
  EXPECT_THAT(payloads("editor://open").back(), HasSubstr(R"({"path":"/clips/a.mp4"})"));
  EXPECT_TRUE(shell.window("editor")->visible);
}

TEST_F(StateCommandsTest, SetKeyRemapStoresInstallsAndPublishes) {
  ASSERT_EQ(key(20), 1);  // the rule of SetUp swallows Caps Lock
  auto reply = call("set_key_remap", R"({"enabled":false,"rules":[]})");
  ASSERT_TRUE(reply.ok);
  EXPECT_THAT(reply.json, HasSubstr(R"("keyRemapEnabled":false,"keyRemaps":[])"));
  EXPECT_THAT(file_text(settings_file()), HasSubstr("\"keyRemapEnabled\": false"));
  EXPECT_EQ(announced("keyRemapEnabled").as_bool(), false);
  EXPECT_FALSE(capture.events_named("replay://state").empty());
  EXPECT_EQ(key(20), 0);

  // The rule from 300 is dropped without failing the command, and the rule after it is kept.
  reply = call(
      "set_key_remap",
      R"({"enabled":true,"rules":[{"from":300,"to":1,"enabled":true},{"from":20,"to":27,"enabled":true}]})");
  ASSERT_TRUE(reply.ok);
  EXPECT_THAT(reply.json, HasSubstr(R"("keyRemaps":[{"from":20,"to":27,"enabled":true}])"));
}

// Each way of ending a pause is tried after a fresh pause: the command itself, closing the main
// window, and the main page reading the state. key(20) gives 0 while paused and 1 once the rule
// works again.
TEST_F(StateCommandsTest, APauseLetsKeysThroughUntilClearedOrMainHides) {
  EXPECT_EQ(call("key_remap_pause", R"({"paused":true})").json, "null");
  EXPECT_EQ(key(20), 0);
  EXPECT_EQ(call("key_remap_pause", R"({"paused":false})").json, "null");
  EXPECT_EQ(key(20), 1);

  ASSERT_TRUE(call("key_remap_pause", R"({"paused":true})").ok);
  EXPECT_TRUE(shell.request_close("main"));
  EXPECT_EQ(key(20), 1);

  ASSERT_TRUE(call("key_remap_pause", R"({"paused":true})").ok);
  ASSERT_TRUE(call("get_state").ok);  // the main page loads again
  EXPECT_EQ(key(20), 1);
  // A text is not taken for a boolean; the call is refused.
  EXPECT_FALSE(call("key_remap_pause", R"({"paused":"yes"})").ok);
}

}  // namespace
}  // namespace quenda::app
