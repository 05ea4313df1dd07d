// The Audio page's commands through the bridge: Voice Studio over the scripted stand-in worker,
// the mixer over a fake sound control (and a PulseAudio of its own for the Windows volume), clip
// by voice over fake sound, and failing saves.
#include "app/audio_ui/audio_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "app/adapters/audio_ports.hpp"
#include "app/mixer/mixer.hpp"
#include "app/shell/settings_commit.hpp"
#include "app/shell/state/state_commands.hpp"
#include "app/voice/tests/voice_fixture.hpp"
#include "app/voicecmd/tests/host_fixture.hpp"
#include "common/json/parse.hpp"
#include "platform/fake/audio_control.hpp"
#include "platform/fake/process.hpp"
#include "platform/testing/speakers_suite.hpp"

namespace quenda::app {
namespace {

using json::Object;
using json::Value;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

json::Value parsed(const std::string& text) {
  auto value = json::parse(text);
  // Text that doesn't parse comes back as a string value, so a later comparison fails with the
  // text in its message instead of dereferencing an error.
  return value ? *value : json::Value("unparsable: " + text);
}

// Reads the whole file in binary mode. A file that can't be opened gives an empty string, which
// fails a comparison with expected contents.
std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Joins the Voice Studio fixture, the mixer and clip by voice behind one shell, so a test calls
// commands by name as the page does. Members are built in declaration order: the ports refer to
// the hosts above them, and clip_host reads clip_voice and ffmpeg, so those must stay declared
// before it.
class AudioCommandsTest : public ::testing::Test {
 protected:
  AudioCommandsTest() {
    register_state_commands(fixture.app);
    register_audio_commands(fixture.app, {&studio, &mixer_page}, clip_host, launcher);
    // Each test starts without the sounds folder; those that need files in it create it
    // themselves.
    fs::remove_all(clip_voice.sounds());
  }
  // The destructor's body runs before the members are destroyed, so work still queued on the
  // runtime ends while the hosts and fakes it may use are alive.
  ~AudioCommandsTest() override { fixture.runtime.wait_until_idle(); }

  platform::fake::Reply call(const std::string& name, const std::string& args = "{}") {
    return fixture.shell.invoke_and_wait("main", name, args);
  }
  // A call that must succeed; its value.
  json::Value value_of(const std::string& name, const std::string& args = "{}") {
    auto reply = call(name, args);
    EXPECT_TRUE(reply.ok) << name << ": " << reply.json;
    return parsed(reply.json);
  }
  // An error that is a JSON string is returned unquoted, for exact comparison; another shape is
  // returned as its raw JSON, so that a failed match shows it.
  std::string error_of(const std::string& name, const std::string& args = "{}") {
    auto reply = call(name, args);
    EXPECT_FALSE(reply.ok) << name;
    auto text = parsed(reply.json);
    return text.is_string() ? text.as_string() : reply.json;
  }
  // Counts since the fixture was made, so a test that cares about new events takes the count
  // beforehand or expects a total.
  std::size_t sent(const std::string& event) { return fixture.events_named(event).size(); }
  // The settings in memory. What reached the file is read through fixture.store.load_settings(),
  // and the two can differ, as with monitoring.
  records::Settings stored() { return fixture.app.state().settings(); }
  // The worker runs with this configuration, as after a start.
  void worker_runs(voice_types::Config config = {}) {
    // The host's fields are set directly under its mutex, since commands read them from other
    // threads.
    std::lock_guard lock(fixture.studio.host.mutex);
    fixture.studio.host.enabled = true;
    fixture.studio.host.state = "active";
    fixture.studio.host.active_config = config;
  }
  // Makes the next `times` writes fail with "Disk full"; writes after those go through again.
  void fail_saves(int times = 1) {
    fixture.files.fail(platform::fake::FileOperation::write, Error("Disk full"), times);
  }

