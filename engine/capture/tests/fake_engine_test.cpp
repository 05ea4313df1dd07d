// The engine against the fake libobs: start-up failures, and the logic of the health watch,
// status, live configuration and recording with a clock the test moves.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "common/json/write.hpp"
#include "engine/capture/tests/fake_engine.hpp"
#include "engine/engine_log.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace quenda::engine;

namespace {

using quenda::engine::testing::FakeEngineTest;

TEST_F(FakeEngineTest, FailuresAfterStartUpShutLibobsDownBeforeUnloading) {
  struct Case {
    const char* variable;
    const char* value;
    const char* error;
    const char* last_call;
  };
  for (const Case& c : {Case{"FAKE_OBS_VERSION", "29.0.1", "libobs 29.0.2 required, found 29.0.1",
                             "obs_get_version_string\nobs_shutdown\n"},
                        Case{"FAKE_OBS_VERSION", "(null)", "libobs 29.0.2 required, found ",
                             "obs_get_version_string\nobs_shutdown\n"},
                        Case{"FAKE_OBS_RESET_VIDEO", "-5", "Video reset failed (-5)",
                             "obs_reset_video\nobs_shutdown\n"}}) {
    if (held_ == nullptr) held_ = dlopen(FAKE_OBS, RTLD_NOW);
    calls_before_.clear();
    calls_before_ = calls();
    setenv(c.variable, c.value, 1);
    auto engine = init();
    ASSERT_FALSE(engine) << c.error;
    EXPECT_EQ(engine.error().text(), c.error);
    std::string made = calls();
    EXPECT_TRUE(made.ends_with(c.last_call)) << made;
    EXPECT_FALSE(fake_still_loaded()) << c.error;
    unsetenv(c.variable);
  }
}

TEST_F(FakeEngineTest, NoMonitorOrNoDisplayFailsBeforeLibobsStarts) {
  monitors_.clear();
  auto no_monitor = init();
  ASSERT_FALSE(no_monitor);
  EXPECT_EQ(no_monitor.error().text(), "No monitor found");
  monitors_ = {{0, 0, 1920, 1080}};
  unsetenv("DISPLAY");
  auto no_display = init();
  ASSERT_FALSE(no_display);
  EXPECT_EQ(no_display.error().text(), "Cannot open the X display: DISPLAY is not set");
  EXPECT_EQ(calls().find("obs_startup"), std::string::npos);
}

TEST_F(FakeEngineTest, StartUpLoadsOnlyTheAllowListAndDetectsCodecs) {
  setenv("FAKE_OBS_ENCODERS", "ffmpeg_aac,obs_x264,ffmpeg_hevc_nvenc", 1);
  Config config;
  config.monitor_index = 5;
  config.resolution = "720p";
  monitors_ = {{0, 0, 2560, 1440}, {2560, 0, 1920, 1080}};
  auto engine = init(config);
  ASSERT_TRUE(engine) << engine.error().text();
  EXPECT_EQ((*engine)->base(), (Size{2560, 1440}));
  EXPECT_EQ((*engine)->out_size(), (Size{1280, 720}));
  const Capabilities& caps = (*engine)->caps();
  EXPECT_EQ(caps.obs_version, "29.0.2");
  EXPECT_EQ(caps.codecs, (std::vector<std::string>{"h264", "hevc"}));
  std::string made = calls();
  EXPECT_EQ(made.find("obs_load_all_modules"), std::string::npos);
  size_t opened = 0;
  for (size_t at = made.find("obs_open_module"); at != std::string::npos;
       at = made.find("obs_open_module", at + 1)) {
    ++opened;
  }
  EXPECT_EQ(opened, 4u);
  EXPECT_TRUE(fs::is_directory(folder_ / "config"));
}

TEST_F(FakeEngineTest, NoEncoderMeansNoStart) {
  auto engine = init();
  ASSERT_TRUE(engine);
  EXPECT_TRUE((*engine)->caps().codecs.empty());
  auto started = (*engine)->start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().text(), "No hardware video encoder available on this GPU");
  EXPECT_FALSE((*engine)->capture.has_desktop());
}

