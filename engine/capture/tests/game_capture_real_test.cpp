// Game capture and per-application audio with real libobs: an Xvfb screen painted red with
// openbox as its window manager, a test window painted blue in full screen standing in for a
// game, tone players on a PulseAudio sink, and the saved clips checked with FFmpeg.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <thread>

#include "engine/app_audio/app_audio.hpp"
#include "engine/capture/engine.hpp"
#include "engine/tests/engine_process.hpp"
#include "platform/testing/test_services.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace quenda::engine;

namespace {

// Incremented by the first signal callback in start(), possibly on another thread, hence atomic.
// It outlives the fixture, so SetUp() puts it back to zero, and save() compares it with a value
// read beforehand instead of with a fixed count.
std::atomic<int> saved_signals{0};

// Runs the command through the shell, so redirections such as 2>&1 work. The exit status is
// dropped and a failed popen gives an empty string, so callers have to judge by the text alone.
std::string output_of(const std::string& command) {
  std::string text;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return text;
  char buffer[4096];
  // Appending by count keeps zero bytes, which the raw pixels read by colour_at_end() contain.
  for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    text.append(buffer, got);
  pclose(pipe);
  return text;
}

// The colour of a pixel half a second before the clip's end, as "rrggbb" rounded to the
// nearest of 00 and ff per channel.
std::string colour_at_end(const std::string& file) {
  // The crop yields four rgb24 pixels, 12 bytes, of which only the first three are read.
  std::string pixel = output_of("ffmpeg -nostdin -v error -sseof -0.5 -i '" + file +
                                "' -frames:v 1 -vf crop=2:2:400:300,format=rgb24 -f rawvideo -");
  // A missing or undecodable clip ends here, with a word that equals no expected colour.
  if (pixel.size() < 3) return "none";
  std::string colour;
  // Lossy encoding shifts the colours a little: bytes 2, 0, 251 still give "0000ff". Without the
  // cast, a signed char above 127 would be negative and count as dark.
  for (int channel = 0; channel < 3; ++channel)
    colour += static_cast<unsigned char>(pixel[channel]) > 127 ? "ff" : "00";
  return colour;
}

// The RMS level in dB of one audio track of a file over its last two seconds, in a narrow band
// around `hz`: three band-passes in a row, so that a tone an octave away is some 70 dB down.
double band_level(const std::string& file, int track, int hz) {
  // The trailing comma lets the filter be repeated in front of astats.
  std::string band = "bandpass=f=" + std::to_string(hz) + ":width_type=q:w=8,";
  // The stretch measured runs from 2.5 to 0.5 seconds before the end. FFmpeg logs the astats
  // figures to standard error, hence the redirection.
  std::string text =
      output_of("ffmpeg -nostdin -hide_banner -sseof -2.5 -t 2 -i '" + file +
                "' -map 0:a:" + std::to_string(track) + " -af aformat=channel_layouts=mono," +
                band + band + band + "astats -f null - 2>&1");
  std::smatch level;
  // Silence and a missing track both read as -200, so a difference between two levels means
  // something only when one of them is also checked to be loud.
  double found = -200;
  // The text holds several RMS lines, and the last one wins. Moving on to the suffix of each match
  // is what ends the loop.
  for (auto it = text.cbegin();
       std::regex_search(it, text.cend(), level, std::regex(R"(RMS level dB: (-?[0-9.]+|-inf))"));
       it = level.suffix().first) {
    found = level[1] == "-inf" ? -200 : std::stod(level[1].str());
  }
  return found;
}

// Polls every 100 ms and asks once more after the deadline, so a condition that came true during
// the last sleep still counts. `ready` may run many times, and several tests rely on that by
// refreshing the engine inside it.
template <class Ready>
bool wait_for(Ready ready, std::chrono::seconds limit = 20s) {
  const auto end = Clock::now() + quenda::testing::scaled(limit);
  for (; Clock::now() < end; std::this_thread::sleep_for(100ms)) {
    if (ready()) return true;
  }
  return ready();
}

// Gives each test its own screen, sound server and folder, and runs the engine inside the test
// process. A test that needs a window in front calls start_window_manager() first; hook(), sized()
// and save() need start() to have succeeded.
class GameCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = quenda::testing::make_private_folder("quenda-game-capture");
    x_server_ = std::make_unique<quenda::testing::TestXServer>();
    sound_ = std::make_unique<quenda::testing::TestSoundServer>(
        std::vector<std::pair<std::string, std::string>>{{"quenda_cap", "Capture"}});
    // The engine and the tools run by output_of() live in or inherit this process's environment,
    // so both variables must be set before either is used.
    setenv("DISPLAY", x_server_->display().c_str(), 1);
    setenv("PULSE_SERVER", sound_->server().c_str(), 1);
    // Red marks the desktop, so that a blue pixel in a clip can only come from the test window.
    ASSERT_EQ(x_server_->run({"xsetroot", "-solid", "#ff0000"}), 0);
    saved_signals = 0;
  }
  void TearDown() override {
    // As the program ends it: left in memory when libobs is still releasing an output.
    end_session(std::move(engine_));
    // The engine has been ended by now, so the programs it captures do not vanish under it. The
    // window manager goes after its windows, and the two servers last, with the fixture's members.
    for (pid_t pid : children_)
      quenda::testing::stop(pid);
    quenda::testing::stop(window_manager_);
    // A failed test leaves its clips and logs behind for inspection.
    if (!HasFailure()) fs::remove_all(folder_);
  }

  // Openbox is ready only once it has announced itself on the root window; until then xprop prints
  // no window id there.
  void start_window_manager() {
    window_manager_ = run({"openbox", "--sm-disable"});
    ASSERT_TRUE(wait_for([] {
      return output_of("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") !=
             std::string::npos;
    }));
  }

  // A copy of `program` named `name`, started with `arguments`.
  pid_t run_copy(const fs::path& program, const std::string& name,
                 std::vector<std::string> arguments) {
    // A folder for each copy allows the same name twice, as with the two "wine64-preloader" copies
    // of the Wine test.
    fs::path folder = folder_ / ("copy" + std::to_string(++copies_));
    fs::create_directories(folder);
    fs::copy_file(program, folder / name);
    // The path of the copy goes first, as the program to run, so the process carries the name the
    // test chose.
    arguments.insert(arguments.begin(), (folder / name).string());
    pid_t pid = run(arguments);
    children_.push_back(pid);
    return pid;
  }

  // Does not remember the process: run_copy() adds it to children_, and start_window_manager()
  // keeps it in its own field.
  pid_t run(const std::vector<std::string>& arguments) {
    return quenda::testing::spawn(
        arguments, quenda::testing::environment_with(
                       {{"DISPLAY", x_server_->display()}, {"PULSE_SERVER", sound_->server()}}));
  }

  pid_t show_game(const std::string& name = "bluegame") {
    return run_copy(QUENDA_TEST_WINDOW, name, {"--colour=0000ff"});
  }

  // The pid is forgotten as well, since TearDown() would otherwise stop a number the system may
  // have given to another process.
  void end(pid_t pid) {
    quenda::testing::stop(pid);
    std::erase(children_, pid);
  }

  Config config() {
    Config config;
    config.fps = 30;
    config.resolution = "720p";
    config.bitrate_mbps = 4;
    config.buffer_seconds = 20;
    // The sink created in SetUp(), which the tone players also play to.
    config.system_device = "quenda_cap";
    config.output_dir = (folder_ / "clips").string();
    return config;
  }

  // Loads libobs from the runtime folder with its log output discarded, then initialises and
  // starts the engine. libobs's configuration goes into the test's folder.
  void start(Config config) {
    quenda::obs::Paths paths{.bin = fs::path(QUENDA_OBS_RUNTIME_DIR) / "bin" / "64bit",
                             .plugins = fs::path(QUENDA_OBS_RUNTIME_DIR) / "obs-plugins" / "64bit",
                             .data = fs::path(QUENDA_OBS_RUNTIME_DIR) / "data",
                             .config = folder_ / "obs-config"};
    auto obs = quenda::obs::load_obs(paths, [](int, const char*, va_list, void*) {});
    ASSERT_TRUE(obs) << obs.error().text();
    SystemQueries& queries = SystemQueries::real();
    // The monitor and the adapter are fixed, while the foreground and the application audio come
    // from the real system. The lambda's reference is to the object real() returned, so it stays
    // valid after this method returns.
    System system{.monitors =
                      [] {
                        return std::vector<quenda::platform::ScreenRect>{{0, 0, 1920, 1080}};
                      },
                  .high_performance_adapter = [] { return 0u; },
                  .foreground = [&queries] { return queries.foreground(); },
                  .app_audio = app_audio_queries(queries)};
    // Only the first signal matters here. The lambdas capture nothing and reach the counter
    // because it is global.
    SignalCallbacks callbacks{[](void*, quenda::obs::CallData*) { ++saved_signals; },
                              [](void*, quenda::obs::CallData*) {},
                              [](void*, quenda::obs::CallData*) {}};
    auto made = Engine::init(std::move(*obs), std::move(config), paths, system, callbacks);
    ASSERT_TRUE(made) << made.error().text();
    engine_ = std::move(*made);
    auto started = engine_->start();
    ASSERT_TRUE(started) << started.error().text();
  }

  // Asks libobs afresh on each call, so it can be polled. A hooked game may not have a picture
  // yet, which is why tests wait for sized() too.
  GameHook hook() { return game_hook(engine_->obs, engine_->capture.game()); }
  bool sized() {
    return engine_->obs.obs_source_get_width(engine_->capture.game()) != 0 &&
           engine_->obs.obs_source_get_height(engine_->capture.game()) != 0;
  }

  // Returns the clip's path, or an empty string when the save is refused. The counter is read
  // before the save begins, so a signal that arrives at once is not missed.
  std::string save() {
    int before = saved_signals;
    auto begun = engine_->replay_buffer.begin_save();
    EXPECT_TRUE(begun) << begun.error().text();
    if (!begun) return {};
    // As the program does: a muxer still running at the save's bound is ended, and libobs then
    // reports the file.
    if (!wait_for([&] { return saved_signals > before; }, 45s)) {
      EXPECT_TRUE(engine_->replay_buffer.end_stuck_muxer());
      EXPECT_TRUE(wait_for([&] { return saved_signals > before; }, 5s));
    }
    // The path is read while the save is still open; end_save() then closes what begin_save()
    // opened.
    std::string path = engine_->replay_buffer.last_saved_path();
    engine_->replay_buffer.end_save();
    return path;
  }

  fs::path folder_;
  std::unique_ptr<quenda::testing::TestXServer> x_server_;
  std::unique_ptr<quenda::testing::TestSoundServer> sound_;
  std::unique_ptr<Engine> engine_;
  // Kept out of children_ so that it can be stopped after them.
  pid_t window_manager_ = 0;
  std::vector<pid_t> children_;
  int copies_ = 0;
};

