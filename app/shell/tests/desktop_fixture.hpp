#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "app/replay/tests/fake_capture_app.hpp"
#include "app/shell/tests/fixture.hpp"
#include "app/shell/tray/tray.hpp"
#include "app/shell/windows/windows.hpp"
#include "common/json/parse.hpp"
#include "platform/fake/audio_devices.hpp"
#include "platform/fake/display_power.hpp"
#include "platform/fake/file_manager.hpp"
#include "platform/fake/foreground_window.hpp"
#include "platform/fake/global_shortcuts.hpp"
#include "platform/fake/monitors.hpp"
#include "platform/fake/screen_grab.hpp"
#include "platform/fake/tray.hpp"
#include "platform/fake/work_area.hpp"
#include "platform/testing/test_services.hpp"

namespace quenda::app::testing {

// The shell over a fake desktop of one 1920 x 1080 display with a taskbar of 40 pixels at the
// bottom, and capture control over fake engines.
class DesktopFixture : public ShellFixture {
 public:
  DesktopFixture() {
    monitors.displays = {{"", "DP-1", "", {0, 0, 1920, 1080}, true}};
    work_areas.area = platform::ScreenRect{0, 0, 1920, 1040};
    audio.outputs = {{{"speakers", "Speakers"}}, "speakers"};
    audio.inputs = {{{"mic", "Microphone"}}, "mic"};
    app.attach_desktop(&desktop);
    app.attach_capture(&capture);
  }
  ~DesktopFixture() {
    app.slots().refresher = {};  // stops and joins a refresher that setup started
    app.slots().game_watch = {};
    capture.finish();
    // A task the app started (a hotkey's save) may still be reaching into capture: it ends now
    // that the engines have, and must before capture goes.
    runtime.wait_until_idle();
  }

  // The state, the windows and the tray as setup makes them, without its threads and tasks.
  void prepare(records::Settings settings = {}) {
    settings.output_dir = (folder / "clips").string();
    app.install_state(std::make_unique<AppState>(settings, json::Value()));
    ASSERT_TRUE(create_windows(app, false));
    ASSERT_TRUE(build_tray(app));
  }

  void edit_settings(const std::function<void(records::Settings&)>& edit) {
    std::lock_guard lock(app.state().settings_mutex);
    edit(app.state().live_settings);
  }

  std::vector<std::string> payloads(const std::string& name) {
    std::vector<std::string> found;
    for (const auto& event : events_named(name))
      found.push_back(event.payload_json);
    return found;
  }

  // The toasts shown, as "kind | title | detail".
  std::vector<std::string> toasts() {
    shell.run_posted();
    std::vector<std::string> shown;
    for (const auto& payload : payloads("hud://toast")) {
      auto value = json::parse(payload).value();
      shown.push_back(value.find("kind")->as_string() + " | " + value.find("title")->as_string() +
                      " | " + value.find("detail")->as_string());
    }
    return shown;
  }

  // Runs what was posted to the main thread until the condition holds, within a scaled bound.
  template <class Condition>
  bool eventually(Condition condition) {
    const auto give_up =
        std::chrono::steady_clock::now() + quenda::testing::scaled(std::chrono::seconds(20));
    while (!condition() && std::chrono::steady_clock::now() < give_up) {
      shell.run_posted();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
  }

  platform::fake::FakeMonitors monitors;
  platform::fake::FakeForegroundWindows foreground;
  platform::fake::FakeWorkAreas work_areas;
  platform::fake::FakeScreenGrab screen;
  platform::fake::FakeDisplayPower power;
  platform::fake::FakeTray tray;
  platform::fake::FakeFileManager file_manager;
  platform::fake::FakeAudioDevices audio;
  platform::fake::FakeGlobalShortcuts shortcuts;
  DesktopServices desktop{monitors, foreground,   work_areas, screen,    power,
                          tray,     file_manager, audio,      &shortcuts};
  FakeCaptureApp capture;
};

inline json::Value json_of(const std::string& text) {
  return json::parse(text).value();
}

}  // namespace quenda::app::testing