// An empty "outputDir" means the working folder, as creating no folder at all does.
TEST_F(FakeEngineTest, EmptyOutputFolderIsNotAFailure) {
  setenv("FAKE_OBS_ENCODERS", "ffmpeg_aac,obs_x264", 1);
  auto engine = init();
  ASSERT_TRUE(engine);
  auto started = (*engine)->start();
  EXPECT_TRUE(started) << started.error().text();
  EXPECT_TRUE(create_folder(""));
  auto unwritable = create_folder("/proc/quenda");
  ASSERT_FALSE(unwritable);
  EXPECT_EQ(unwritable.error().message(), "Cannot create /proc/quenda");
  EXPECT_EQ(unwritable.error().causes().size(), 1u);
}

class StartedFakeEngine : public FakeEngineTest {
 protected:
  void SetUp() override {
    FakeEngineTest::SetUp();
    setenv("FAKE_OBS_ENCODERS", "ffmpeg_aac,obs_x264", 1);
    start_engine();
  }
  void start_engine() {
    Config config;
    config.codec = "av1";
    config.output_dir = (folder_ / "clips" / "new").string();
    auto made = init(config);
    ASSERT_TRUE(made) << made.error().text();
    engine_ = std::move(*made);
    ASSERT_TRUE(engine_->start());
  }
  void TearDown() override {
    engine_.reset();
    FakeEngineTest::TearDown();
  }
  std::unique_ptr<Engine> engine_;
};

TEST_F(StartedFakeEngine, StartFallsBackToAnAvailableCodec) {
  EXPECT_EQ(engine_->cfg.codec, "h264");
  EXPECT_EQ(engine_->capture.encoder_id(), "obs_x264");
  EXPECT_EQ(engine_->capture.bitrate(), 25u);
  EXPECT_EQ(engine_->capture.audio_tracks(), 6u);
  EXPECT_TRUE(engine_->replay_buffer.active());
  EXPECT_TRUE(fs::is_directory(engine_->cfg.output_dir));
}

TEST_F(StartedFakeEngine, HealthWatchesFramesWithTheInjectedClock) {
  EXPECT_EQ(engine_->health(), std::nullopt);
  now_ += 8s;
  EXPECT_EQ(engine_->health(), std::nullopt);
  now_ += 1ns;
  EXPECT_EQ(engine_->health(), "No new frames received");
  EXPECT_EQ(engine_->health(), "No new frames received");
  engine_->obs.obs_output_stop(engine_->replay_buffer.output());
  EXPECT_EQ(engine_->health(), "The capture output stopped");
}

TEST_F(StartedFakeEngine, RecordingAloneIsWatchedWhenReplayIsOff) {
  ASSERT_TRUE(engine_->replay_buffer.set_enabled(false));
  EXPECT_FALSE(engine_->replay_buffer.active());
  EXPECT_EQ(engine_->health(), std::nullopt);
  ASSERT_TRUE(engine_->recorder.start());
  engine_->replay_buffer.frame_watch() = {0, now_};
  now_ += 9s;
  EXPECT_EQ(engine_->health(), "No new frames received");
}

// A buffer that started under a second ago holds no clip; one that has run longer is saved
// even before its first frame has come, which takes seconds on a loaded machine.
TEST_F(StartedFakeEngine, ASaveOfLessThanOneSecondIsRefused) {
  struct Case {
    std::chrono::milliseconds running;
    const char* frames;
    bool saves;
  };
  for (const Case& c : {Case{0ms, "0", false}, Case{999ms, "1000", false}, Case{1s, "0", true},
                        Case{5s, "0", true}, Case{1s, "1", true}}) {
    engine_.reset();
    start_engine();
    setenv("FAKE_OBS_FRAMES", c.frames, 1);
    now_ += c.running;
    auto save = engine_->replay_buffer.begin_save();
    EXPECT_EQ(static_cast<bool>(save), c.saves) << c.running.count() << " ms, " << c.frames;
    if (!save) {
      EXPECT_EQ(save.error().text(), "The replay buffer holds nothing yet");
    }
  }
}