TEST_F(GameCaptureTest, DefaultModeSwitchesToTheWindowInFrontAndBackWhenItCloses) {
  start_window_manager();
  start(config());
  EXPECT_FALSE(hook().hooked);
  pid_t game = show_game();
  // No refresh may run during this wait: the checks below count refreshes from the moment the game
  // is hooked.
  ASSERT_TRUE(wait_for([&] { return hook().hooked && sized(); }));
  EXPECT_EQ(hook().exe, "bluegame");
  EXPECT_EQ(engine_->obs.obs_source_get_width(engine_->capture.game()), 1920u);
  // The switch to a game takes two refreshes, the first reporting no change and the second the
  // switch. Going back to the desktop below takes one.
  EXPECT_FALSE(engine_->follower.refresh_capture());
  EXPECT_TRUE(engine_->follower.refresh_capture());
  EXPECT_EQ(engine_->follower.source_label(), "game");
  EXPECT_EQ(engine_->follow.active_game, "bluegame");
  // Leaves enough recorded after the switch for the frame half a second before the end to show the
  // game.
  std::this_thread::sleep_for(4s);
  std::string clip = save();
  EXPECT_EQ(colour_at_end(clip), "0000ff");

  end(game);
  // The window may stay in front for a moment after its process ends, and a refresh made then
  // could still see the game.
  ASSERT_TRUE(wait_for([] { return SystemQueries::real().foreground().exe != "bluegame"; }));
  EXPECT_TRUE(engine_->follower.refresh_capture());
  EXPECT_EQ(engine_->follower.source_label(), "desktop");
  EXPECT_TRUE(wait_for([&] { return !hook().hooked && !sized(); }));
}

