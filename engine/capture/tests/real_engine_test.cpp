// The engine with real libobs: an Xvfb screen painted one colour, a PulseAudio sink playing a
// tone, software encoding, and the saved and recorded files checked with FFmpeg.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "common/busy_loops.hpp"
#include "common/json/parse.hpp"
#include "common/json/write.hpp"
#include "engine/capture/engine.hpp"
#include "engine/loop.hpp"
#include "engine/tests/engine_process.hpp"
#include "engine/tests/programs/clock.hpp"
#include "platform/capture_access.hpp"
#include "platform/testing/test_services.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace quenda::engine;

namespace {

std::atomic<int> saved_signals{0};
std::mutex log_mutex;
std::ofstream* obs_log = nullptr;

void count_saved(void*, quenda::obs::CallData*) {
  ++saved_signals;
}
void ignore_signal(void*, quenda::obs::CallData*) {}

void write_obs_log(int level, const char* format, va_list args, void*) {
  auto line = quenda::obs::log_line_for(level, format, args);
  std::lock_guard lock(log_mutex);
  if (line && obs_log != nullptr) *obs_log << *line << '\n' << std::flush;
}

// The standard output of a shell command.
std::string output_of(const std::string& command) {
  std::string text;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return text;
  char buffer[4096];
  for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    text.append(buffer, got);
  pclose(pipe);
  return text;
}

struct Probe {
  std::vector<std::string> streams;  // "video:h264", "audio:aac"...
  double duration = 0;
};

Probe probe(const std::string& file) {
  Probe found;
  std::string streams = output_of(
      "ffprobe -v error -show_entries stream=codec_type,codec_name -of "
      "csv=p=0 '" +
      file + "'");
  std::regex row("([a-z0-9_]+),([a-z]+)");
  for (std::sregex_iterator it(streams.begin(), streams.end(), row), end; it != end; ++it) {
    found.streams.push_back((*it)[2].str() + ":" + (*it)[1].str());
  }
  std::string duration =
      output_of("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file + "'");
  found.duration = duration.empty() ? 0 : std::stod(duration);
  return found;
}

// The next line of the program that answers a request: one with an id, within `bound` (stretched
// by the test time scale; the main program waits 60 s for a save); empty when none came. An
// engine also sends events (status, a recording that ended by itself), which are kept in
// `events` when given.
std::string next_reply(quenda::engine::testing::EngineProcess& program,
                       std::vector<std::string>* events = nullptr,
                       std::chrono::seconds bound = 60s) {
  for (auto give_up = Clock::now() + quenda::testing::scaled(bound); Clock::now() < give_up;) {
    std::string line = program.line();
    if (line.empty()) break;
    auto value = quenda::json::parse(line);
    if (value && value->find("id") != nullptr) return line;
    if (events != nullptr) events->push_back(line);
  }
  return {};
}

class RealEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = quenda::testing::make_private_folder("quenda-real-engine");
    log_file_.open(folder_ / "obs.log");
    obs_log = &log_file_;
    x_server_ = std::make_unique<quenda::testing::TestXServer>();
    sound_ = std::make_unique<quenda::testing::TestSoundServer>(
        std::vector<std::pair<std::string, std::string>>{{"quenda_cap", "Capture"}});
    setenv("DISPLAY", x_server_->display().c_str(), 1);
    setenv("PULSE_SERVER", sound_->server().c_str(), 1);
    ASSERT_EQ(x_server_->run({"xsetroot", "-solid", "#ff0000"}), 0);
    saved_signals = 0;
  }
  void TearDown() override {
    // As the program ends it: left in memory when libobs is still releasing an output.
    end_session(std::move(engine_));
    quenda::testing::stop(player_);
    {
      std::lock_guard lock(log_mutex);
      obs_log = nullptr;
    }
    if (HasFailure())
      std::cerr << "libobs log: " << (folder_ / "obs.log") << '\n';
    else
      fs::remove_all(folder_);
  }

  Config small_config() {
    Config config;
    config.fps = 30;
    config.resolution = "720p";
    config.bitrate_mbps = 4;
    config.system_device = "quenda_cap";
    config.output_dir = (folder_ / "clips").string();
    return config;
  }

  quenda::obs::Paths runtime_paths() const {
    return {.bin = fs::path(QUENDA_OBS_RUNTIME_DIR) / "bin" / "64bit",
            .plugins = fs::path(QUENDA_OBS_RUNTIME_DIR) / "obs-plugins" / "64bit",
            .data = fs::path(QUENDA_OBS_RUNTIME_DIR) / "data",
            .config = folder_ / "obs-config"};
  }

