// The per-application slots against scripted processes, sessions and a clock the test moves.
#include "engine/app_audio/app_audio.hpp"

#include <gtest/gtest.h>

#include <array>
#include <map>

#include "platform/fake/audio_devices.hpp"
#include "platform/fake/foreground_window.hpp"
#include "platform/fake/graphics_adapters.hpp"
#include "platform/fake/monitors.hpp"
#include "platform/fake/running_processes.hpp"

namespace quenda::engine {
namespace {

using namespace std::chrono_literals;
using Names = std::vector<std::string>;

// Sources as numbered handles, with every call the slots made.
class RecordingSources final : public AppSources {
 public:
  bool fail_create = false;
  std::vector<std::string> calls;
  std::map<uintptr_t, std::string> live;  // source -> exe
  std::map<uintptr_t, uint32_t> mixers;

  obs::Source* create(uint32_t number, std::string_view exe) override {
    // Logged before the failure check, so that a failed attempt shows in `calls` too.
    calls.push_back("create " + std::to_string(number) + " " + std::string(exe));
    if (fail_create) return nullptr;
    // Counted up before use, so the first handle is 1 and none is null; handles are not reused
    // after a removal.
    uintptr_t handle = ++made_;
    live[handle] = exe;
    return reinterpret_cast<obs::Source*>(handle);
  }
  void attach(obs::Source* source, uint32_t channel, float volume) override {
    calls.push_back("attach " + live[id(source)] + " " + std::to_string(channel) + " " +
                    std::to_string(volume).substr(0, 4));
  }
  void remove(obs::Source* source, uint32_t channel) override {
    // The name is looked up in `live`, so the call is logged before the entry is erased.
    calls.push_back("remove " + live[id(source)] + " " + std::to_string(channel));
    live.erase(id(source));
  }
  void set_volume(obs::Source* source, float volume) override {
    calls.push_back("volume " + live[id(source)] + " " + std::to_string(volume).substr(0, 4));
  }
  void set_mixers(obs::Source* source, uint32_t mask) override { mixers[id(source)] = mask; }

  // Throws for a source that was never given a mask, so a missing routing step cannot pass as mask
  // 0.
  uint32_t mixers_of(const AppSlot& slot) { return mixers.at(id(slot.source)); }

 private:
  static uintptr_t id(obs::Source* source) { return reinterpret_cast<uintptr_t>(source); }
  uintptr_t made_ = 0;
};

class AppAudioTest : public ::testing::Test {
 protected:
  AppAudioTest() {
    config.system_audio = true;
    config.audio_tracks = "separate";
    config.system_device = "speakers";
    config.buffer_seconds = 30;
  }

  // Made on first use, so a test can reset `apps_` and get fresh slots under a changed set-up. The
  // queries and the clock read the fixture's members at each call, so changing those members is
  // enough to script the next update.
  AppAudio& apps() {
    if (!apps_) {
      AppAudioQueries queries{
          .processes = [this] { return running; },
          .audible = [this] { return audible; },
          .session_programs =
              [this](std::string_view device) {
                return device == "speakers" ? on_speakers : Names{};
              },
      };
      apps_.emplace(
          queries, [this] { return now; }, sources);
    }
    return *apps_;
  }

  // Makes the slots (which updates them once) and moves past the update period.
  void start() {
    apps().apply(config, 1.0f);
    // The update inside `apply` counts for the once-a-second limit; without this step a following
    // `update` could be skipped.
    now += 1s;
  }
  void update_after(std::chrono::milliseconds wait) {
    now += wait;
    apps().update(config);
  }
  Names held() {
    Names names;
    for (const AppSlot& slot : apps().slots())
      names.push_back(slot.exe);
    return names;
  }