// The calls from `from` on that are named `name`.
size_t count_calls(const std::string& made, const std::string& name, size_t from = 0) {
  size_t count = 0;
  for (size_t at = made.find(name + "\n", from); at != std::string::npos;
       at = made.find(name + "\n", at + 1)) {
    ++count;
  }
  return count;
}

// A save holds what came before it, and capture goes on from that moment: an output made ready
// on encoders of its own, opened ahead (a new encoder's first frame is a keyframe, and opening
// one takes up to seconds on a loaded machine), takes over at once. The old one runs on until
// the save ends (stopped while libobs wrote the save on a loaded machine, it never reported the
// file), and is then stopped and let go with its encoders, its signals gone first, so that
// neither its stop nor a late "saved" can touch the new one. Only then is the next made ready:
// nothing is opened beside a pending save.
TEST_F(StartedFakeEngine, ASaveHandsTheBufferToAnOutputMadeReadyOnEncodersOfItsOwn) {
  ASSERT_TRUE(quenda::testing::eventually([&] { return engine_->replay_buffer.next_ready(); }));
  std::string made = calls();
  size_t ready = made.rfind("obs_output_initialize_encoders");
  ASSERT_NE(ready, std::string::npos) << made;
  EXPECT_LT(made.rfind("obs_video_encoder_create"), ready);
  quenda::obs::Output* saving = engine_->replay_buffer.output();
  setenv("FAKE_OBS_FRAMES", "1000", 1);
  now_ += 5s;
  calls_before_ += calls();
  ASSERT_TRUE(engine_->replay_buffer.begin_save());
  quenda::obs::Output* next = engine_->replay_buffer.output();
  EXPECT_NE(next, saving);
  EXPECT_TRUE(engine_->replay_buffer.active());
  EXPECT_TRUE(engine_->obs.obs_output_active(saving));
  EXPECT_EQ(engine_->replay_buffer.buffered_seconds(), 0u);
  made = calls();
  size_t saved = made.find("proc_handler_call");
  size_t started = made.find("obs_output_start");
  size_t video = made.find("obs_video_encoder_create");
  ASSERT_NE(started, std::string::npos) << made;
  // Nothing is made or opened between the save and the start of the output that takes over,
  // which waits for libobs to render the frame after the call (the old clip's last).
  EXPECT_LT(saved, started);
  EXPECT_EQ(made.substr(saved, started - saved).find("_create"), std::string::npos) << made;
  EXPECT_NE(made.substr(saved, started - saved).find("obs_get_video_frame_time"), std::string::npos)
      << made;
  EXPECT_EQ(video, std::string::npos) << made;
  EXPECT_EQ(made.find("obs_output_stop"), std::string::npos);

  setenv("FAKE_OBS_FRAMES", "1", 1);
  now_ += 60s;
  EXPECT_TRUE(engine_->obs.obs_output_active(saving));
  EXPECT_TRUE(engine_->replay_buffer.active());
  EXPECT_EQ(engine_->replay_buffer.buffered_seconds(), 60u);
  EXPECT_EQ(calls().find("obs_output_stop"), std::string::npos);
  EXPECT_EQ(calls().find("obs_encoder_release"), std::string::npos);
  EXPECT_EQ(calls().find("obs_output_release"), std::string::npos);
  EXPECT_EQ(calls().find("_encoder_create"), std::string::npos);

  calls_before_ += calls();
  engine_->replay_buffer.end_save();
  EXPECT_EQ(engine_->replay_buffer.output(), next);
  EXPECT_TRUE(engine_->replay_buffer.active());
  EXPECT_FALSE(engine_->obs.obs_output_active(saving));
  // The next one, made ready now, on a thread of its own.
  ASSERT_TRUE(quenda::testing::eventually([&] { return engine_->replay_buffer.next_ready(); }));
  made = calls();
  video = made.find("obs_video_encoder_create");
  ASSERT_NE(video, std::string::npos) << made;
  EXPECT_EQ(count_calls(made, "obs_audio_encoder_create"), 6u);
  EXPECT_NE(made.find("obs_output_initialize_encoders", video), std::string::npos);
  ASSERT_TRUE(quenda::testing::eventually(
      [&] { return count_calls(calls(), "obs_encoder_release") == 7; }, 5s))
      << calls();
  made = calls();
  EXPECT_LT(made.rfind("signal_handler_disconnect"), made.find("obs_output_stop"));
  EXPECT_LT(made.find("obs_output_release"), made.find("obs_encoder_release"));
  EXPECT_EQ(count_calls(made, "obs_output_release"), 1u);
  // A second end of the same save changes nothing.
  engine_->replay_buffer.end_save();
  EXPECT_EQ(engine_->replay_buffer.output(), next);
}