  void start(Config config) {
    quenda::obs::Paths paths = runtime_paths();
    auto obs = quenda::obs::load_obs(paths, write_obs_log);
    ASSERT_TRUE(obs) << obs.error().text();
    System system{.monitors =
                      [] {
                        return std::vector<quenda::platform::ScreenRect>{{0, 0, 1920, 1080}};
                      },
                  .high_performance_adapter = [] { return 0u; }};
    SignalCallbacks callbacks{count_saved, ignore_signal, ignore_signal};
    auto made = Engine::init(std::move(*obs), std::move(config), paths, system, callbacks);
    ASSERT_TRUE(made) << made.error().text();
    engine_ = std::move(*made);
    auto started = engine_->start();
    ASSERT_TRUE(started) << started.error().text();
  }

  // Plays a 440 Hz tone into the captured sink until the test ends.
  void play_tone() {
    fs::path tone = folder_ / "tone.wav";
    ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -f lavfi -i sine=frequency=440:duration=60 "
                           "-ar 48000 -ac 2 -y '" +
                           tone.string() + "'")
                              .c_str()),
              0);
    player_ = quenda::testing::spawn(
        {"paplay", "-d", "quenda_cap", "--latency-msec=20", tone.string()},
        quenda::testing::environment_with({{"PULSE_SERVER", sound_->server()}}));
  }

  // Asks the program for a 10 s replay buffer of the test's sink, saved into `clips`.
  static void start_ten_second_buffer(quenda::engine::testing::EngineProcess& program,
                                      const fs::path& clips) {
    program.write(R"({"op":"start","id":1,"config":{"bufferSeconds":10,"fps":30,)"
                  R"("resolution":"720p","bitrateMbps":4,"systemDevice":"quenda_cap",)"
                  R"("outputDir":")" +
                  clips.string() + "\"}}\n");
  }

  // Saves the replay as the engine's request handling does, and waits for libobs's report.
  std::string save() {
    auto begun = engine_->replay_buffer.begin_save();
    EXPECT_TRUE(begun) << begun.error().text();
    if (!begun) return {};
    quenda::testing::eventually([&] { return saved_signals != 0; }, 10s);
    EXPECT_EQ(saved_signals, 1);
    std::string path = engine_->replay_buffer.last_saved_path();
    engine_->replay_buffer.end_save();
    return path;
  }

  fs::path folder_;
  std::ofstream log_file_;
  std::unique_ptr<quenda::testing::TestXServer> x_server_;
  std::unique_ptr<quenda::testing::TestSoundServer> sound_;
  std::unique_ptr<Engine> engine_;
  pid_t player_ = 0;
};