TEST_F(GameCaptureTest, GameModeRecordsOnlyWhileTheWindowIsHooked) {
  start_window_manager();
  Config game_mode = config();
  game_mode.capture_source = "game";
  start(game_mode);
  // Without a game there is nothing to switch to, and in this mode the desktop does not take its
  // place, so the buffer stays off.
  EXPECT_FALSE(engine_->follower.refresh_capture());
  EXPECT_FALSE(engine_->replay_buffer.active());

  pid_t game = show_game();
  // The refresh belongs inside the condition because it is what notices the hook and starts the
  // buffer.
  ASSERT_TRUE(wait_for(
      [&] { return engine_->follower.refresh_capture() && engine_->replay_buffer.active(); }));
  EXPECT_FALSE(engine_->status().find("paused")->as_bool());
  std::this_thread::sleep_for(4s);
  std::string clip = save();
  EXPECT_EQ(colour_at_end(clip), "0000ff");

  end(game);
  // Here the refresh only drives the engine; its result is ignored and the pause is read from the
  // status.
  ASSERT_TRUE(wait_for([&] {
    engine_->follower.refresh_capture();
    return engine_->status().find("paused")->as_bool();
  }));
  // A new process with the same name has to resume the recording that the first one's end paused.
  game = show_game();
  EXPECT_TRUE(wait_for([&] {
    engine_->follower.refresh_capture();
    return !engine_->status().find("paused")->as_bool() && engine_->replay_buffer.active();
  }));
}