uint64_t steady_milliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// New encoders beside the old ones, which encode until the save's frame reaches them, double the
// encoding: when frames take long from rendering to the output and the engine's threads wait
// long for a processor (the machine is heavily loaded), the new output shares the running ones.
// Under a lighter load new encoders still save sooner than a wait for the running ones' next
// keyframe. Frames as slow on a machine with room to spare are the encoders' own latency. Render
// lag does not count: software rendering lags at any load.
TEST_F(StartedFakeEngine, ASaveWhileEncodingFallsBehindKeepsTheEncoders) {
  struct Case {
    int delay_ms;  // from rendering to the output
    std::optional<double> waiting_per_running;
    bool own_encoders;
  };
  setenv("FAKE_OBS_LAGGED", "95", 1);
  setenv("FAKE_OBS_FRAMES", "1000", 1);
  const double frame_ms = 1000.0 / engine_->cfg.fps;
  for (Case c :
       {Case{500, std::nullopt, true}, Case{1500, std::nullopt, false}, Case{1500, 11.0, false},
        Case{1500, 7.0, true}, Case{1500, 2.0, true}, Case{200, 11.0, true}}) {
    SCOPED_TRACE(c.delay_ms);
    SCOPED_TRACE(c.waiting_per_running.value_or(-1));
    waiting_per_running_ = c.waiting_per_running;
    ASSERT_TRUE(quenda::testing::eventually([&] { return engine_->replay_buffer.next_ready(); }));
    // Restarted on encoders whose 1000th frame, the output's last, was rendered `delay_ms` ago.
    auto first_frame = static_cast<uint64_t>(steady_milliseconds() - c.delay_ms - 999 * frame_ms);
    setenv("FAKE_OBS_FRAME_TIME_MS", std::to_string(first_frame).c_str(), 1);
    setenv("FAKE_OBS_ENCODER_FIRST_FRAME_MS", std::to_string(first_frame).c_str(), 1);
    ASSERT_TRUE(engine_->replay_buffer.set_enabled(false));
    ASSERT_TRUE(engine_->replay_buffer.set_enabled(true));
    unsetenv("FAKE_OBS_FRAME_TIME_MS");
    now_ += 5s;
    quenda::obs::Output* saving = engine_->replay_buffer.output();
    calls_before_ += calls();
    ASSERT_TRUE(engine_->replay_buffer.begin_save());
    EXPECT_NE(engine_->replay_buffer.output(), saving);
    EXPECT_TRUE(engine_->replay_buffer.active());
    std::string made = calls();
    EXPECT_LT(made.find("proc_handler_call"), made.find("obs_output_start")) << made;
    calls_before_ += calls();
    engine_->replay_buffer.end_save();
    // Only a spare that was taken is made again.
    ASSERT_TRUE(quenda::testing::eventually([&] { return engine_->replay_buffer.next_ready(); }));
    EXPECT_EQ(calls().find("obs_video_encoder_create") != std::string::npos, c.own_encoders);
  }
}