// Through the program, as the main program drives it: "start", then "save" after 6 s.
TEST_F(RealEngineTest, SavesTheLastSecondsWithPictureAndTone) {
  fs::path clips = folder_ / "clips";
  quenda::engine::testing::EngineProcess program(
      QUENDA_ENGINE, {{"QUENDA_OBS_ROOT", ""}, {"XDG_DATA_HOME", (folder_ / "data").string()}});
  program.line();
  start_ten_second_buffer(program, clips);
  auto started = quenda::json::parse(next_reply(program));
  auto started_at = Clock::now();
  ASSERT_TRUE(started && started->find("result")) << "the engine did not start";
  const quenda::json::Value& result = *started->find("result");
  EXPECT_EQ(*result.find("status")->find("encoder"), quenda::json::Value("obs_x264"));
  EXPECT_EQ(*result.find("status")->find("tracks"), quenda::json::Value(6));
  EXPECT_EQ(*result.find("caps")->find("obsVersion"), quenda::json::Value("29.0.2"));
  play_tone();
  std::this_thread::sleep_for(6s);
  auto asked_at = Clock::now();
  program.write("{\"op\":\"save\",\"id\":2}\n");
  auto reply = quenda::json::parse(next_reply(program));
  auto saved_at = Clock::now();
  ASSERT_TRUE(reply && reply->find("result")) << "the save failed";
  std::string path = reply->find("result")->find("path")->as_string();
  EXPECT_EQ(fs::path(path).parent_path(), clips);
  // A loaded machine answers the save late, and the buffer holds what came until then.
  uint64_t seconds = reply->find("result")->find("seconds")->as_unsigned();
  auto since_start = std::chrono::duration_cast<std::chrono::seconds>(saved_at - started_at);
  EXPECT_GE(seconds, 5u);
  EXPECT_LE(seconds, static_cast<uint64_t>(since_start.count()) + 1);
  // The tone's player was heard and took the first application slot (paplay runs pacat).
  EXPECT_EQ(quenda::json::to_compact(*reply->find("result")->find("apps")), R"([["pacat"],[],[]])");
  std::string event = program.line();
  while (event.find("\"event\":\"status\"") != std::string::npos)
    event = program.line();
  EXPECT_EQ(event, "{\"event\":\"saved\",\"game\":\"\",\"path\":\"" + path +
                       "\",\"seconds\":" + std::to_string(seconds) + "}");

  Probe saved = probe(path);
  EXPECT_EQ(saved.streams,
            (std::vector<std::string>{"video:h264", "audio:aac", "audio:aac", "audio:aac",
                                      "audio:aac", "audio:aac", "audio:aac"}));
  EXPECT_NEAR(saved.duration, static_cast<double>(seconds), 1.5);

  std::string system_track = (folder_ / "system.wav").string();
  ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -i '" + path + "' -map 0:a:1 -ac 1 -y '" +
                         system_track + "'")
                            .c_str()),
            0);
  std::smatch frequency;
  std::string stat = output_of("sox '" + system_track + "' -n stat 2>&1");
  ASSERT_TRUE(std::regex_search(stat, frequency, std::regex("Rough\\s+frequency:\\s+([0-9]+)")))
      << stat;
  EXPECT_NEAR(std::stoi(frequency[1].str()), 440, 20);

  std::string pixel = output_of("ffmpeg -nostdin -v error -ss 3 -i '" + path +
                                "' -frames:v 1 -vf crop=2:2:200:150,format=rgb24 -f rawvideo -");
  ASSERT_GE(pixel.size(), 3u);
  EXPECT_GT(static_cast<unsigned char>(pixel[0]), 220);
  EXPECT_LT(static_cast<unsigned char>(pixel[1]), 35);
  EXPECT_LT(static_cast<unsigned char>(pixel[2]), 35);

  // The buffer started over at the request: it holds no more than the time since, not the 6 s
  // before it as well.
  program.write("{\"op\":\"status\",\"id\":3}\n");
  auto status = quenda::json::parse(next_reply(program));
  ASSERT_TRUE(status && status->find("result"));
  auto since_asked = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - asked_at);
  EXPECT_LE(status->find("result")->find("bufferedSeconds")->as_unsigned(),
            static_cast<uint64_t>(since_asked.count()) + 2);
  program.write("{\"op\":\"stop\",\"id\":4}\n");
  EXPECT_EQ(next_reply(program), R"({"id":4,"ok":true,"result":{"stopped":true}})");
  EXPECT_EQ(program.wait(), 0);
}

TEST_F(RealEngineTest, TrimsTheBufferToItsLength) {
  Config config = small_config();
  config.buffer_seconds = 5;
  config.audio_tracks = "mixed";
  start(config);
  std::this_thread::sleep_for(12s);
  // The sink's monitor sends sound, silence included, all along.
  EXPECT_EQ(quenda::json::to_compact(*engine_->status().find("audioFaults")), "{}");
  std::string path = save();
  ASSERT_FALSE(path.empty());
  Probe saved = probe(path);
  EXPECT_EQ(saved.streams, (std::vector<std::string>{"video:h264", "audio:aac"}));
  // One keyframe interval (2 s) either way.
  EXPECT_GE(saved.duration, 3.0);
  EXPECT_LE(saved.duration, 7.0);
}

// A save on the running encoders is timed by their keyframes: they come every interval from
// the first, also while the picture changes wholesale (the clock's columns flip).
TEST_F(RealEngineTest, KeyframesComeEveryIntervalWhateverThePicture) {
  pid_t clock = quenda::testing::spawn({QUENDA_TEST_WINDOW, "--clock"},
                                       quenda::testing::environment_with({}));
  const Config config = small_config();
  start(config);
  // Three keyframes have reached the output: the clip holds them and more.
  const int three_keyframes = 2 * keyframe_seconds(config) * frame_rate(config) + 1;
  const bool encoded = quenda::testing::eventually(
      [&] {
        return engine_->obs.obs_output_get_total_frames(engine_->replay_buffer.output()) >=
               three_keyframes;
      },
      30s);
  std::string path = encoded ? save() : std::string();
  quenda::testing::stop(clock);
  ASSERT_TRUE(encoded) << "three keyframes did not reach the output";
  ASSERT_FALSE(path.empty());
  // One "time,flags" line per video packet; keyframes carry "K".
  std::istringstream packets(output_of(
      "ffprobe -v error -select_streams v -show_entries packet=pts_time,flags -of csv=p=0 '" +
      path + "'"));
  std::vector<double> times;
  for (std::string line; std::getline(packets, line);) {
    if (line.find('K') != std::string::npos) times.push_back(std::stod(line));
  }
  ASSERT_GE(times.size(), 3u);
  for (double time : times) {
    double intervals = (time - times.front()) / keyframe_seconds(config);
    EXPECT_NEAR(intervals, std::round(intervals), 0.02) << "keyframe at " << time;
  }
}