// Through the program, whose log is read: no window manager, so nothing names a window in front.
TEST_F(GameCaptureTest, WithoutAWindowManagerNothingIsHookedAndTheLogSaysWhyOnce) {
  fs::path data = folder_ / "data";
  fs::path clips = folder_ / "clips";
  // XDG_DATA_HOME brings the program's log into the test's folder, where it is read at the end.
  quenda::engine::testing::EngineProcess program(QUENDA_ENGINE,
                                                 {{"QUENDA_OBS_ROOT", ""},
                                                  {"XDG_DATA_HOME", data.string()},
                                                  {"DISPLAY", x_server_->display()},
                                                  {"PULSE_SERVER", sound_->server()}});
  // Takes the line the program writes before any request, so that reply() starts after it.
  program.line();
  show_game();
  program.write(R"({"op":"start","id":1,"config":{"bufferSeconds":10,"fps":30,)"
                R"("resolution":"720p","bitrateMbps":4,"systemDevice":"quenda_cap",)"
                R"("outputDir":")" +
                clips.string() + "\"}}\n");
  // Skips lines that carry another id or none. The comma in the pattern keeps id 1 from matching
  // id 10, and an empty line ends the search with an empty reply, which fails the checks on it.
  auto reply = [&](int id) {
    for (std::string line = program.line(); !line.empty(); line = program.line()) {
      if (line.find("\"id\":" + std::to_string(id) + ",") != std::string::npos) return line;
    }
    return std::string();
  };
  ASSERT_NE(reply(1).find("\"ok\":true"), std::string::npos);
  // Gives the buffer something to save and the engine time to repeat its message, if it were going
  // to.
  std::this_thread::sleep_for(5s);
  program.write("{\"op\":\"save\",\"id\":2}\n");
  std::string saved = reply(2);
  std::smatch path;
  // The raw string needs its own delimiter because the pattern itself contains a bracket followed
  // by a quote.
  ASSERT_TRUE(std::regex_search(saved, path, std::regex(R"re("path":"([^"]+)")re"))) << saved;
  // The display capture shows the test window, which covers the whole screen.
  EXPECT_EQ(colour_at_end(path[1].str()), "0000ff");
  program.write("{\"op\":\"status\",\"id\":3}\n");
  // The blue clip alone would not tell a hooked game from a captured desktop; the source does.
  EXPECT_NE(reply(3).find("\"source\":\"desktop\""), std::string::npos);
  program.write("{\"op\":\"stop\",\"id\":4}\n");
  reply(4);
  EXPECT_EQ(program.wait(), 0);

  // Read only after the program has exited, when the log is complete.
  std::ifstream log(data / "Quenda" / "logs" / "engine.log");
  std::string text((std::istreambuf_iterator<char>(log)), {});
  const std::string why = "the X session has no EWMH window manager";
  size_t first = text.find(why);
  EXPECT_NE(first, std::string::npos) << text;
  // Searching from just past the first match finds a second one, if there is any. Had the first
  // search failed, npos + 1 would wrap to 0 and the whole text would be searched again, again
  // without a match.
  EXPECT_EQ(text.find(why, first + 1), std::string::npos);
}

TEST_F(GameCaptureTest, EachAppTrackHoldsOnlyItsProgramsSound) {
  start(config());
  // Updates the slots on each poll and also asks for a source, since a slot that merely names the
  // program records nothing.
  auto slot_holds = [&](size_t slot, const std::string& exe) {
    engine_->follower.update_app_audio();
    return engine_->follower.apps.slots().size() == 3 &&
           engine_->follower.apps.slots()[slot].exe == exe &&
           engine_->follower.apps.slots()[slot].source != nullptr;
  };
  run_copy(QUENDA_TONE_PLAYER, "tone-low", {"--hz=440", "--sink=quenda_cap"});
  ASSERT_TRUE(wait_for([&] { return slot_holds(0, "tone-low"); }));
  // Started only once the first player holds slot 0, so the order of the slots, and with it the
  // tracks checked below, is certain.
  run_copy(QUENDA_TONE_PLAYER, "tone-high", {"--hz=1000", "--sink=quenda_cap"});
  ASSERT_TRUE(wait_for([&] { return slot_holds(1, "tone-high"); }));
  // Longer than the 2.5 seconds band_level() looks back, so both tones sound throughout the
  // stretch measured.
  std::this_thread::sleep_for(5s);
  std::string clip = save();
  ASSERT_FALSE(clip.empty());
  AppLists apps = engine_->follower.recent_apps(10);
  EXPECT_EQ(apps, (AppLists{{"tone-low"}, {"tone-high"}, {}}));

  // Indices among the file's audio tracks, counted from zero: slot 0 is on track 3 and slot 1 on
  // track 4.
  constexpr int system_track = 1, app1 = 3, app2 = 4;
  double low_in_app1 = band_level(clip, app1, 440), high_in_app1 = band_level(clip, app1, 1000);
  double low_in_app2 = band_level(clip, app2, 440), high_in_app2 = band_level(clip, app2, 1000);
  // Each track must hold its own tone and have the other at least 30 dB lower: -20 against -90
  // passes. The loudness check comes first because two silent bands would differ by 0.
  EXPECT_GT(low_in_app1, -40);
  EXPECT_GE(low_in_app1 - high_in_app1, 30) << low_in_app1 << " " << high_in_app1;
  EXPECT_GT(high_in_app2, -40);
  EXPECT_GE(high_in_app2 - low_in_app2, 30) << high_in_app2 << " " << low_in_app2;
  // The system track mixes both players, which also shows that both tones reached the sink.
  EXPECT_GT(band_level(clip, system_track, 440), -40);
  EXPECT_GT(band_level(clip, system_track, 1000), -40);
}

// A Windows game under Wine: its processes run Wine's loader with the game on the command line.
TEST_F(GameCaptureTest, WineGamesAreNamedByTheirWindowsExecutable) {
  start_window_manager();
  // The expected name is the last part of this path in lower case.
  const std::string game_path = "Z:\\Games\\Game\\Game-Win64-Shipping.exe";
  const std::string game = "game-win64-shipping.exe";
  // The window and the tone player share the loader's name, so only the path on their command
  // lines can tie them to the game.
  pid_t window = run_copy(QUENDA_TEST_WINDOW, "wine64-preloader", {"--colour=0000ff", game_path});
  run_copy(QUENDA_TONE_PLAYER, "wine64-preloader", {"--hz=440", "--sink=quenda_cap", game_path});
  // Has no game on its command line, so it must keep its own name in the process list.
  run_copy("/bin/sleep", "wineserver", {"60"});
  // Openbox drops a map request that reaches it while it is still starting (the window stays
  // unmapped and unmanaged), and an activation sent before it took the window is lost: map and
  // activate again until the game the user plays is the one in front.
  SystemQueries& queries = SystemQueries::real();
  ASSERT_TRUE(wait_for([&] {
    if (queries.foreground().exe == game) return true;
    x_server_->run(
        {"xdotool", "search", "--pid", std::to_string(window), "windowmap", "windowactivate"});
    return false;
  })) << "in front: "
      << queries.foreground().exe;
  // The drive letter is dropped and the backslashes are turned round.
  EXPECT_EQ(queries.foreground().path, "/Games/Game/Game-Win64-Shipping.exe");
  std::set<std::string> running = queries.processes();
  EXPECT_TRUE(running.contains(game));
  EXPECT_TRUE(running.contains("wineserver"));
  // The loader's name must be replaced by the game's, not listed beside it.
  EXPECT_FALSE(running.contains("wine64-preloader"));
  EXPECT_TRUE(wait_for([&] {
    std::vector<std::string> heard = audible_programs(queries);
    return std::find(heard.begin(), heard.end(), game) != heard.end();
  }));
  // Wine's own server is not offered as an application to record, while the game beside it is
  // kept.
  EXPECT_EQ(app_audio_filter({"wineserver", game}), std::vector<std::string>{game});

  // Started with the game already in front, so the hook has to find it without a change of window.
  start(config());
  EXPECT_TRUE(wait_for([&] { return hook().hooked; }));
  EXPECT_EQ(hook().exe, game);
}

}  // namespace