  Config config;
  RecordingSources sources;
  // "init" keeps the list from being empty when the programs have ended, since an empty list
  // counts as unreadable and frees nothing.
  std::set<std::string> running = {"init", "a.exe", "b.exe", "c.exe", "d.exe", "e.exe"};
  Names audible;
  Names on_speakers;
  AppClock::time_point now = AppClock::time_point() + 10000s;
  std::optional<AppAudio> apps_;
};

TEST_F(AppAudioTest, SlotsComeAndGoWithSystemAudio) {
  audible = {"a.exe"};
  start();
  ASSERT_EQ(apps().slots().size(), 3u);
  EXPECT_EQ(held(), (Names{"a.exe", "", ""}));
  EXPECT_EQ(apps().slots()[2].track, 5u);
  EXPECT_EQ(apps().slots()[2].channel, 5u);
  // Slot 1 uses channel 3. The volume is given twice: once on attaching and once by `apply`, which
  // sets it on every source after the slots are made.
  EXPECT_EQ(sources.calls, (Names{"create 1 a.exe", "attach a.exe 3 1.00", "volume a.exe 1.00"}));

  apps().apply(config, 0.5f);
  EXPECT_EQ(sources.calls.back(), "volume a.exe 0.50");

  config.system_audio = false;
  apps().apply(config, 0.5f);
  EXPECT_TRUE(apps().slots().empty());
  EXPECT_EQ(sources.calls.back(), "remove a.exe 3");
  EXPECT_TRUE(apps().recent_apps(60).empty());
  // a.exe is still audible here, but an update must not make slots again while system audio is
  // off.
  update_after(5s);
  EXPECT_TRUE(sources.live.empty());
}

TEST_F(AppAudioTest, AFourthProgramWaitsForASlotSilentMoreThanThirtySeconds) {
  audible = {"a.exe", "b.exe", "c.exe"};
  start();
  EXPECT_EQ(held(), (Names{"a.exe", "b.exe", "c.exe"}));
  audible = {"a.exe", "c.exe", "d.exe"};  // b falls silent
  // The programs were last heard together at the start, so with the second added by `start` b has
  // now been silent for 2 s, and for 30 s after the next step.
  update_after(1s);
  EXPECT_EQ(held(), (Names{"a.exe", "b.exe", "c.exe"}));
  update_after(28s);  // b silent exactly 30 s
  EXPECT_EQ(held(), (Names{"a.exe", "b.exe", "c.exe"}));
  update_after(1ms);
  EXPECT_EQ(held(), (Names{"a.exe", "b.exe", "c.exe"})) << "less than a second since the last";
  // Completes a full second since the last check, so the update runs: b has been silent for 31 s
  // and gives its slot to d.
  update_after(999ms);
  EXPECT_EQ(held(), (Names{"a.exe", "d.exe", "c.exe"}));
  EXPECT_EQ(sources.live.size(), 3u);
  // The last three calls are the removal of b, then the creation and attachment of d: the channel
  // is cleared before the new source takes it. No separate volume call follows, as that comes from
  // `apply`.
  EXPECT_EQ(sources.calls[sources.calls.size() - 3], "remove b.exe 4");
}

TEST_F(AppAudioTest, FreeSlotWithTheOldestSightingIsTakenFirst) {
  audible = {"a.exe", "b.exe", "c.exe"};
  start();
  running.erase("b.exe");
  running.erase("c.exe");
  audible = {"a.exe"};
  update_after(1s);
  EXPECT_EQ(held(), (Names{"a.exe", "", ""}));
  // Slots 2 and 3 were last seen at the same time: the lower one first.
  audible = {"a.exe", "d.exe"};
  update_after(1s);
  EXPECT_EQ(held(), (Names{"a.exe", "d.exe", ""}));

  // With every slot free, the one whose program was heard longest ago.
  running = {"init"};
  audible = {};
  // Slots 1 and 2 were last heard one update ago, slot 3 not since the start. Freeing a slot keeps
  // its last sighting, which is why e goes to slot 3.
  update_after(1s);
  EXPECT_EQ(held(), (Names{"", "", ""}));
  running = {"init", "e.exe"};
  audible = {"e.exe"};
  update_after(1s);
  EXPECT_EQ(held(), (Names{"", "", "e.exe"}));
}

// A process list that cannot be read is empty; it must not free every slot.
TEST_F(AppAudioTest, EmptyProcessSnapshotKeepsTheSlots) {
  audible = {"a.exe", "b.exe"};
  start();
  running.clear();
  update_after(1s);
  EXPECT_EQ(held(), (Names{"a.exe", "b.exe", ""}));
  EXPECT_EQ(sources.live.size(), 2u);
  // A list that is not empty is believed: a.exe is missing from it, so its slot is freed, while
  // b.exe keeps its own.
  running = {"init", "b.exe"};
  audible = {"b.exe"};
  update_after(1s);
  EXPECT_EQ(held(), (Names{"", "b.exe", ""}));
}

TEST_F(AppAudioTest, TrackMasks) {
  struct Case {
    const char* tracks;
    bool on_system_device;
    std::array<uint32_t, 3> masks;
  };
  // With "separate" the slots have bits 3, 4 and 5 (8, 16, 32); with "mixed" they have none. A
  // program that is not on the system device gets bit 0 as well, hence 9 = 8 + 1 for the first
  // slot.
  for (const Case& c : {Case{"separate", true, {8, 16, 32}}, Case{"separate", false, {9, 17, 33}},
                        Case{"mixed", true, {0, 0, 0}}, Case{"mixed", false, {1, 1, 1}}}) {
    // Fresh slots get new handles, so a mask left in `mixers` by an earlier case cannot satisfy
    // the check.
    apps_.reset();
    config.audio_tracks = c.tracks;
    audible = {"a.exe", "b.exe", "c.exe"};
    on_speakers = c.on_system_device ? audible : Names{};
    start();
    const auto& slots = apps().slots();
    for (size_t index = 0; index < 3; ++index)
      EXPECT_EQ(sources.mixers_of(slots[index]), c.masks[index]) << c.tracks << " " << index;
  }
  // The program moves to the captured device: its mask follows.
  config.audio_tracks = "separate";
  apps_.reset();
  audible = {"a.exe"};
  on_speakers = {};
  start();
  EXPECT_EQ(sources.mixers_of(apps().slots()[0]), 9u);
  on_speakers = {"a.exe"};
  update_after(1s);
  EXPECT_EQ(sources.mixers_of(apps().slots()[0]), 8u);
}

TEST_F(AppAudioTest, ExitedProgramIsListedWithinItsSpan) {
  audible = {"a.exe"};
  start();
  running.erase("a.exe");
  audible = {};
  update_after(10s);
  EXPECT_EQ(held(), (Names{"", "", ""}));
  // Freeing the slot does not end the entry: a.exe began 11 s ago, but with no successor it still
  // counts as the slot's program during the last 5 s.
  EXPECT_EQ(apps().recent_apps(5), (AppLists{{"a.exe"}, {}, {}}));

  // A new occupant ends the old entry: a span after that lists only the new one.
  audible = {"b.exe"};
  update_after(1s);
  // b began 3 s ago, so a span of 2 s lies wholly within its entry, while one of 4 s reaches back
  // into a's. A negative span still gives the current entry.
  now += 3s;
  EXPECT_EQ(apps().recent_apps(2), (AppLists{{"b.exe"}, {}, {}}));
  EXPECT_EQ(apps().recent_apps(4), (AppLists{{"a.exe", "b.exe"}, {}, {}}));
  EXPECT_EQ(apps().recent_apps(-5), (AppLists{{"b.exe"}, {}, {}}));
}

TEST_F(AppAudioTest, HistoryKeepsTheEntryCurrentAtTheHorizon) {
  config.buffer_seconds = 30;  // horizon 120 s
  audible = {"a.exe", "d.exe", "e.exe"};
  start();
  running.erase("a.exe");
  audible = {"b.exe", "d.exe", "e.exe"};
  update_after(1s);
  // The reference stays usable because updates change the three slots in place; `apply` makes new
  // ones only when there are none.
  const AppSlot& first = apps().slots()[0];
  ASSERT_EQ(first.history.size(), 2u);
  auto b_started = first.history[1].start;
  running.erase("b.exe");
  audible = {"c.exe", "d.exe", "e.exe"};
  update_after(60s);
  ASSERT_EQ(first.history.size(), 3u);
  // b's entry started 120 s ago: a's entry stays; past that it goes.
  now = b_started + 120s;
  apps().update(config);
  EXPECT_EQ(first.history.size(), 3u);
  now += 1s;
  apps().update(config);
  ASSERT_EQ(first.history.size(), 2u);
  EXPECT_EQ(first.history[0].exe, "b.exe");

  config.buffer_seconds = 600;  // horizon 1200 s
  audible = {};
  running = {"init"};
  // c began 60 s after b, so it is now 1061 s old, inside the longer horizon, and b's entry stays.
  // Another 200 s makes it 1261 s, and b's entry goes.
  now += 1000s;
  apps().update(config);
  EXPECT_EQ(first.history.size(), 2u);
  now += 200s;
  apps().update(config);
  EXPECT_EQ(first.history.size(), 1u);
  // All three programs ended long ago, yet the last entry of each slot is never trimmed, so even a
  // one-second span lists them.
  EXPECT_EQ(apps().recent_apps(1), (AppLists{{"c.exe"}, {"d.exe"}, {"e.exe"}}));
}

TEST_F(AppAudioTest, NeverCapturedProgramsAndFailedSources) {
  audible = {"quenda.exe",       "audiodg.exe", "quenda-engine.exe", "msedgewebview2.exe", "quenda",
             "webkitwebprocess", "a.exe"};
  // A failed source still leaves the program in its slot and history, so it is listed as heard.
  // Nothing is attached, and no volume is set on the null source.
  sources.fail_create = true;
  start();
  EXPECT_EQ(held(), (Names{"a.exe", "", ""}));
  EXPECT_EQ(apps().slots()[0].source, nullptr);
  EXPECT_EQ(apps().recent_apps(10), (AppLists{{"a.exe"}, {}, {}}));
  EXPECT_EQ(sources.calls, (Names{"create 1 a.exe"}));
}

TEST(AppAudioFilter, KeepsOrder) {
  EXPECT_EQ(app_audio_filter({"b.exe", "audiodg.exe", "a.exe"}), (Names{"b.exe", "a.exe"}));
}

// With the name's own colons escaped, the two leading ones are the only separators left. An empty
// name gives an empty setting, not a bare "::".
TEST(WindowSetting, ColonsAreEscaped) {
  EXPECT_EQ(window_setting("game.exe"), "::game.exe");
  EXPECT_EQ(window_setting("a:b:.exe"), "::a#3Ab#3A.exe");
  EXPECT_EQ(window_setting(""), "");
}

// The programs behind sessions, named through the process table.
class ProgramsTest : public ::testing::Test {
 protected:
  ProgramsTest() {
    processes.processes = {
        {10, "/usr/bin/paplay"}, {11, "/opt/Game/Game.EXE"}, {12, "/usr/bin/mpv"}};
    audio.outputs.default_id = "speakers";
  }
  platform::fake::FakeMonitors monitors;
  platform::fake::FakeForegroundWindows windows;
  platform::fake::FakeRunningProcesses processes;
  platform::fake::FakeAudioDevices audio;
  platform::fake::FakeGraphicsAdapters adapters;
  // Declared after the fakes because members are initialised in the order of their declaration,
  // and this one is built from them.
  SystemQueries system{monitors, windows, processes, audio, adapters};
};

TEST_F(ProgramsTest, AudibleFromAThousandthPlayingAndNamed) {
  auto stream = [](uint32_t pid, const char* endpoint, bool playing, float peak) {
    return platform::AudioSession{
        .pid = pid, .endpoint_id = endpoint, .playing = playing, .peak = peak, .application = ""};
  };
  // Only pid 11 passes for `audible_programs`: 10 is just under the threshold, 12 is not playing,
  // and 0 and 99 have no process to name them. Its two streams give one name, lower-cased and
  // without the folder.
  audio.streams = {stream(10, "speakers", true, 0.0009f), stream(11, "speakers", true, 0.001f),
                   stream(11, "headset", true, 0.5f),     stream(12, "headset", false, 0.5f),
                   stream(0, "headset", true, 0.5f),      stream(99, "headset", true, 0.5f)};
  EXPECT_EQ(audible_programs(system), (Names{"game.exe"}));
  EXPECT_EQ(session_programs(system, ""), (Names{"paplay", "game.exe"}));
  EXPECT_EQ(session_programs(system, "default"), (Names{"paplay", "game.exe"}));
  // `session_programs` looks at neither playing nor peak, so the stopped mpv is listed here and
  // the too quiet paplay above.
  EXPECT_EQ(session_programs(system, "headset"), (Names{"game.exe", "mpv"}));
  audio.fail = true;
  EXPECT_TRUE(audible_programs(system).empty());
  EXPECT_TRUE(session_programs(system, "").empty());
}

}  // namespace
}  // namespace quenda::engine