TEST_F(RealEngineTest, RecordsLiveConfiguresAndReportsAStoppedOutput) {
  Config config = small_config();
  config.audio_tracks = "mixed";
  config.audio_codec = "opus";
  start(config);
  auto recording = engine_->recorder.start();
  ASSERT_TRUE(recording) << recording.error().text();
  EXPECT_TRUE(std::regex_match(fs::path(*recording).filename().string(),
                               std::regex(R"(Recording_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.mkv)")));
  EXPECT_TRUE(engine_->recorder.active());
  std::this_thread::sleep_for(4s);

  Config louder = engine_->cfg;
  louder.system_volume = 150;
  EXPECT_EQ(engine_->apply_live(louder).value(), true);
  Config faster = engine_->cfg;
  faster.fps = 60;
  EXPECT_EQ(engine_->apply_live(faster).value(), false);

  StoppedRecording stopped = engine_->recorder.stop();
  EXPECT_EQ(stopped.path, *recording);
  // libobs completes the file as it releases the output.
  engine_->releaser.finish();
  EXPECT_TRUE(engine_->recorder.written());
  Probe recorded = probe(stopped.path);
  EXPECT_EQ(recorded.streams, (std::vector<std::string>{"video:h264", "audio:aac"}));
  EXPECT_NEAR(recorded.duration, 4.0, 1.5);

  ASSERT_TRUE(engine_->replay_buffer.set_enabled(false));
  EXPECT_FALSE(engine_->replay_buffer.active());
  EXPECT_EQ(engine_->health(), std::nullopt);
  ASSERT_TRUE(engine_->replay_buffer.set_enabled(true));
  EXPECT_TRUE(engine_->replay_buffer.active());
  // An output that stops without the engine asking is a fault.
  engine_->obs.obs_output_stop(engine_->replay_buffer.output());
  for (int wait = 0; wait < 200 && engine_->replay_buffer.active(); ++wait)
    std::this_thread::sleep_for(25ms);
  EXPECT_EQ(engine_->health(), "The capture output stopped");
}

// Starts the program's engine on `clips`, then a recording; the "record.start" reply, or none
// when either failed.
std::optional<quenda::json::Value> start_recording(quenda::engine::testing::EngineProcess& program,
                                                   const fs::path& clips) {
  program.line();
  program.write(R"({"op":"start","id":1,"config":{"fps":30,"resolution":"720p","bitrateMbps":4,)"
                R"("systemDevice":"quenda_cap","outputDir":")" +
                clips.string() + "\"}}\n");
  auto started = quenda::json::parse(next_reply(program));
  if (!started || !started->find("result")) return std::nullopt;
  program.write("{\"op\":\"record.start\",\"id\":2}\n");
  auto recording = quenda::json::parse(next_reply(program));
  if (!recording || !recording->find("result")) return std::nullopt;
  return std::move(recording).value();
}

// The next reply of `program`, or the status in the first status event whose `held` (the
// replay buffer's seconds, or the recording's) reaches `seconds`.
quenda::json::Value status_holding(quenda::engine::testing::EngineProcess& program,
                                   uint64_t seconds,
                                   const std::string& held_key = "bufferedSeconds") {
  for (std::string line = program.line(); !line.empty(); line = program.line()) {
    auto event = quenda::json::parse(line);
    const quenda::json::Value* status = event ? event->find("status") : nullptr;
    const quenda::json::Value* held = status ? status->find(held_key) : nullptr;
    if (held != nullptr && held->as_unsigned() >= seconds) return *status;
  }
  return {};
}

