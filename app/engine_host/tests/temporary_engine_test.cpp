/*
 * Runs the one-shot engine calls, probe_engine_caps and list_engine_devices, against a scripted
 * fake engine, and checks how the caps file is loaded and stored. An engine test typically writes
 * a script, builds an EngineSetup on a real or fake clock, makes the call, then compares the
 * result, the values handed to the store callback and the requests the engine received. The engine
 * is stopped in the background after the call returns, so finish_blocking_work() has to come
 * before a check that relies on the stop.
 */
#include "app/engine_host/temporary_engine.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "app/engine_host/tests/fake_engine_fixture.hpp"
#include "common/json/parse.hpp"

namespace quenda::app {
namespace {

// The iterator's own descriptor on the folder is counted too, but equally in each call, so two
// counts can be compared.
int open_descriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}

class TemporaryEngineTest : public testing::FakeEngineTest {
 protected:
  // What the probe handed on for storing, one entry per call.
  std::vector<json::Value> stored_;
  std::function<void(const json::Value&)> store = [this](const json::Value& value) {
    stored_.push_back(value);
  };
};

TEST_F(TemporaryEngineTest, ProbeRepliesGiveTheirCapsOrNull) {
  struct Case {
    const char* reply;
    const char* caps;
  } cases[] = {
      {R"({"caps":{"codecs":["h264"],"vendor":"x"}})", R"({"codecs":["h264"],"vendor":"x"})"},
      {R"({"other":1})", "null"},
      {R"("bare text")", "null"},
  };
  for (const auto& c : cases) {
    stored_.clear();
    script(std::string(R"({"ops":{"probe":{"reply":)") + c.reply + "}}}");
    auto engine_setup = setup(real_clock());
    auto caps = probe_engine_caps(engine_setup, parsed(R"({"fps":30})"), store);
    ASSERT_TRUE(caps.ok()) << caps.error().text();
    EXPECT_EQ(*caps, parsed(c.caps)) << c.reply;
    EXPECT_THAT(stored_, ElementsAre(parsed(c.caps)));
  }
  // The stop request is sent by background work, which has to finish before the last line is read.
  // The last id is 2, not 6, because each of the three engines numbers its own requests from 1.
  finish_blocking_work();
  EXPECT_EQ(requests().front(), R"({"config":{"fps":30},"id":1,"op":"probe"})");
  EXPECT_EQ(requests().back(), R"({"id":2,"op":"stop"})");
}

TEST_F(TemporaryEngineTest, FailuresStoreNothing) {
  // Two ways to fail: `devices` answers with an error whose text is passed on unchanged, while
  // `probe` gets no answer and the engine ends, which must be reported as an exit and not as a
  // timeout.
  script(R"({"ops":{"devices":{"error":"no sound server"},"probe":{"ignore":true,"exit":1}}})");
  auto engine_setup = setup(real_clock());
  auto devices = list_engine_devices(engine_setup, store);
  ASSERT_FALSE(devices.ok());
  EXPECT_EQ(devices.error().text(), "no sound server");
  auto caps = probe_engine_caps(engine_setup, json::Object(), store);
  ASSERT_FALSE(caps.ok());
  EXPECT_EQ(caps.error().text(), "The capture engine exited");
  EXPECT_TRUE(stored_.empty());
}

TEST_F(TemporaryEngineTest, AProbeThatTimesOutStillHasItsEngineStopped) {
  script(R"({"ops":{"probe":{"ignore":true},"stop":{"ignore":true}}})");
  FakeClock clock;
  auto engine_setup = setup(clock);
  // The probe blocks on the fake clock, so it runs on its own thread while this one moves the
  // time.
  auto probe = std::async(std::launch::async,
                          [&] { return probe_engine_caps(engine_setup, json::Object(), store); });
  // Advancing before the probe waits could leave its deadline ahead of the advanced time, with
  // nothing left to move the clock again.
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(60s);
  auto caps = probe.get();
  ASSERT_FALSE(caps.ok());
  EXPECT_EQ(caps.error().text(), "The capture engine did not respond");
  EXPECT_TRUE(stored_.empty());

  // The background stop waits for its reply, then checks the engine's end and kills it.
  ASSERT_TRUE(clock.wait_for_waiters(1));
  // The engine is a real process that the fake clock does not govern, so this wait is bounded in
  // real time.
  auto give_up = std::chrono::steady_clock::now() + 20s;
  while (requests().size() < 2 && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(1ms);
  EXPECT_THAT(requests(),
              ElementsAre(R"({"config":{},"id":1,"op":"probe"})", R"({"id":2,"op":"stop"})"));
  clock.set_jump(true);
  clock.advance(20s);
  finish_blocking_work();  // returns only once the engine has been killed and reaped
  // The count is exact: a stop that sleeps more or less often on this clock fails here.
  EXPECT_EQ(clock.sleeps().size(), 100u);
}

TEST_F(TemporaryEngineTest, TwoProbesAtOnceRunTwoEnginesWithTheirOwnIds) {
  script(R"({"ops":{"probe":{"reply":{"caps":null}}}})");
  auto engine_setup = setup(real_clock());
  // `store` would push to the unguarded `stored_`, possibly from both threads at once, so this
  // callback touches nothing.
  auto nothing = [](const json::Value&) {};
  auto first = std::async(std::launch::async,
                          [&] { return probe_engine_caps(engine_setup, json::Object(), nothing); });
  auto second = std::async(
      std::launch::async, [&] { return probe_engine_caps(engine_setup, json::Object(), nothing); });
  EXPECT_TRUE(first.get().ok());
  EXPECT_TRUE(second.get().ok());
  finish_blocking_work();
  auto lines = requests();
  // A shared engine would give id 1 only once. Counting leaves the order of the two engines' lines
  // open.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), R"({"config":{},"id":1,"op":"probe"})"), 2);
}

TEST_F(TemporaryEngineTest, AMissingProgramStartsNothing) {
  FakeClock clock;
  // The path lookup fails before a launch, and the last argument fails the test if a stop is ever
  // queued.
  EngineSetup missing{platform::real_process_launcher(),
                      [] {
                        return Result<std::filesystem::path>(
                            Error("quenda-engine not found in /nowhere/bin/64bit"));
                      },
                      clock, [](std::function<void()>) { FAIL() << "nothing to stop"; }};
  auto devices = list_engine_devices(missing, store);
  ASSERT_FALSE(devices.ok());
  EXPECT_EQ(devices.error().text(), "quenda-engine not found in /nowhere/bin/64bit");
}

TEST_F(TemporaryEngineTest, ManyTemporaryEnginesLeaveNoDescriptorOpen) {
  script(R"({"ops":{"devices":{"reply":{"inputs":[],"monitors":[],"outputs":[]}}}})");
  auto engine_setup = setup(real_clock());
  // Warm-up: the first start opens what the process keeps for good (the null device and such).
  ASSERT_TRUE(list_engine_devices(engine_setup, store).ok());
  finish_blocking_work();
  int before = open_descriptors();
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(list_engine_devices(engine_setup, store).ok());
    // Runs at i = 19, 39 and so on up to 199, so at most 20 stops are pending at a time.
    if (i % 20 == 19) finish_blocking_work();
  }
  finish_blocking_work();
  // Reader threads close their end as soon as they see the output end. The warm-up's own reader
  // may close after the first count, so only more descriptors than before are a leak.
  auto give_up = std::chrono::steady_clock::now() + 20s;
  while (open_descriptors() > before && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(10ms);
  EXPECT_LE(open_descriptors(), before);
  // The warm-up plus 200 rounds, one stored value each.
  EXPECT_EQ(stored_.size(), 201u);
}

TEST(CapsFile, HoldsAnyJsonValueAndIsWrittenCompact) {
  platform::testing::TemporaryFolder folder;
  auto& files = platform::real_files();
  EXPECT_TRUE(load_caps(files, folder.path()).is_null());
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before load_caps reads it.
  std::ofstream(folder / "caps.json") << "not json";
  EXPECT_TRUE(load_caps(files, folder.path()).is_null());
  std::ofstream(folder / "caps.json") << "[1, 2]";
  EXPECT_EQ(load_caps(files, folder.path()), parsed("[1,2]"));

  json::Value cache;
  auto store = [&](const json::Value& caps) { cache = caps; };
  std::vector<json::Value> announced;
  auto announce = [&](const json::Value& caps) { announced.push_back(caps); };
  json::Value caps = parsed(R"({ "codecs": ["h264", "hevc"], "vendor": "x" })");
  reload_caps(files, folder.path(), caps, store, announce);
  EXPECT_EQ(*files.read(folder / "caps.json"), R"({"codecs":["h264","hevc"],"vendor":"x"})");
  EXPECT_EQ(cache, caps);

  // A folder that cannot be written still leaves the cache and the announcement right.
  reload_caps(files, folder / "missing", json::Value(), store, announce);
  EXPECT_TRUE(cache.is_null());
  EXPECT_THAT(announced, ElementsAre(caps, json::Value()));
}

}  // namespace
}  // namespace quenda::app
