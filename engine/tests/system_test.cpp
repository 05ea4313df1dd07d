// The system queries over the fake platform layer.

#include "engine/system.hpp"

#include <gtest/gtest.h>

#include "common/json/write.hpp"
#include "engine/tests/engine_harness.hpp"

namespace quenda::engine::testing {
namespace {

using platform::DisplayMonitor;
using platform::ScreenRect;

// Checks how raw platform data becomes the monitors, foreground program, process names and audio
// devices that the engine reports. Each test fills a FakeSystem and asks its queries, which read
// the fakes anew on each call, so a test can change the data between two checks. Failures and
// unreadable data are expected to give empty or neutral results rather than errors.
TEST(SystemQueries, MonitorsSortPrimaryFirstThenByLeftThenTopEdge) {
  FakeSystem system;
  system.monitors.displays = {
      {"", "DP-1", "DP-1", {-1920, 0, 1920, 1080}, false},
      {"Wide", "HDMI-1", "HDMI-1", {0, 0, 2560, 1440}, true},
      {"", "DP-2", "DP-2", {-1920, -1080, 1920, 1080}, false},
  };
  std::vector<Monitor> monitors = system.queries.monitors();
  ASSERT_EQ(monitors.size(), 3u);
  // The index is given after sorting, so it differs from the order in the platform's list. DP-2
  // and DP-1 share the left edge -1920, and the top edge -1080 puts DP-2 first.
  EXPECT_EQ(monitors[0], (Monitor{0, "Wide", "HDMI-1", 2560, 1440, 0, 0, true}));
  EXPECT_EQ(monitors[1], (Monitor{1, "DP-2", "DP-2", 1920, 1080, -1920, -1080, false}));
  EXPECT_EQ(monitors[2], (Monitor{2, "DP-1", "DP-1", 1920, 1080, -1920, 0, false}));
  EXPECT_EQ(json::to_compact(to_value(monitors[2])),
            R"({"deviceId":"DP-1","height":1080,"index":2,"name":"DP-1","primary":false,)"
            R"("width":1920,"x":-1920,"y":0})");

  // A failed query looks like a system without monitors; the caller gets an empty list.
  system.monitors.fail = true;
  EXPECT_TRUE(system.queries.monitors().empty());
}

TEST(SystemQueries, ForegroundNamesTheProcessAndTellsFullscreen) {
  FakeSystem system;
  EXPECT_EQ(system.queries.foreground(), Foreground{});

  system.monitors.displays = {{"", "A", "A", {0, 0, 1920, 1080}, true},
                              {"", "B", "B", {-1280, 0, 1280, 720}, false}};
  system.processes.processes = {{77, "/opt/Games/Title/Game.EXE"}};
  struct Case {
    ScreenRect window;
    bool fullscreen;
  };
  // A window is fullscreen when it matches one display with at most 2 pixels of difference. The
  // first case starts at -2 and ends at -2 + 1924 = 1922, 2 beyond the edge at 1920.
  const Case cases[] = {
      {{-2, -2, 1924, 1084}, true},   // 2 pixels outside on every edge
      {{-3, 0, 1923, 1080}, false},   // 3 pixels on one edge
      {{-1280, 0, 1280, 720}, true},  // exactly a secondary display left of the primary
      {{100, 100, 800, 600}, false}, {{0, 0, 0, 0}, false},  // geometry unreadable
  };
  for (const Case& c : cases) {
    system.windows.window = platform::ForegroundWindow{77, c.window};
    EXPECT_EQ(system.queries.foreground(),
              (Foreground{"game.exe", "/opt/Games/Title/Game.EXE", c.fullscreen}))
        << c.window.x << "," << c.window.width;
  }

  // A window whose process is unknown or gone.
  system.windows.window = platform::ForegroundWindow{0, {0, 0, 1920, 1080}};
  // Fullscreen is judged by geometry alone, so it holds even when the process has no name.
  EXPECT_EQ(system.queries.foreground(), (Foreground{"", "", true}));
  system.windows.window = platform::ForegroundWindow{78, {0, 0, 10, 10}};
  EXPECT_EQ(system.queries.foreground(), Foreground{});
}

TEST(SystemQueries, ExeNamesAreLastPathPiecesInLowerCase) {
  // Both kinds of slash separate path pieces, whatever the platform, since Wine programs carry
  // Windows paths.
  EXPECT_EQ(exe_name("C:\\Games\\Title\\Game.EXE"), "game.exe");
  // Lower case goes beyond ASCII: É becomes é.
  EXPECT_EQ(exe_name("C:/Games/ÉCOLE.exe"), "école.exe");
  EXPECT_EQ(exe_name("/usr/bin/SLEEP"), "sleep");
  EXPECT_EQ(exe_name("plain"), "plain");
  EXPECT_EQ(exe_name(""), "");

  FakeSystem system;
  system.processes.processes = {{1, "/sbin/Init"}, {2, "/x/Game.EXE"}, {3, "/y/game.exe"}};
  // Names are compared after lowering, so Game.EXE and game.exe from two folders become one entry.
  EXPECT_EQ(system.queries.processes(), (std::set<std::string>{"game.exe", "init"}));
}

TEST(SystemQueries, WineProcessesAreNamedByTheirWindowsProgram) {
  struct Case {
    std::string path;
    std::vector<std::string> arguments;
    ProgramName named;
  };
  // The Windows program is looked for among the arguments. Drive Z: is Wine's view of the root
  // folder, so Z:\Games becomes /Games, also with a small z; a C: path has no such direct form and
  // is kept. An argument without .exe, such as "notepad", leaves the process its own name.
  const Case cases[] = {
      {"/usr/lib/wine/wine64-preloader",
       {"/usr/lib/wine/wine64-preloader", "Z:\\Games\\Game\\Game-Win64-Shipping.exe"},
       {"game-win64-shipping.exe", "/Games/Game/Game-Win64-Shipping.exe"}},
      // Wine writes the Windows program over its own first argument; Proton's games run so.
      {"/opt/proton/files/bin/wine64",
       {"z:\\home\\me\\steamapps\\common\\Title\\TITLE.EXE", "-dx12"},
       {"title.exe", "/home/me/steamapps/common/Title/TITLE.EXE"}},
      {"/usr/bin/wine",
       {"wine", "C:\\windows\\system32\\services.exe"},
       {"services.exe", "C:\\windows\\system32\\services.exe"}},
      {"/usr/bin/wine-preloader",
       {"wine", "notepad"},
       {"wine-preloader", "/usr/bin/wine-preloader"}},
      {"/usr/bin/wineserver", {"/usr/bin/wineserver"}, {"wineserver", "/usr/bin/wineserver"}},
      // Only Wine's own programs are named by their arguments.
      {"/usr/bin/Sleep", {"/usr/bin/sleep", "Z:\\x.exe"}, {"sleep", "/usr/bin/Sleep"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(program_name(c.path, c.arguments), c.named) << c.path;

  FakeSystem system;
  system.monitors.displays = {{"", "A", "A", {0, 0, 1920, 1080}, true}};
  system.processes.processes = {{5, "/usr/lib/wine/wine64-preloader"}, {6, "/usr/bin/wineserver"}};
  // Process 6 has no command line here and keeps the name from its path.
  system.processes.command_lines = {{5, {"wine64-preloader", "Z:\\Games\\Game\\Game.exe"}}};
  system.windows.window = platform::ForegroundWindow{5, {0, 0, 1920, 1080}, 42};
  // The last value, 42, is handed through from the window unchanged.
  EXPECT_EQ(system.queries.foreground(),
            (Foreground{"game.exe", "/Games/Game/Game.exe", true, 42}));
  EXPECT_EQ(system.queries.processes(), (std::set<std::string>{"game.exe", "wineserver"}));
  // Wine's helper processes are excluded by name, while a game run through Wine is not.
  EXPECT_TRUE(never_captured("wineserver"));
  EXPECT_TRUE(never_captured("winedevice.exe"));
  EXPECT_FALSE(never_captured("game.exe"));
}

TEST(SystemQueries, AnEndpointWithoutIdIsNeverTheDefault) {
  FakeSystem system;
  // The default id is empty here, as when there is none. Comparing ids alone would match the
  // endpoint whose id is also empty and mark it as the default.
  system.audio.outputs = {{{"", "Broken"}, {"qa", "QA"}}, ""};
  system.audio.inputs = {{{"", "Mic"}, {"mic", "Mic 2"}}, "mic"};
  EXPECT_EQ(system.queries.audio_outputs(),
            (std::vector<AudioDevice>{{"", "Broken", false}, {"qa", "QA", false}}));
  EXPECT_EQ(system.queries.audio_inputs(),
            (std::vector<AudioDevice>{{"", "Mic", false}, {"mic", "Mic 2", true}}));
  EXPECT_EQ(json::to_compact(system.queries.devices()),
            R"({"inputs":[{"id":"","isDefault":false,"name":"Mic"},)"
            R"({"id":"mic","isDefault":true,"name":"Mic 2"}],"monitors":[],)"
            R"("outputs":[{"id":"","isDefault":false,"name":"Broken"},)"
            R"({"id":"qa","isDefault":false,"name":"QA"}]})");

  // Each list becomes empty on failure, but its key stays in the object, so a reader finds the
  // same shape.
  system.audio.fail = true;
  EXPECT_EQ(json::to_compact(system.queries.devices()),
            R"({"inputs":[],"monitors":[],"outputs":[]})");
}

}  // namespace
}  // namespace quenda::engine::testing