// libobs reports a save and a recording's stop even when its muxer could not write them: on a
// full volume both answer with the failure instead of a file.
TEST_F(RealEngineTest, AFullDiskIsNeverReportedAsSaved) {
  fs::path clips = folder_ / "full";
  fs::create_directories(clips);
  if (std::system(("mount -t tmpfs -o size=3m tmpfs '" + clips.string() + "'").c_str()) != 0) {
    GTEST_SKIP() << "no tmpfs can be mounted here";
  }
  struct Unmount {
    fs::path folder;
    ~Unmount() { std::system(("umount -l '" + folder.string() + "'").c_str()); }
  } unmount{clips};
  quenda::engine::testing::EngineProcess program(
      QUENDA_ENGINE, {{"QUENDA_OBS_ROOT", ""}, {"XDG_DATA_HOME", (folder_ / "data").string()}});
  std::optional<quenda::json::Value> recording = start_recording(program, clips);
  ASSERT_TRUE(recording) << "the engine or its recording did not start";
  // The rest of the volume is taken, as by a game's downloads.
  std::system(("dd if=/dev/zero of='" + (clips / "filler").string() + "' bs=64k 2>/dev/null; sync")
                  .c_str());
  ASSERT_FALSE(status_holding(program, 3).is_null());

  // A loaded machine's encoder may not have reached the buffer yet: asked again meanwhile.
  std::string saved;
  std::vector<std::string> events;
  for (int attempt = 0; attempt < 10; ++attempt) {
    program.write("{\"op\":\"save\",\"id\":3}\n");
    saved = next_reply(program, &events);
    if (saved.find("holds nothing yet") == std::string::npos) break;
    status_holding(program, 0);
  }
  EXPECT_EQ(saved, R"({"error":"The disk is full","id":3,"ok":false})");
  program.write("{\"op\":\"record.stop\",\"id\":4}\n");
  std::string stopped = next_reply(program, &events);
  // A loaded machine's muxer can meet the full disk first and end the recording by itself: then
  // there is nothing left to stop, and the main program checks the file it was told of.
  bool ended_by_itself = std::any_of(events.begin(), events.end(), [](const std::string& event) {
    return event.find(R"("event":"recording")") != std::string::npos &&
           event.find(R"("unexpected":true)") != std::string::npos;
  });
  if (ended_by_itself) {
    EXPECT_NE(stopped.find(R"("path":"")"), std::string::npos) << stopped;
  } else {
    EXPECT_EQ(stopped, R"({"error":"The disk is full","id":4,"ok":false})");
  }
  program.write("{\"op\":\"stop\",\"id\":5}\n");
  EXPECT_EQ(next_reply(program), R"({"id":5,"ok":true,"result":{"stopped":true}})");
  EXPECT_EQ(program.wait(), 0);
}

// With the sound server out of reach libobs makes the audio source all the same and only logs
// that it cannot connect: the status says that no sound is captured.
TEST_F(RealEngineTest, AnUnreachableSoundServerIsInTheStatus) {
  quenda::engine::testing::EngineProcess program(
      QUENDA_ENGINE, {{"QUENDA_OBS_ROOT", ""},
                      {"XDG_DATA_HOME", (folder_ / "data").string()},
                      {"PULSE_SERVER", "unix:" + (folder_ / "no-sound-server").string()}});
  program.line();
  program.write(R"({"op":"start","id":1,"config":{"fps":30,"resolution":"720p","bitrateMbps":4,)"
                R"("audioTracks":"mixed","outputDir":")" +
                (folder_ / "clips").string() + "\"}}\n");
  auto started = quenda::json::parse(next_reply(program));
  ASSERT_TRUE(started && started->find("result")) << "the engine did not start";
  std::string faults;
  auto deadline = Clock::now() + quenda::testing::scaled(30s);
  for (std::string line = program.line();
       !line.empty() && Clock::now() < deadline && faults.find("system") == std::string::npos;
       line = program.line()) {
    auto event = quenda::json::parse(line);
    const quenda::json::Value* status = event ? event->find("status") : nullptr;
    if (status != nullptr) faults = quenda::json::to_compact(*status->find("audioFaults"));
  }
  EXPECT_EQ(
      faults,
      R"({"system":"System audio is not being captured: no sound comes from the sound server"})");
  program.write("{\"op\":\"stop\",\"id\":2}\n");
  EXPECT_EQ(next_reply(program), R"({"id":2,"ok":true,"result":{"stopped":true}})");
  EXPECT_EQ(program.wait(), 0);
}

