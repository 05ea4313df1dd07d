/*
 * Sets up the screenshot commands for tests with the desktop behind them faked: the constructor
 * installs the settings, makes the windows, builds one Shots over the fakes and routes the shell's
 * invocations to the app's bridge. A test then drives a command through call or upload and looks
 * at the reply, the toasts or the fakes. toasts and eventually run the shell's posted work
 * themselves, so a test need not do it first.
 */
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "app/shell/tests/fixture.hpp"
#include "app/shell/windows/windows.hpp"
#include "app/shot/commands.hpp"
#include "common/json/parse.hpp"
#include "platform/fake/clipboard.hpp"
#include "platform/fake/file_manager.hpp"
#include "platform/fake/monitors.hpp"
#include "platform/fake/process.hpp"
#include "platform/fake/screen_grab.hpp"
#include "platform/fake/top_windows.hpp"
#include "platform/fake/trash.hpp"

namespace quenda::shot::testing {

inline constexpr uint32_t kOwnPid = 4242;

// The shell's windows over the fakes, one 1920 x 1080 display, and the screenshot commands.
class ShotFixture : public app::testing::ShellFixture, public ::testing::Test {
 public:
  ShotFixture() {
    monitors.displays = {{"", "DP-1", "", {0, 0, 1920, 1080}, true}};
    records::Settings settings;
    settings.shot_dir = (folder / "Shots").string();
    // Off here, so a test that wants a file on disk turns it on through edit_settings.
    settings.shot_save = false;
    app.install_state(std::make_unique<app::AppState>(settings, json::Value()));
    EXPECT_TRUE(app::create_windows(app, false));
    shell.run_posted();
    shots = std::make_unique<Shots>(app, ShotFacilities{screen, monitors, windows, clipboard, trash,
                                                        file_manager, launcher, kOwnPid});
    register_shot_commands(app, *shots);
    shell.set_invoke_handler(
        [this](platform::Invocation call) { app.bridge().handle(std::move(call)); });
  }
  // Shots was built over app and the fakes, so it goes first, while they all still exist.
  ~ShotFixture() { shots.reset(); }

  // The edit runs with settings_mutex held, so it should do no more than change the record it is
  // given.
  void edit_settings(const std::function<void(records::Settings&)>& edit) {
    std::lock_guard lock(app.state().settings_mutex);
    edit(app.state().live_settings);
  }

  // The toasts shown, as "kind | title | detail".
  std::vector<std::string> toasts() {
    shell.run_posted();
    std::vector<std::string> shown;
    for (const auto& event : events_named("hud://toast")) {
      auto value = json::parse(event.payload_json).value();
      shown.push_back(value.find("kind")->as_string() + " | " + value.find("title")->as_string() +
                      " | " + value.find("detail")->as_string());
    }
    return shown;
  }

  template <class Condition>
  bool eventually(Condition condition) {
    // Up to 3000 rounds with 5 ms sleeps, so at least 15 s before giving up. The condition is
    // called again after the loop, even on success, so it must be repeatable and stay true.
    for (int i = 0; i < 3000 && !condition(); ++i) {
      shell.run_posted();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
  }

  platform::fake::Reply call(const std::string& name, const std::string& args = "{}") {
    return shell.invoke_and_wait("shot", name, args);
  }
  // The callback writes to a local, so the reply has to arrive before invoke_raw returns. With
  // none, the test is marked failed and goes on with an empty Reply.
  platform::fake::Reply upload(std::string body, std::map<std::string, std::string> headers) {
    std::optional<platform::fake::Reply> reply;
    shell.invoke_raw("shot", "shot_finish", std::move(body), std::move(headers),
                     [&](platform::fake::Reply r) { reply = std::move(r); });
    EXPECT_TRUE(reply.has_value());
    return reply.value_or(platform::fake::Reply{});
  }

  std::string frozen() {
    std::lock_guard lock(app.slots().frozen_screen_mutex);
    return app.slots().frozen_screen;
  }

  platform::fake::FakeScreenGrab screen;
  platform::fake::FakeMonitors monitors;
  platform::fake::FakeTopWindows windows;
  platform::fake::FakeClipboard clipboard;
  platform::fake::FakeTrash trash{folder / "trash"};
  platform::fake::FakeFileManager file_manager;
  platform::fake::FakeProcessLauncher launcher;
  std::unique_ptr<Shots> shots;
};

}  // namespace quenda::shot::testing