// On the running encoders the new output begins at their next keyframe, every two seconds from
// their first frame: the old output's save is called just before it, and the new output started
// after, so that the clips meet there instead of sharing the encoders' delay. The keyframes are
// where their packets tell: libobs's encoders begin some frames after the output that starts
// them (up to 0.63 s measured), and keyframes timed from that start left the frames between the
// call and the keyframe in no clip; a keyframe's packet is stamped two frames before its frame,
// and one called for the frame left the keyframe and the frames after it in both clips.
TEST_F(StartedFakeEngine, ASaveOnTheRunningEncodersEndsAtTheirNextKeyframe) {
  for (uint64_t late_ms : {0, 600}) {
    SCOPED_TRACE(late_ms);
    ASSERT_TRUE(quenda::testing::eventually([&] { return engine_->replay_buffer.next_ready(); }));
    // Started 1.5 s ago, their first frame `late_ms` after: their keyframe at 2 s is 0.5 s on and
    // `late_ms` later.
    const uint64_t started = steady_milliseconds() - 1500;
    const uint64_t first_frame = started + late_ms;
    setenv("FAKE_OBS_FRAME_TIME_MS", std::to_string(started).c_str(), 1);
    setenv("FAKE_OBS_ENCODER_FIRST_FRAME_MS", std::to_string(first_frame).c_str(), 1);
    ASSERT_TRUE(engine_->replay_buffer.set_enabled(false));
    ASSERT_TRUE(engine_->replay_buffer.set_enabled(true));
    // Only their first frame has reached the output: encoding is behind.
    setenv("FAKE_OBS_FRAMES", "1", 1);
    now_ += 5s;
    calls_before_ += calls();
    ASSERT_TRUE(engine_->replay_buffer.begin_save());
    const uint64_t returned = steady_milliseconds();
    unsetenv("FAKE_OBS_FRAME_TIME_MS");
    // Half a frame before the packet ahead of the keyframe's, stamped two frames before its
    // frame: 2 s less three frames and a half.
    EXPECT_GE(returned, first_frame + 1880);
    EXPECT_LT(returned, first_frame + 2000 + 1000);
    std::string made = calls();
    EXPECT_LT(made.find("proc_handler_call"), made.find("obs_output_start")) << made;
    EXPECT_EQ(made.find("_encoder_create"), std::string::npos) << made;
    engine_->replay_buffer.end_save();
    EXPECT_TRUE(engine_->replay_buffer.active());
  }
}

// Where the encoders' keyframes fall is not known when a recording started them: the save waits
// for the new output's first frame, at most 3 s by the clock however long each look takes.
TEST_F(StartedFakeEngine, AWaitForTheFirstFrameIsBoundedByTheClock) {
  ASSERT_TRUE(engine_->replay_buffer.set_enabled(false));
  ASSERT_TRUE(engine_->recorder.start());
  ASSERT_TRUE(engine_->replay_buffer.set_enabled(true));
  setenv("FAKE_OBS_FRAMES", "0", 1);
  setenv("FAKE_OBS_FRAMES_DELAY_MS", "100", 1);
  now_ += 5s;
  calls_before_ += calls();
  ASSERT_TRUE(engine_->replay_buffer.begin_save());
  unsetenv("FAKE_OBS_FRAMES_DELAY_MS");
  // 3 s of looks of 125 ms each.
  EXPECT_LE(count_calls(calls(), "obs_output_get_total_frames"), 30u);
  engine_->replay_buffer.end_save();
}

// An output that does not stop when asked is forced to after 5 s by the clock, however long
// each look at it takes.
TEST_F(StartedFakeEngine, AStopThatDoesNotEndIsForcedByTheClock) {
  setenv("FAKE_OBS_STOP_IGNORED", "1", 1);
  setenv("FAKE_OBS_ACTIVE_DELAY_MS", "100", 1);
  calls_before_ += calls();
  ASSERT_TRUE(engine_->replay_buffer.set_enabled(false));
  unsetenv("FAKE_OBS_ACTIVE_DELAY_MS");
  unsetenv("FAKE_OBS_STOP_IGNORED");
  EXPECT_FALSE(engine_->replay_buffer.active());
  std::string made = calls();
  EXPECT_NE(made.find("obs_output_force_stop"), std::string::npos) << made;
  // 5 s of looks of 125 ms each.
  EXPECT_LE(count_calls(made, "obs_output_active"), 50u);
}