// A game runs when the machine is busiest. With four busy loops per core beside the engine and a
// stand-in game that paints a clock, five saves 15 s apart are all written and readable, each
// holds the moment it was asked for, and each begins where the one before ended: together they
// hold all the time since the first, less at most 1 s between two (a picture's lag at this
// load). A clip ends at the encoders' next keyframe, up to 2 s after its request, so one clip
// alone may hold less than the time between its request and the one before.
TEST_F(RealEngineTest, SavesHoldOnABusyMachine) {
  // The game's clock counts from its start.
  const Clock::time_point game_started = Clock::now();
  pid_t game = quenda::testing::spawn({QUENDA_TEST_WINDOW, "--clock"},
                                      quenda::testing::environment_with({}));
  struct Ended {
    pid_t pid;
    ~Ended() { quenda::testing::stop(pid); }
  } ended{game};
  quenda::engine::testing::EngineProcess program(
      QUENDA_ENGINE, {{"QUENDA_OBS_ROOT", ""}, {"XDG_DATA_HOME", (folder_ / "data").string()}});
  program.line();
  program.write(R"({"op":"start","id":1,"config":{"bufferSeconds":30,"fps":30,)"
                R"("resolution":"720p","bitrateMbps":4,"audioTracks":"mixed",)"
                R"("systemDevice":"quenda_cap","outputDir":")" +
                (folder_ / "clips").string() + "\"}}\n");
  auto started = quenda::json::parse(next_reply(program));
  ASSERT_TRUE(started && started->find("result")) << "the engine did not start";
  // From here on, as a game's launcher and a build beside it would.
  quenda::BusyLoops load(4);
  struct Clip {
    std::string path;
    double asked_at;  // on the game's clock, in seconds
  };
  std::vector<Clip> clips;
  Clock::time_point previous = Clock::now();
  for (int save = 0; save < 5; ++save) {
    std::this_thread::sleep_until(previous + 15s);
    Clock::time_point asked = Clock::now();
    program.write("{\"op\":\"save\",\"id\":" + std::to_string(10 + save) + "}\n");
    std::string text = next_reply(program);
    auto reply = quenda::json::parse(text);
    ASSERT_TRUE(reply && reply->find("result")) << "save " << save + 1 << ": " << text;
    clips.push_back({reply->find("result")->find("path")->as_string(),
                     std::chrono::duration<double>(asked - game_started).count()});
    previous = asked;
  }
  program.write("{\"op\":\"stop\",\"id\":20}\n");
  EXPECT_EQ(next_reply(program), R"({"id":20,"ok":true,"result":{"stopped":true}})");
  std::optional<double> previous_end;
  for (const Clip& clip : clips) {
    std::vector<std::optional<uint32_t>> clocks = quenda::testing::clip_clocks(clip.path);
    auto first = std::find_if(clocks.begin(), clocks.end(), [](auto c) { return c.has_value(); });
    auto last = std::find_if(clocks.rbegin(), clocks.rend(), [](auto c) { return c.has_value(); });
    ASSERT_NE(first, clocks.end()) << clip.path << " cannot be read";
    double start = **first / 1000.0, end = **last / 1000.0 + 1.0 / 30;
    EXPECT_GE(end, clip.asked_at - 1.0) << clip.path;
    if (previous_end) EXPECT_LE(start, *previous_end + 1.0) << clip.path;
    previous_end = end;
  }
}

// The command name and parent of every process, by process id.
std::map<pid_t, std::pair<std::string, pid_t>> processes() {
  std::map<pid_t, std::pair<std::string, pid_t>> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // "pid (comm) state ppid ...": the name may hold spaces, so it is cut at the last ')'.
    size_t open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    found[std::stoi(pid)] = {text.substr(open + 1, close - open - 1), parent};
  }
  return found;
}

// The processes named `name` that descend from `ancestor` (libobs starts its muxer helper
// through a shell).
std::vector<pid_t> descendants_named(pid_t ancestor, const std::string& name) {
  auto all = processes();
  std::vector<pid_t> found;
  for (const auto& [pid, process] : all) {
    if (process.first != name) continue;
    for (pid_t up = process.second; up > 1 && all.contains(up); up = all[up].second) {
      if (up == ancestor) {
        found.push_back(pid);
        break;
      }
    }
  }
  return found;
}

// libobs 29 signals "stop" while the output still reads active: the engine looks again, reports
// the recording ended and leaves the status saying so.
TEST_F(RealEngineTest, ARecordingWhoseMuxerDiesIsReported) {
  fs::path clips = folder_ / "clips";
  quenda::engine::testing::EngineProcess program(
      QUENDA_ENGINE, {{"QUENDA_OBS_ROOT", ""}, {"XDG_DATA_HOME", (folder_ / "data").string()}});
  std::optional<quenda::json::Value> recording = start_recording(program, clips);
  ASSERT_TRUE(recording) << "the engine or its recording did not start";
  std::string path = recording->find("result")->find("path")->as_string();
  std::this_thread::sleep_for(2s);
  std::vector<pid_t> muxers = descendants_named(program.pid(), "obs-ffmpeg-mux");
  ASSERT_FALSE(muxers.empty());
  for (pid_t muxer : muxers)
    kill(muxer, SIGKILL);

  std::string event;
  for (auto deadline = Clock::now() + 30s; Clock::now() < deadline;) {
    std::string line = program.line();
    if (line.empty()) break;
    if (line.find("\"event\":\"recording\"") != std::string::npos) {
      event = line;
      break;
    }
  }
  EXPECT_EQ(event, R"({"active":false,"event":"recording","game":"","path":")" + path +
                       R"(","unexpected":true})");
  program.write("{\"op\":\"status\",\"id\":3}\n");
  auto status = quenda::json::parse(next_reply(program));
  ASSERT_TRUE(status && status->find("result"));
  EXPECT_EQ(*status->find("result")->find("recording"), quenda::json::Value(false));
  program.write("{\"op\":\"stop\",\"id\":4}\n");
  EXPECT_EQ(next_reply(program), R"({"id":4,"ok":true,"result":{"stopped":true}})");
  EXPECT_EQ(program.wait(), 0);
}

