// "devices" from the real program against an X server and a sound server of our own, and the
// process queries against real processes.

#include <gtest/gtest.h>

#include "common/json/parse.hpp"
#include "common/json/write.hpp"
#include "engine/system.hpp"
#include "engine/tests/engine_process.hpp"
#include "platform/testing/test_services.hpp"

namespace quenda::engine::testing {
namespace {

namespace fs = std::filesystem;

// The `devices` request goes through a child engine on display and sound servers of the test's
// own, while the monitor and process tests call `SystemQueries` in this process. The whole reply
// is compared as text, so key order, list order and default flags all count.
TEST(Devices, ListsMonitorsAndSoundEndpoints) {
  quenda::testing::TestXServer x;
  // The geometry gives pixels/millimetres for each side, then the offset. This monitor is tied to
  // the output `screen` and is named after it in the reply; Right is tied to no output and falls
  // back to its own name.
  ASSERT_EQ(x.run({"xrandr", "--setmonitor", "Left", "800/211x600/158+0+0", "screen"}), 0);
  ASSERT_EQ(x.run({"xrandr", "--setmonitor", "Right", "1120/296x1080/286+800+0", "none"}), 0);
  quenda::testing::TestSoundServer pulse({{"qa", "QA"}, {"qb", "QB"}});
  // PulseAudio gives each sink a monitor source as well; the expected inputs hold the microphone
  // alone.
  ASSERT_EQ(pulse.run({"pactl", "load-module", "module-null-source", "source_name=mic",
                       "rate=48000", "description=Mic"}),
            0);
  fs::path data = quenda::testing::make_private_folder("quenda-devices");

  EngineProcess engine(QUENDA_ENGINE, {{"DISPLAY", x.display()},
                                       {"PULSE_SERVER", pulse.server()},
                                       {"XDG_DATA_HOME", data.string()},
                                       {"QUENDA_OBS_ROOT", ""}});
  ASSERT_NE(engine.line().find("\"ready\""), std::string::npos);
  engine.write("{\"op\":\"devices\",\"id\":1}\n");
  std::string reply = engine.line();
  fs::remove_all(data);

  EXPECT_EQ(
      reply,
      R"({"id":1,"ok":true,"result":{"inputs":[{"id":"mic","isDefault":true,"name":"Mic"}],)"
      R"("monitors":[{"deviceId":"Left","height":600,"index":0,"name":"screen","primary":false,)"
      R"("width":800,"x":0,"y":0},{"deviceId":"Right","height":1080,"index":1,"name":"Right",)"
      R"("primary":false,"width":1120,"x":800,"y":0}],)"
      R"("outputs":[{"id":"qa","isDefault":true,"name":"QA"},)"
      R"({"id":"qb","isDefault":false,"name":"QB"}]}})");
}

TEST(Devices, APrimaryMonitorComesFirst) {
  quenda::testing::TestXServer x;
  ASSERT_EQ(x.run({"xrandr", "--setmonitor", "Left", "960/254x1080/286+0+0", "none"}), 0);
  // A leading "*" makes the monitor primary.
  ASSERT_EQ(x.run({"xrandr", "--setmonitor", "*Right", "960/254x1080/286+960+0", "screen"}), 0);
  // These queries run in the test process itself, so the display must be set in its own
  // environment, not in a child's.
  setenv("DISPLAY", x.display().c_str(), 1);
  std::vector<Monitor> monitors = SystemQueries::real().monitors();
  ASSERT_EQ(monitors.size(), 2u);
  // Right was added second and lies at x 960, yet it takes index 0: the index follows the sorted
  // order, not the order of creation.
  EXPECT_EQ(monitors[0], (Monitor{0, "screen", "Right", 960, 1080, 960, 0, true}));
  EXPECT_EQ(monitors[1], (Monitor{1, "Left", "Left", 960, 1080, 0, 0, false}));
}

TEST(Processes, ACopiedBinaryIsNamedByItsOwnFileName) {
  fs::path folder = quenda::testing::make_private_folder("quenda-game");
  fs::path game = folder / "Game.EXE";
  fs::copy_file("/bin/sleep", game);
  pid_t pid = quenda::testing::spawn({game.string(), "30"}, quenda::testing::environment_with({}));
  // Both queries need the process alive, so they come before the stop. The set holds names in
  // lower case, `Game.EXE` as `game.exe`, while the path keeps its case.
  std::set<std::string> names = SystemQueries::real().processes();
  std::string path = SystemQueries::real().process_path(static_cast<uint32_t>(pid));
  quenda::testing::stop(pid);
  fs::remove_all(folder);
  EXPECT_TRUE(names.contains("game.exe"));
  EXPECT_EQ(path, game.string());
}

}  // namespace
}  // namespace quenda::engine::testing