  testing::VoiceFixture fixture;
  platform::fake::FakeAudioControl control;
  mixer::MixerStreams streams{[] { return nullptr; }, [](platform::AudioClock) {}};
  mixer::MixerHost mixer{fixture.app, control, streams};
  ProgramStudio studio{fixture.studio};
  ProgramMixer mixer_page{fixture.app, mixer};
  voicecmd::testing::HostFixture clip_voice{"audio-ui-sounds"};
  // The FFmpeg of clip by voice, and the desktop's programs.
  platform::fake::FakeProcessLauncher ffmpeg;
  platform::fake::FakeProcessLauncher launcher;
  // The services are adjusted before the state is made from them: with ffmpeg as their launcher,
  // conversions can be counted apart from the desktop programs started through `launcher`.
  std::shared_ptr<voicecmd::ClipVoiceHost> clip_host = [this] {
    voicecmd::ClipVoiceApp services = clip_voice.app();
    services.launcher = &ffmpeg;
    return voicecmd::new_clip_voice_state(services);
  }();
};

TEST_F(AudioCommandsTest, ConfiguringWhileOffSavesClampedValuesWithoutMonitoringOrAWorker) {
  fixture.script(Object{{"log", Value(fixture.log_path().string())}});
  auto reply = value_of(
      "voice_configure",
      R"({"next":{"ratio":20,"outputDb":30,"inputChannel":99,"monitor":true,"preset":"warm"}})");
  // Values beyond a limit are moved to it and not refused: ratio 20 becomes 8, output 30 dB
  // becomes 12, and channel 99 becomes 63. Monitoring was asked for but is dropped, as no worker
  // runs.
  EXPECT_EQ(*reply.find("ratio"), Value(8.0));
  EXPECT_EQ(*reply.find("outputDb"), Value(12.0));
  EXPECT_EQ(*reply.find("inputChannel"), Value(std::int64_t{63}));
  EXPECT_EQ(*reply.find("monitor"), Value(false));
  // The reply is the complete configuration, not just the five fields that were sent.
  EXPECT_EQ(reply.as_object().size(), 31u);
  EXPECT_TRUE(fixture.requests().empty()) << "no worker was asked";
  EXPECT_EQ(fixture.store.load_settings().voice.ratio, 8.0);
  EXPECT_GE(sent("app://settings"), 1u);
  EXPECT_EQ(sent("voice://state"), 1u);
}

TEST_F(AudioCommandsTest, ARefusedConfigurationPutsThePreviousOneBack) {
  fixture.script(
      Object{{"ops", Object{{"configure", Object{{"error", Value("The cable is gone")}}}}}});
  voice_types::Config running;
  running.monitor = true;
  worker_runs(running);
  // The stored configuration differs from the running one, where monitoring is on. The restore
  // must bring back the stored values together with the worker's monitoring.
  const voice_types::Config previous = stored().voice;
  EXPECT_EQ(error_of("voice_configure", R"({"next":{"ratio":4}})"), "The cable is gone");
  voice_types::Config expected = previous;
  expected.monitor = true;
  EXPECT_EQ(stored().voice, expected);
  // The file holds the previous configuration (a load always starts with monitoring off).
  expected.monitor = false;
  EXPECT_EQ(fixture.store.load_settings().voice, expected);
  // The attempt and its restore together give one settings event and one state event.
  EXPECT_EQ(sent("app://settings"), 1u);
  EXPECT_EQ(sent("voice://state"), 1u);
}

TEST_F(AudioCommandsTest, ASlowWorkerHoldsTheOtherChangesUntilItsReply) {
  // The stand-in never answers "configure": the request ends at the reply limit.
  fixture.script(Object{{"log", Value(fixture.log_path().string())},
                        {"ops", Object{{"configure", Object{{"ignore", Value(true)}}}}}});
  // Long enough for both later calls to queue behind it on a loaded machine.
  fixture.studio.reply_limit = quenda::testing::scaled(std::chrono::seconds(8));
  worker_runs();
  std::vector<std::string> finished;
  std::mutex finished_mutex;
  // Runs a command on a thread of its own, since call() blocks until the reply, and notes its name
  // once it has ended. The name and arguments are captured by copy because the parameters are gone
  // when `start` returns.
  auto start = [&](std::string name, std::string args) {
    return std::async(std::launch::async, [&, name, args] {
      auto reply = call(name, args);
      std::lock_guard lock(finished_mutex);
      finished.push_back(name);
      return reply;
    });
  };
  // The later calls are started only after the worker has logged this request. By then the command
  // holds the lock, so they have to queue behind it.
  auto configure = start("voice_configure", R"({"next":{"ratio":3}})");
  ASSERT_TRUE(fixture.eventually([&] { return fixture.requests().size() >= 1; }))
      << "the worker got the configuration";
  json::Value audio = record::to_value(stored().audio);
  audio.as_object().set("pcVolume", Value(std::uint64_t{150}));
  auto mixer_change = start("set_audio", "{\"next\":" + json::to_compact(audio) + "}");
  // Waiting its turn: asked for before the settings change below.
  ASSERT_TRUE(fixture.eventually([&] { return fixture.app.state().audio_lock.waiting() >= 1; }))
      << "set_audio waits for the lock";
  // This copy of all settings is taken while set_audio still waits, so its audio part holds the
  // old volume. The 150 expected at the end shows that set_settings doesn't write that stale audio
  // over the newer change.
  json::Value next = record::to_value(stored());
  next.as_object().set("showToasts", Value(false));
  auto settings_change = start("set_settings", "{\"next\":" + json::to_compact(next) + "}");
  ASSERT_TRUE(fixture.eventually([&] { return fixture.app.state().audio_lock.waiting() >= 2; }))
      << "set_settings waits behind it";
  auto configured = configure.get();
  EXPECT_FALSE(configured.ok);
  EXPECT_THAT(configured.json, HasSubstr("Microphone worker timed out"));
  EXPECT_TRUE(mixer_change.get().ok);
  EXPECT_TRUE(settings_change.get().ok);
  // Both wait for the lock in turn, but what each does after it may end in either order.
  ASSERT_EQ(finished.size(), 3u);
  // All three futures have been waited for, so the list is read without its mutex.
  EXPECT_EQ(finished.front(), "voice_configure");
  EXPECT_EQ(stored().audio.pc_volume, 150u);
  EXPECT_FALSE(stored().show_toasts);
}

TEST_F(AudioCommandsTest, ARestoreThatCannotBeSavedIsToldAfterTheWorkersSentence) {
  fixture.script(Object{{"log", Value(fixture.log_path().string())},
                        {"ops", Object{{"configure", Object{{"ignore", Value(true)}}}}}});
  fixture.studio.reply_limit = std::chrono::seconds(2);
  worker_runs();
  auto configure = std::async(std::launch::async,
                              [&] { return call("voice_configure", R"({"next":{"ratio":3}})"); });
  // The new configuration is saved; once it reached the worker, saving fails.
  ASSERT_TRUE(fixture.eventually([&] { return fixture.requests().size() >= 1; }));
  // The moment matters. Earlier, the first save would fail and the worker would not be asked;
  // later than the two-second reply limit, the restore could already have been saved.
  fail_saves(10);
  auto reply = configure.get();
  EXPECT_FALSE(reply.ok);
  EXPECT_THAT(reply.json, HasSubstr("Microphone worker timed out. Restoring saved settings also "
                                    "failed: "));
  EXPECT_THAT(reply.json, HasSubstr("Disk full"));
  EXPECT_GE(sent("voice://state"), 1u);
  // The settings in memory go back to ratio 2 even though writing them failed.
  EXPECT_EQ(stored().voice.ratio, 2.0) << "the previous configuration is back";
}

TEST_F(AudioCommandsTest, SetAudioKeepsTheRestoreDeviceMarksItMigratedAndKeepsThreeDevices) {
  // Gives the stored settings a restore device of their own, so that the request below, which
  // names "other", can be seen not to replace it.
  commit_settings(fixture.app,
                  [](records::Settings& settings) { settings.audio.restore_device = "kept"; });
  json::Value next = record::to_value(stored().audio);
  auto& object = next.as_object();
  object.set("restoreDevice", Value("other"));
  object.set("migrated", Value(false));
  // Four devices at volume 300 go in; the first three come out, in order, with the volume capped
  // at 200.
  json::Array devices;
  for (const char* id : {"a", "b", "c", "d"})
    devices.push_back(Object{{"id", Value(id)}, {"volume", Value(std::uint64_t{300})}});
  object.set("devices", Value(std::move(devices)));
  auto reply = value_of("set_audio", "{\"next\":" + json::to_compact(next) + "}");
  ASSERT_TRUE(reply.is_object());
  EXPECT_NE(reply.find("mixer"), nullptr);
  EXPECT_NE(reply.find("clipVoice"), nullptr);
  records::MixerConfig saved = fixture.store.load_settings().audio;
  EXPECT_EQ(saved.restore_device, "kept");
  EXPECT_TRUE(saved.migrated);
  ASSERT_EQ(saved.devices.size(), 3u);
  EXPECT_EQ(saved.devices[2].id, "c");
  EXPECT_EQ(saved.devices[0].volume, 200u);
}

TEST_F(AudioCommandsTest, AFailedSaveChangesAndAnnouncesNothing) {
  const records::Settings before = stored();
  const std::size_t announced = sent("app://settings");
  json::Value next = record::to_value(before.audio);
  next.as_object().set("pcVolume", Value(std::uint64_t{20}));
  // One failure is armed for each command, so each must fail on its own first write.
  fail_saves();
  EXPECT_THAT(error_of("set_audio", "{\"next\":" + json::to_compact(next) + "}"),
              HasSubstr("Could not save audio settings: "));
  fail_saves();
  EXPECT_THAT(error_of("set_mic_indicator", R"({"enabled":false})"),
              HasSubstr("Could not save microphone indicator: "));
  // Both refused commands leave the settings in memory as they were and send no event. The last
  // call repeats the same change without a failure armed and is saved.
  EXPECT_EQ(stored(), before);
  EXPECT_EQ(sent("app://settings"), announced);
  EXPECT_TRUE(value_of("set_mic_indicator", R"({"enabled":false})").is_null());
  EXPECT_FALSE(fixture.store.load_settings().show_mic_indicator);
}

TEST_F(AudioCommandsTest, TheWindowsVolumeNeedsAnOutput) {
  EXPECT_EQ(error_of("set_windows_volume", R"({"volume":40,"muted":false})"), "No output device");
  // A negative volume is refused for the value itself: the message names the field, which "No
  // output device" would not.
  EXPECT_THAT(error_of("set_windows_volume", R"({"volume":-1,"muted":false})"),
              HasSubstr("volume"));
}

TEST_F(AudioCommandsTest, ReplySoundsAreListedByNameWhateverTheCase) {
  // The folder doesn't exist yet; that gives an empty list, not an error.
  auto empty = value_of("reply_sounds");
  EXPECT_EQ(*empty.find("folder"), Value(clip_voice.sounds().string()));
  EXPECT_EQ(*empty.find("sounds"), Value(json::Array{}));
  fs::create_directories(clip_voice.sounds());
  // Two names must be left out: notes.txt has another extension, and .wav is a name with no
  // extension at all. Sorting by bytes would put Intro.MP3 first, as capitals come before small
  // letters.
  for (const char* name : {"Intro.MP3", "b.wav", "a.Ogg", "notes.txt", ".wav"})
    std::ofstream(clip_voice.sounds() / name) << name;
  EXPECT_EQ(*value_of("reply_sounds").find("sounds"),
            Value(json::Array{Value("a.Ogg"), Value("b.wav"), Value("Intro.MP3")}));
}

TEST_F(AudioCommandsTest, AddingStopsAtTheFirstFailureAndLeavesTheFoldersOwnFilesAlone) {
  const fs::path source = clip_voice.folder.path() / "picked";
  fs::create_directories(source);
  std::ofstream(source / "ok.wav") << "ok";
  std::ofstream(source / "late.wav") << "late";
  std::string args = "{\"paths\":[\"" + (source / "ok.wav").string() + "\",\"/nope.wav\",\"" +
                     (source / "late.wav").string() + "\"]}";
  EXPECT_EQ(error_of("add_reply_sounds", args),
            "Couldn't add /nope.wav: No such file or directory");
  // The file copied before the failure stays, and the one after it is not reached.
  EXPECT_EQ(file_bytes(clip_voice.sounds() / "ok.wav"), "ok");
  EXPECT_FALSE(fs::exists(clip_voice.sounds() / "late.wav"));

  // The folder's own file is offered back to it, where a plain copy onto itself could empty it.
  // The other two paths end in "." and "..", so they have no file name to copy under.
  const fs::path own = clip_voice.sounds() / "ok.wav";
  auto reply = value_of("add_reply_sounds", "{\"paths\":[\"" + own.string() + "\",\"" +
                                                clip_voice.sounds().string() + "/.\",\"..\"]}");
  EXPECT_EQ(file_bytes(own), "ok");
  EXPECT_EQ(*reply.find("sounds"), Value(json::Array{Value("ok.wav")}));
  EXPECT_TRUE(fs::is_directory(clip_voice.sounds()));
}

TEST_F(AudioCommandsTest, OnlyAListedSoundIsPreviewedAndNobodyHearsATest) {
  fs::create_directories(clip_voice.sounds());
  // This file exists, so "../x.wav" would lead to a real sound if the name were simply joined to
  // the folder. It is ignored because it isn't listed.
  std::ofstream(clip_voice.folder.path() / "x.wav") << "outside";
  std::ofstream(clip_voice.sounds() / "b.mp3") << "listed";
  for (const char* name : {"../x.wav", "/etc/passwd", ".", "..", "missing.mp3"}) {
    std::string args = "{\"name\":" + json::to_compact(Value(name)) + "}";
    EXPECT_TRUE(value_of("preview_reply_sound", args).is_null()) << name;
  }
  {
    std::lock_guard lock(clip_host->config_mutex);
    clip_host->config.who = "nobody";
    clip_host->config.voice = "sounds";
  }
  EXPECT_TRUE(value_of("clip_voice_test").is_null());
  EXPECT_TRUE(ffmpeg.starts().empty()) << "no FFmpeg child";
  {
    std::lock_guard lock(clip_voice.audio->mutex);
    EXPECT_TRUE(clip_voice.audio->played.empty());
  }
  // A listed name does reach the conversion (which fails here).
  ffmpeg.on_start([](const std::shared_ptr<platform::fake::FakeChild>& child) {
    child->exit(platform::ExitStatus{1, std::nullopt});
  });
  // A failed conversion still replies null; only the started child shows that the name was
  // accepted.
  EXPECT_TRUE(value_of("preview_reply_sound", R"({"name":"b.mp3"})").is_null());
  EXPECT_EQ(ffmpeg.starts().size(), 1u);
}

// FFmpeg converting a reply sound holds neither the calling thread (the UI's main loop) nor the
// other commands; the reply comes once the conversion has ended.
TEST_F(AudioCommandsTest, SoundsAreConvertedWhileTheCallingThreadGoesOn) {
  fs::create_directories(clip_voice.sounds());
  std::ofstream(clip_voice.sounds() / "b.mp3") << "listed";
  {
    std::lock_guard lock(clip_host->config_mutex);
    clip_host->config.who = "me";
    clip_host->config.voice = "sounds";
  }
  std::mutex started_mutex;
  std::condition_variable started_changed;
  std::vector<std::shared_ptr<platform::fake::FakeChild>> started;
  // The child is kept and not ended here, so the conversion lasts until the test ends it.
  ffmpeg.on_start([&](const std::shared_ptr<platform::fake::FakeChild>& child) {
    std::lock_guard lock(started_mutex);
    started.push_back(child);
    started_changed.notify_all();
  });
  for (const auto& [command, args] : {std::pair{"preview_reply_sound", R"({"name":"b.mp3"})"},
                                      std::pair{"clip_voice_test", "{}"}}) {
    SCOPED_TRACE(command);
    // Shared with the callback, which may still run after a failed assertion has left this round.
    auto replied = std::make_shared<std::promise<platform::fake::Reply>>();
    auto reply = replied->get_future();
    // Invoked from another thread, so that a call that blocks on FFmpeg shows up as a timed-out
    // wait below.
    auto invoked = std::async(std::launch::async, [&, command, args] {
      fixture.shell.invoke("main", command, args,
                           [replied](platform::fake::Reply given) { replied->set_value(given); });
    });
    std::shared_ptr<platform::fake::FakeChild> converting;
    {
      std::unique_lock lock(started_mutex);
      ASSERT_TRUE(started_changed.wait_for(lock, std::chrono::seconds(30), [&] {
        // In the second round the list still holds the first round's child, which has ended; the
        // wait goes on until a new one is running.
        return !started.empty() && !started.back()->ended();
      })) << "FFmpeg was not started";
      converting = started.back();
    }
    EXPECT_EQ(invoked.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the call waited for FFmpeg";
    // The call has returned but its reply must still be open, as the child is running. Another
    // command is answered meanwhile.
    EXPECT_EQ(reply.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    EXPECT_TRUE(call("reply_sounds").ok);
    converting->exit(platform::ExitStatus{1, std::nullopt});
    ASSERT_EQ(reply.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto given = reply.get();
    EXPECT_TRUE(given.ok);
    EXPECT_EQ(given.json, "null");
  }
}

// The Windows volume on a real sound server: the default sink's volume and mute as pactl reads
// them.
class WindowsVolumeTest : public quenda::testing::SpeakersSuite {};

TEST_F(WindowsVolumeTest, SetsTheDefaultSinkCappedAtFullAndItsMute) {
  testing::ShellFixture fixture;
  // Unlike the fixture above, this one installs the state itself, before the commands that use it
  // are registered.
  fixture.app.install_state(
      std::make_unique<AppState>(fixture.store.load_settings(), json::Value()));
  mixer::MixerStreams streams{[] { return nullptr; }, [](platform::AudioClock) {}};
  mixer::MixerHost host{fixture.app, platform::audio_control(), streams};
  ProgramMixer mixer{fixture.app, host};
  // Only the mixer is lent: the Voice Studio port stays null and there is no clip by voice.
  register_audio_commands(fixture.app, {.mixer = &mixer}, nullptr,
                          platform::real_process_launcher());
  auto set = [&](const char* args) {
    return fixture.shell.invoke_and_wait("main", "set_windows_volume", args);
  };
  ASSERT_TRUE(set(R"({"volume":40,"muted":false})").ok);
  // The leading space keeps a volume such as 140% from matching.
  EXPECT_THAT(server_->output_of("pactl get-sink-volume @DEFAULT_SINK@"), HasSubstr(" 40%"));
  // A volume above 100 is accepted and set as 100%, with the mute applied by the same call.
  ASSERT_TRUE(set(R"({"volume":250,"muted":true})").ok);
  EXPECT_THAT(server_->output_of("pactl get-sink-volume @DEFAULT_SINK@"), HasSubstr(" 100%"));
  EXPECT_THAT(server_->output_of("pactl get-sink-mute @DEFAULT_SINK@"), HasSubstr("yes"));
}

}  // namespace
}  // namespace quenda::app