// libobs reports a save's file, and ends a stopped recording, only once the muxer writing it has
// exited, and libobs 29's muxer can lock up after writing the whole file. Here the muxer is a
// stand-in that runs the real one and then never exits, put in its place in a mount namespace of
// the engine's own: the engine ends it at the save's bound and the clip is reported, the
// recording's stop is answered, and the engine stops within the main program's wait.
TEST_F(RealEngineTest, AMuxerThatNeverExitsLosesNoClipAndHoldsNoStop) {
  const fs::path muxer = "/usr/lib/x86_64-linux-gnu/obs-plugins/obs-ffmpeg/obs-ffmpeg-mux";
  if (std::system("unshare --mount --propagation private true") != 0) {
    GTEST_SKIP() << "no mount namespace can be made here";
  }
  fs::copy_file(muxer, folder_ / "real-muxer");
  const fs::path stuck_pids = folder_ / "stuck-pids";
  {
    std::ofstream stand_in(folder_ / "stuck-muxer");
    stand_in << "#!/bin/sh\n'" << (folder_ / "real-muxer").string() << "' \"$@\"\necho $$ >> '"
             << stuck_pids.string() << "'\nexec sleep infinity\n";
    std::ofstream launcher(folder_ / "engine");
    launcher << "#!/bin/sh\nexec unshare --mount --propagation private sh -c \"mount --bind '"
             << (folder_ / "stuck-muxer").string() << "' '" << muxer.string() << "' && exec '"
             << QUENDA_ENGINE << "'\"\n";
  }
  for (const char* script : {"stuck-muxer", "engine"})
    fs::permissions(folder_ / script, fs::perms::owner_all, fs::perm_options::add);
  auto stuck = [&] {
    std::vector<pid_t> pids;
    std::ifstream file(stuck_pids);
    for (pid_t pid; file >> pid;)
      pids.push_back(pid);
    return pids;
  };
  fs::path clips = folder_ / "clips";
  quenda::engine::testing::EngineProcess program(
      folder_ / "engine",
      {{"QUENDA_OBS_ROOT", ""}, {"XDG_DATA_HOME", (folder_ / "data").string()}});
  program.line();
  start_ten_second_buffer(program, clips);
  auto started = quenda::json::parse(next_reply(program));
  ASSERT_TRUE(started && started->find("result")) << "the engine did not start";
  ASSERT_FALSE(status_holding(program, 5).is_null());

  // The save's bound is 45 s, and the main program waits 60 s for the reply.
  program.write("{\"op\":\"save\",\"id\":2}\n");
  auto saved = quenda::json::parse(next_reply(program));
  ASSERT_TRUE(saved && saved->find("result")) << (saved ? quenda::json::to_compact(*saved) : "");
  const quenda::json::Value& result = *saved->find("result");
  Probe clip = probe(result.find("path")->as_string());
  EXPECT_EQ(clip.streams,
            (std::vector<std::string>{"video:h264", "audio:aac", "audio:aac", "audio:aac",
                                      "audio:aac", "audio:aac", "audio:aac"}));
  EXPECT_NEAR(clip.duration, static_cast<double>(result.find("seconds")->as_unsigned()), 1.0);
  ASSERT_EQ(stuck().size(), 1u) << "the stand-in muxer did not run";
  EXPECT_TRUE(
      quenda::testing::eventually([&] { return !quenda::testing::runs(stuck().front()); }, 5s));

  program.write("{\"op\":\"record.start\",\"id\":3}\n");
  auto recording = quenda::json::parse(next_reply(program));
  ASSERT_TRUE(recording && recording->find("result")) << "the recording did not start";
  ASSERT_FALSE(status_holding(program, 4, "recordingSeconds").is_null());
  program.write("{\"op\":\"record.stop\",\"id\":4}\n");
  auto stopped = quenda::json::parse(next_reply(program));
  ASSERT_TRUE(stopped && stopped->find("result"))
      << (stopped ? quenda::json::to_compact(*stopped) : "");
  std::string recorded = stopped->find("result")->find("path")->as_string();
  EXPECT_GT(probe(recorded).duration, 1.0) << recorded;

  auto asked = Clock::now();
  program.write("{\"op\":\"stop\",\"id\":5}\n");
  EXPECT_EQ(next_reply(program, nullptr, 20s), R"({"id":5,"ok":true,"result":{"stopped":true}})");
  EXPECT_EQ(program.wait(), 0);
  EXPECT_LT(Clock::now() - asked, quenda::testing::scaled(20s));
  for (pid_t pid : stuck())
    EXPECT_TRUE(quenda::testing::eventually([&] { return !quenda::testing::runs(pid); }, 5s))
        << pid;
}