// A recording runs on the pipeline's encoders: a save beside it gives the new output the same
// ones, which are not encoded twice.
TEST_F(StartedFakeEngine, ASaveDuringARecordingKeepsItsEncoders) {
  // The spare made ready at the start opens its own encoders on a thread of its own.
  ASSERT_TRUE(quenda::testing::eventually([&] { return engine_->replay_buffer.next_ready(); }));
  ASSERT_TRUE(engine_->recorder.start());
  setenv("FAKE_OBS_FRAMES", "1000", 1);
  now_ += 5s;
  calls_before_ += calls();
  ASSERT_TRUE(engine_->replay_buffer.begin_save());
  std::string made = calls();
  EXPECT_NE(made.find("obs_output_start"), std::string::npos) << made;
  EXPECT_EQ(made.find("_encoder_create"), std::string::npos) << made;
  engine_->replay_buffer.end_save();
  EXPECT_TRUE(engine_->recorder.active());
  EXPECT_TRUE(engine_->replay_buffer.active());
}

TEST_F(StartedFakeEngine, AReplayBufferThatDoesNotRestartAfterASaveIsLogged) {
  open_log(folder_ / "logs");
  setenv("FAKE_OBS_START_FAILS", "1", 1);
  setenv("FAKE_OBS_FRAMES", "1000", 1);
  now_ += 5s;
  ASSERT_TRUE(engine_->replay_buffer.begin_save());
  engine_->replay_buffer.end_save();
  close_log();
  EXPECT_FALSE(engine_->replay_buffer.active());
  std::ifstream log(folder_ / "logs" / "engine.log");
  std::string text((std::istreambuf_iterator<char>(log)), {});
  // The save's own line, then the failed restart.
  std::string restart =
      "the replay buffer did not restart after the save: The replay buffer did not start\n";
  EXPECT_TRUE(text.starts_with("a save with frames reaching the output ")) << text;
  EXPECT_TRUE(text.ends_with(restart)) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
}

TEST_F(StartedFakeEngine, StatusKeysAndBufferedSeconds) {
  now_ += 20s;
  quenda::json::Value status = engine_->status();
  std::vector<std::string> keys;
  for (const auto& member : status.as_object())
    keys.push_back(member.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"active",
                                            "audioFaults",
                                            "bitrate",
                                            "bufferSeconds",
                                            "bufferedSeconds",
                                            "bytes",
                                            "codec",
                                            "dropped",
                                            "encoder",
                                            "fps",
                                            "game",
                                            "height",
                                            "lagged",
                                            "paused",
                                            "recording",
                                            "recordingPath",
                                            "recordingSeconds",
                                            "replay",
                                            "source",
                                            "tracks",
                                            "width"}));
  EXPECT_EQ(*status.find("bufferedSeconds"), quenda::json::Value(20));
  EXPECT_EQ(*status.find("source"), quenda::json::Value("desktop"));
  EXPECT_EQ(*status.find("tracks"), quenda::json::Value(6));
  EXPECT_EQ(*status.find("recordingPath"), quenda::json::Value(""));
  now_ += 400s;
  EXPECT_EQ(engine_->replay_buffer.buffered_seconds(), 300u);
}