// The loop in this process over the real backend, as the program runs it: libobs's signals
// arrive on the process's channel, and a ticker posts ticks.
TEST_F(RealEngineTest, AReplayBufferThatStopsByItselfIsReported) {
  std::FILE* written = std::tmpfile();
  Output output(written);
  Services services{libobs_backend(), SystemQueries::real(), quenda::platform::capture_access(),
                    output};
  Loop loop(services, runtime_paths());
  auto request = quenda::json::parse(
      R"({"op":"start","id":1,"config":{"fps":30,"resolution":"720p","bitrateMbps":4,)"
      R"("systemDevice":"quenda_cap","outputDir":")" +
      (folder_ / "clips").string() + "\"}}");
  ASSERT_TRUE(request);
  ASSERT_TRUE(loop.handle({Msg::Kind::Request, std::move(request).value()}));
  auto* engine = dynamic_cast<Engine*>(loop.state().engine.get());
  ASSERT_NE(engine, nullptr) << "the engine did not start";
  ASSERT_TRUE(engine->replay_buffer.active());

  std::atomic<bool> ticking = true;
  std::thread ticker([&] {
    while (ticking) {
      std::this_thread::sleep_for(100ms);
      send({Msg::Kind::Tick, {}});
    }
  });
  // Stopped behind the engine's back, as when libobs ends the output itself.
  engine->obs.obs_output_stop(engine->replay_buffer.output());
  auto text = [&] {
    std::fflush(written);
    std::rewind(written);
    std::string all;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, written)) > 0;)
      all.append(buffer, got);
    return all;
  };
  const std::string fault = "The capture output stopped unexpectedly";
  for (auto deadline = Clock::now() + 20s;
       Clock::now() < deadline && text().find(fault) == std::string::npos;) {
    loop.handle(process_channel().receive());
  }
  ticking = false;
  ticker.join();
  EXPECT_NE(text().find(fault), std::string::npos);
  loop.exit();
  std::fclose(written);
}

// The program itself from the build's runtime folder: "probe" answers from real libobs, whose
// messages reach the engine log with their level.
TEST_F(RealEngineTest, ProgramProbesRealLibobsAndStops) {
  fs::path data = folder_ / "data";
  quenda::engine::testing::EngineProcess program(
      QUENDA_ENGINE, {{"QUENDA_OBS_ROOT", ""}, {"XDG_DATA_HOME", data.string()}});
  EXPECT_NE(program.line().find("\"event\":\"ready\""), std::string::npos);
  program.write("{\"op\":\"probe\",\"id\":1}\n{\"op\":\"probe\",\"id\":2}\n");
  auto probed = quenda::json::parse(next_reply(program));
  ASSERT_TRUE(probed);
  const quenda::json::Value* caps =
      probed->find("result") ? probed->find("result")->find("caps") : nullptr;
  ASSERT_NE(caps, nullptr);
  EXPECT_EQ(*caps->find("obsVersion"), quenda::json::Value("29.0.2"));
  EXPECT_EQ(*caps->find("codecs"), quenda::json::Value(quenda::json::Array{"h264"}));
  EXPECT_TRUE(caps->find("adapter")->is_string());
  EXPECT_EQ(next_reply(program), R"({"error":"Engine already started","id":2,"ok":false})");
  auto asked = Clock::now();
  program.write("{\"op\":\"stop\",\"id\":3}\n");
  EXPECT_EQ(next_reply(program), R"({"id":3,"ok":true,"result":{"stopped":true}})");
  EXPECT_EQ(program.wait(), 0);
  EXPECT_LT(Clock::now() - asked, 5s);
  std::ifstream log(data / "Quenda" / "logs" / "engine.log");
  std::string text((std::istreambuf_iterator<char>(log)), {});
  EXPECT_NE(text.find("\n[obs info] "), std::string::npos);
  EXPECT_NE(text.find("libobs ready: adapter="), std::string::npos);
  EXPECT_EQ(text.find("[obs debug]"), std::string::npos);
}

}  // namespace