// A sound source that cannot open sends nothing, and libobs says so only in its log: the
// status names each input that has sent no sound for more than 8 s, until sound comes again.
TEST_F(StartedFakeEngine, AnAudioSourceThatSendsNoSoundIsInTheStatus) {
  auto send_sound = reinterpret_cast<bool (*)(size_t)>(dlsym(held_, "fake_obs_send_sound"));
  auto faults = [&] { return quenda::json::to_compact(*engine_->status().find("audioFaults")); };
  const std::string system_fault =
      R"({"system":"System audio is not being captured: no sound comes from the sound server"})";
  Config both = engine_->cfg;
  both.mic = true;
  ASSERT_EQ(engine_->apply_live(both).value(), true);
  // The system audio's callback was connected first, the microphone's second.
  ASSERT_TRUE(send_sound(1));
  EXPECT_EQ(faults(), "{}");
  now_ += 8s;
  EXPECT_EQ(faults(), "{}");
  ASSERT_TRUE(send_sound(1));
  now_ += 1ms;
  EXPECT_EQ(faults(), system_fault);
  now_ += 9s;
  EXPECT_EQ(faults(), R"({"mic":"The microphone is not being captured: no sound comes from the )"
                      R"(sound server","system":"System audio is not being captured: no sound )"
                      R"(comes from the sound server"})");
  ASSERT_TRUE(send_sound(0));
  ASSERT_TRUE(send_sound(1));
  EXPECT_EQ(faults(), "{}");
  // An input switched off is not watched.
  both.system_audio = false;
  ASSERT_EQ(engine_->apply_live(both).value(), true);
  EXPECT_FALSE(send_sound(1));
  now_ += 20s;
  EXPECT_EQ(
      faults(),
      R"({"mic":"The microphone is not being captured: no sound comes from the sound server"})");
}

TEST_F(StartedFakeEngine, LiveConfigurationTakesOnlyLiveKeys) {
  Config next = engine_->cfg;
  next.mic_volume = 150;
  next.fps = 30;
  EXPECT_EQ(engine_->apply_live(next).value(), false);
  EXPECT_EQ(engine_->cfg.mic_volume, 100u);
  next.fps = engine_->cfg.fps;
  EXPECT_EQ(engine_->apply_live(next).value(), true);
  EXPECT_EQ(engine_->cfg.mic_volume, 150u);
  next.replay = false;
  EXPECT_EQ(engine_->apply_live(next).value(), true);
  EXPECT_FALSE(engine_->replay_buffer.active());
  auto save = engine_->replay_buffer.begin_save();
  ASSERT_FALSE(save);
  EXPECT_EQ(save.error().text(), "Instant Replay is off");
  next.replay = true;
  next.capture_source = "game";
  engine_->cfg.capture_source = "game";
  EXPECT_EQ(engine_->apply_live(next).value(), true);
  EXPECT_FALSE(engine_->replay_buffer.active());
  EXPECT_EQ(engine_->follower.source_label(), "waiting");
}

TEST_F(StartedFakeEngine, RecordingNamesNeverCollideAndStopWithoutOneIsEmpty) {
  auto first = engine_->recorder.start();
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(engine_->recorder.start().value(), *first);
  std::ofstream(*first) << "written";
  StoppedRecording stopped = engine_->recorder.stop();
  EXPECT_EQ(stopped.path, *first);
  auto second = engine_->recorder.start();
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *first);
  EXPECT_FALSE(fs::exists(*second));
  EXPECT_EQ(fs::path(*second).parent_path(), engine_->cfg.output_dir);
  engine_->recorder.stop();
  StoppedRecording nothing = engine_->recorder.stop();
  EXPECT_EQ(nothing.path, "");
  EXPECT_EQ(nothing.game, "");
  EXPECT_EQ(*engine_->status().find("recordingPath"), quenda::json::Value(*second));
}

// libobs's release of a stopped output waits for its muxer, tens of seconds on a loaded
// machine: stopping a recording leaves that to the releasing thread.
TEST_F(StartedFakeEngine, AStoppedRecordingIsReleasedOffTheMainThread) {
  fs::path gate = folder_ / "gate";
  std::ofstream(gate) << "";
  setenv("FAKE_OBS_RELEASE_GATE", gate.string().c_str(), 1);
  ASSERT_TRUE(engine_->recorder.start());
  calls_before_ += calls();
  engine_->recorder.stop();
  EXPECT_FALSE(engine_->recorder.active());
  EXPECT_EQ(calls().find("obs_output_release"), std::string::npos);
  fs::remove(gate);
  EXPECT_TRUE(quenda::testing::eventually(
      [&] { return calls().find("obs_output_release") != std::string::npos; }, 5s));
}

// A release that never ends (a muxer stuck on a loaded machine) must not hold the program's
// exit: the shutdown gives up on it after its bound and leaves libobs as it is.
TEST_F(StartedFakeEngine, AShutdownGivesUpOnAReleaseThatDoesNotEnd) {
  fs::path gate = folder_ / "gate";
  std::ofstream(gate) << "";
  setenv("FAKE_OBS_RELEASE_GATE", gate.string().c_str(), 1);
  ASSERT_TRUE(engine_->recorder.start());
  engine_->release_bound = 100ms;
  calls_before_ += calls();
  EXPECT_FALSE(engine_->shutdown());
  EXPECT_FALSE(engine_->shutdown());
  EXPECT_EQ(calls().find("obs_encoder_release"), std::string::npos);
  EXPECT_EQ(calls().find("obs_shutdown"), std::string::npos);
  // Once the release ends, dropping the engine joins the thread and releases the rest.
  fs::remove(gate);
  engine_.reset();
  EXPECT_NE(calls().find("obs_output_release"), std::string::npos);
  EXPECT_NE(calls().find("obs_shutdown"), std::string::npos);
}

// The release calls in the order made, a run of one call counted once.
std::vector<std::string> release_order(const std::string& calls) {
  static const std::set<std::string> kReleases = {
      "signal_handler_disconnect", "obs_output_release", "obs_set_output_source",
      "obs_encoder_release",       "obs_source_remove",  "obs_source_dec_showing",
      "obs_source_release",        "obs_scene_release",  "obs_shutdown"};
  std::vector<std::string> order;
  std::istringstream lines(calls);
  for (std::string name; std::getline(lines, name);) {
    if (kReleases.contains(name) && (order.empty() || order.back() != name)) order.push_back(name);
  }
  return order;
}

TEST_F(StartedFakeEngine, ReleasesInLibobsOrderOnShutdownOrWhenDropped) {
  const std::vector<std::string> expected = {
      // The picture channel cleared, the encoders, then each input off its channel and removed.
      "obs_set_output_source", "obs_encoder_release", "obs_set_output_source", "obs_source_remove",
      "obs_source_release", "obs_source_remove", "obs_source_release",
      // The game capture stops showing and goes with its scene; libobs shuts down last.
      "obs_source_dec_showing", "obs_source_release", "obs_scene_release", "obs_shutdown"};
  for (bool dropped : {false, true}) {
    ASSERT_TRUE(engine_->recorder.start());
    calls_before_ += calls();
    if (dropped) {
      engine_.reset();
    } else {
      engine_->shutdown();
      EXPECT_FALSE(engine_->replay_buffer.exists());
      EXPECT_FALSE(engine_->capture.built());
      EXPECT_FALSE(engine_->recorder.active());
    }
    // The recording, the replay buffer and the one ready for the next save first, released on
    // the releasing thread once their signals are disconnected, all gone before the pipeline's
    // encoders; the ready one's own encoders go right after it.
    std::string made = calls();
    std::string outputs = made.substr(0, made.find("obs_set_output_source"));
    auto count = [&](const std::string& name) {
      size_t found = 0;
      for (size_t at = outputs.find(name); at != std::string::npos; at = outputs.find(name, at + 1))
        ++found;
      return found;
    };
    EXPECT_EQ(count("signal_handler_disconnect"), 5u);
    EXPECT_EQ(count("obs_output_release"), 3u);
    EXPECT_EQ(count("obs_encoder_release"), 7u);
    EXPECT_LT(outputs.find("signal_handler_disconnect"), outputs.find("obs_output_release"));
    std::vector<std::string> order = release_order(made.substr(outputs.size()));
    EXPECT_EQ(order, expected) << (dropped ? "dropped" : "shut down");
    if (!dropped) {
      // Nothing is released twice when the engine is dropped after its shutdown.
      calls_before_ += calls();
      engine_.reset();
      EXPECT_EQ(calls(), "");
      start_engine();
    }
  }
}

}  // namespace
