/*
 * Tests the link to the capture engine: the request lines, the matching of replies to requests,
 * event and exit routing, time-outs, stopping, and the start of the process. Most tests write a
 * script, spawn the fake engine as a real child process, send requests and compare the outcomes
 * with what the script made the engine say. Tests of ordinary replies use the real clock, while
 * those about time-outs use a FakeClock so that long limits cost no real time. The spawn failures
 * run on a fake launcher and the choice of executable on a temporary folder, so neither needs an
 * engine process.
 */
#include "app/engine_host/engine_host.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <iostream>
#include <mutex>
#include <thread>

#include "app/engine_host/tests/fake_engine_fixture.hpp"
#include "common/json/parse.hpp"
#include "common/log.hpp"
#include "platform/fake/process.hpp"
#include "platform/files.hpp"

namespace quenda::app {
namespace {

// Flattens an outcome to one string, so that a single comparison checks both whether it succeeded
// and what it holds. The "success " prefix keeps a reply's value from passing for an error text.
std::string error_of(const Result<json::Value>& outcome) {
  return outcome.ok() ? "success " + json::to_compact(*outcome) : outcome.error().text();
}

// The id and op arguments win over the same keys in the parameters: in the fourth case 99 and
// "save" become 1 and "stop", while "extra" is kept. Parameters that are not an object add
// nothing.
TEST(EngineRequestLine, IsCompactSortedWithItsOwnIdAndOp) {
  struct Case {
    const char* params;
    const char* line;
  } cases[] = {
      {"{}", R"({"id":1,"op":"stop"})"},
      {"null", R"({"id":1,"op":"stop"})"},
      {R"("text")", R"({"id":1,"op":"stop"})"},
      {R"({"op":"save","id":99,"extra":true})", R"({"extra":true,"id":1,"op":"stop"})"},
      {R"({"config":{"mode":"replay","fps":30}})",
       R"({"config":{"fps":30,"mode":"replay"},"id":1,"op":"stop"})"},
  };
  // The newline belongs to the expected text because the engine reads its requests line by line.
  for (const auto& c : cases)
    EXPECT_EQ(engine_request_line(1, engine::Operation::stop, parsed(c.params)),
              std::string(c.line) + "\n")
        << c.params;
}

class EngineLinkTest : public testing::FakeEngineTest {};

TEST_F(EngineLinkTest, IdsCountFromOneOnEveryEngine) {
  // An empty script leaves the fake engine its defaults: null for "devices", and a confirmed stop
  // followed by exit code 0.
  script("{}");
  auto engine_setup = setup(real_clock());
  // Both engines come from the same setup, so a counter kept there instead of per host would give
  // the second engine the ids 3 and 4.
  for (int engine = 0; engine < 2; ++engine) {
    auto host = spawn_engine(engine_setup, std::nullopt);
    ASSERT_TRUE(host.ok()) << host.error().text();
    auto devices = engine_request(**host, engine::Operation::devices, json::Object());
    ASSERT_TRUE(devices.ok());
    EXPECT_TRUE(devices->wait(5s).ok());
    EXPECT_TRUE(stop_engine_blocking(std::move(*host)).has_value());
  }
  // Both engines append to one log. The order is fixed because the first is stopped before the
  // second starts.
  EXPECT_THAT(requests(), ElementsAre(R"({"id":1,"op":"devices"})", R"({"id":2,"op":"stop"})",
                                      R"({"id":1,"op":"devices"})", R"({"id":2,"op":"stop"})"));
}

TEST_F(EngineLinkTest, RepliesOutOfOrderReachTheirOwnRequests) {
  // With "hold" at 2, the reply to "probe" (id 1) is kept back until "devices" (id 2) arrives, and
  // then id 2 is answered first. The later stop is the third request and is answered directly.
  script(R"({"hold":2,"ops":{"probe":{"reply":"first"},"devices":{"reply":"second"}}})");
  auto engine_setup = setup(real_clock());
  auto host = spawn_engine(engine_setup, std::nullopt);
  ASSERT_TRUE(host.ok());
  auto probe = engine_request(**host, engine::Operation::probe, json::Object());
  auto devices = engine_request(**host, engine::Operation::devices, json::Object());
  ASSERT_TRUE(probe.ok() && devices.ok());
  // Waiting for the second request first shows that its reply can be collected while the first is
  // still unclaimed.
  EXPECT_EQ(error_of(devices->wait(5s)), R"(success "second")");
  EXPECT_EQ(error_of(probe->wait(5s)), R"(success "first")");
  stop_engine_blocking(std::move(*host));
}

TEST_F(EngineLinkTest, ReplyForms) {
  // Each "devices" request answers with the next odd reply line; the lines before it are junk the
  // reader must step over.
  script(R"({"startup":["not json","",  "[1,2]", "{\"id\":1.0,\"ok\":true}", "\"text\""],
    "ops":{"devices":[
      {"reply_line":"{\"id\":{id},\"ok\":\"true\"}"},
      {"reply_line":"{\"id\":{id},\"ok\":true}"},
      {"reply_line":"{\"id\":{id},\"ok\":false,\"error\":\"Engine not started\"}"},
      {"reply_line":"{\"id\":{id},\"ok\":false,\"error\":7}"},
      {"reply_line":"{\"id\":{id},\"ok\":true,\"result\":{\"live\":true}}\r"}
    ]}})");
  auto engine_setup = setup(real_clock());
  auto host = spawn_engine(engine_setup, std::nullopt);
  ASSERT_TRUE(host.ok());
  std::vector<std::string> outcomes;
  for (int i = 0; i < 5; ++i) {
    auto receiver = engine_request(**host, engine::Operation::devices, json::Object());
    ASSERT_TRUE(receiver.ok());
    outcomes.push_back(error_of(receiver->wait(5s)));
  }
  // In order: an "ok" that is the string "true" is a failure without a text; a missing result
  // counts as null; an error text is passed on; an error that is not a string gives the general
  // text; and a carriage return at the end of a line does no harm.
  EXPECT_THAT(outcomes, ElementsAre("engine error", "success null", "Engine not started",
                                    "engine error", R"(success {"live":true})"));
  stop_engine_blocking(std::move(*host));
}

TEST_F(EngineLinkTest, EventsAreRoutedAndRepliesNeverCountAsEvents) {
  // The "devices" request has id 1, so the line with id 2 answers nothing that is waiting, yet its
  // unsigned id makes it a reply and keeps it from the routing. The id -1 is not unsigned, so that
  // line is an event.
  script(R"({"ops":{"devices":{"before":[
      "{\"event\":\"status\",\"id\":-1}",
      "{\"event\":\"status\",\"id\":2}",
      "{\"event\":\"ready\",\"pid\":5}"]}}})");
  std::vector<json::Value> events;
  std::mutex events_mutex;
  std::atomic<int> exits = 0;
  EngineRouting routing{[&](const json::Value& event) {
                          std::lock_guard lock(events_mutex);
                          events.push_back(event);
                        },
                        [&] { ++exits; }};
  auto engine_setup = setup(real_clock());
  auto host = spawn_engine(engine_setup, routing);
  ASSERT_TRUE(host.ok());
  // Taken now because the host is moved into the stop below, while the reader's end is awaited
  // after that.
  auto pending = (*host)->pending();
  auto devices = engine_request(**host, engine::Operation::devices, json::Object());
  ASSERT_TRUE(devices.ok());
  EXPECT_TRUE(devices->wait(5s).ok());
  stop_engine_blocking(std::move(*host));
  // The reader delivers events and the exit on its own, so the counts are final only once it has
  // finished.
  ASSERT_TRUE(pending->wait_reader_finished(10s));
  std::lock_guard lock(events_mutex);
  EXPECT_THAT(events, ElementsAre(parsed(R"({"event":"status","id":-1})"),
                                  parsed(R"({"event":"ready","pid":5})")));
  // A requested stop is routed as an exit too, and just once.
  EXPECT_EQ(exits, 1);
}

TEST_F(EngineLinkTest, ADroppedHostOutlivesItsExitRouting) {
  script("{}");
  std::atomic<bool> exit_routed = false;
  // The exit callback is slow on purpose: a reset that did not wait for it would return within the
  // 300 ms and find the flag still false.
  EngineRouting routing{[](const json::Value&) {},
                        [&] {
                          std::this_thread::sleep_for(300ms);
                          exit_routed = true;
                        }};
  auto engine_setup = setup(real_clock());
  auto host = spawn_engine(engine_setup, routing);
  ASSERT_TRUE(host.ok());
  // The kill ends the engine's output, which sets off the exit routing that the reset must then
  // wait out.
  kill_engine(**host);
  host->reset();
  EXPECT_TRUE(exit_routed) << "the routing's owner may go once the host has";
}

TEST_F(EngineLinkTest, ALineThatIsNotJsonIsLoggedAndSkipped) {
  script(R"({"ops":{"devices":{"before":["not json {"]}}})");
  std::vector<std::string> warnings;
  std::mutex warnings_mutex;
  // The sink can be called from the thread that reads the engine's output, hence the mutex. Other
  // levels are left out so that they don't disturb the count.
  log::set_sink([&](const log::Entry& entry) {
    std::lock_guard lock(warnings_mutex);
    if (entry.level == log::Level::warning) warnings.emplace_back(entry.message);
  });
  auto engine_setup = setup(real_clock());
  auto host = spawn_engine(engine_setup, std::nullopt);
  ASSERT_TRUE(host.ok());
  auto devices = engine_request(**host, engine::Operation::devices, json::Object());
  ASSERT_TRUE(devices.ok());
  EXPECT_TRUE(devices->wait(15s).ok()) << "the link goes on after the line";
  stop_engine_blocking(std::move(*host));
  // A sink that writes to stderr replaces the test's own, which refers to local variables, before
  // these go out of scope.
  log::set_sink(log::line_sink([](std::string_view line) { std::cerr << line << "\n"; }));
  std::lock_guard lock(warnings_mutex);
  // Exactly one warning: the bad line is reported once, and neither the reply after it nor the
  // stop adds another.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_THAT(warnings[0],
              ::testing::StartsWith("The capture engine wrote a line that is not JSON"));
}

TEST_F(EngineLinkTest, InvalidUtf8EndsTheLinkAtOnceAndLaterRequestsFailAtOnce) {
  // The broken line is given as hex because the script is itself JSON text and could not carry
  // invalid UTF-8 as a string. Both requests are ignored, so only the end of the link can finish
  // them.
  script(R"({"ops":{"devices":{"ignore":true},
                    "probe":{"ignore":true,"before":[{"hex":"7b22ff223a317d0a"}]}}})");
  FakeClock clock;  // never advanced: no wait here may end by its time-out
  std::atomic<int> exits = 0;
  auto engine_setup = setup(clock);
  auto host =
      spawn_engine(engine_setup, EngineRouting{[](const json::Value&) {}, [&] { ++exits; }});
  ASSERT_TRUE(host.ok());
  auto devices = engine_request(**host, engine::Operation::devices, json::Object());
  auto probe = engine_request(**host, engine::Operation::probe, json::Object());
  ASSERT_TRUE(devices.ok() && probe.ok());
  // The bad line came with "probe", but the earlier "devices" request fails as well: the end of
  // the link fails everything that waits.
  EXPECT_EQ(error_of(devices->wait(15s)), "The capture engine exited");
  EXPECT_EQ(error_of(probe->wait(60s)), "The capture engine exited");
  ASSERT_TRUE((*host)->pending()->wait_reader_finished(10s));
  EXPECT_EQ(exits, 1);

  // The engine still runs and takes the line, but nobody reads its output any more.
  auto late = engine_request(**host, engine::Operation::devices, json::Object());
  // Sending succeeds because the engine's input is still open. The failure shows only in the wait.
  ASSERT_TRUE(late.ok());
  EXPECT_EQ(error_of(late->wait(15s)), "The capture engine exited");
  // A polite stop would be pointless here, as its reply could not be read.
  kill_engine(**host);
}

TEST_F(EngineLinkTest, AnIgnoredRequestFailsAfterItsTimeOutAndItsLateReplyIsDropped) {
  script(R"({"ops":{"devices":{"ignore":true}}})");
  FakeClock clock;
  auto engine_setup = setup(clock);
  auto host = spawn_engine(engine_setup, std::nullopt);
  ASSERT_TRUE(host.ok());
  auto devices = engine_request(**host, engine::Operation::devices, json::Object());
  ASSERT_TRUE(devices.ok());
  // The wait blocks until the clock moves, so it runs on another thread while this one moves the
  // time.
  auto outcome = std::async(std::launch::async, [&] { return devices->wait(15s); });
  // The deadline is computed from the clock's time when the wait begins. Advancing before that
  // would push it from 15 s to 29 s, and the test would hang.
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(14s);
  // At 14 s the wait must still be running; the further second reaches the deadline exactly, which
  // is enough to end it.
  EXPECT_EQ(outcome.wait_for(50ms), std::future_status::timeout);
  clock.advance(1s);
  EXPECT_EQ(error_of(outcome.get()), "The capture engine did not respond");
  // The request is taken off the list when it times out, so a later reply would find nothing to
  // match.
  EXPECT_EQ((*host)->pending()->size(), 0u);
  // From here time jumps to each deadline, so the stop cannot hang on a clock that nobody
  // advances.
  clock.set_jump(true);
  stop_engine_blocking(std::move(*host));
}

TEST_F(EngineLinkTest, AnEngineThatExitsFailsItsWaitingRequests) {
  // The engine leaves with code 4 on the second request, having answered neither, so one exit has
  // to fail both.
  script(R"({"ops":{"save":{"ignore":true},"devices":{"ignore":true,"exit":4}}})");
  auto engine_setup = setup(real_clock());
  auto host = spawn_engine(engine_setup, std::nullopt);
  ASSERT_TRUE(host.ok());
  auto save = engine_request(**host, engine::Operation::save, json::Object());
  auto devices = engine_request(**host, engine::Operation::devices, json::Object());
  ASSERT_TRUE(save.ok() && devices.ok());
  EXPECT_EQ(error_of(save->wait(60s)), "The capture engine exited");
  EXPECT_EQ(error_of(devices->wait(60s)), "The capture engine exited");
  // Nothing to wait for: the stop's write fails or finds the link closed, and the process has
  // ended.
  EXPECT_FALSE(stop_engine_blocking(std::move(*host)).has_value());
}

TEST_F(EngineLinkTest, AStopThatIsAnsweredEndsTheEngineByItself) {
  script(R"({"ops":{"stop":{"reply":{"stopped":true,"recordingPath":"/x/rec.mp4"},"exit":0}}})");
  auto engine_setup = setup(real_clock());
  auto host = spawn_engine(engine_setup, std::nullopt);
  ASSERT_TRUE(host.ok());
  // The id is read before the host is moved away, for the check that the process is gone.
  int pid = (*host)->process().id();
  auto reply = stop_engine_blocking(std::move(*host));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(*reply, parsed(R"({"recordingPath":"/x/rec.mp4","stopped":true})"));
  // An ended process that nobody has waited for would still have its id, so this also shows that
  // it was reaped.
  EXPECT_TRUE(process_gone(pid));
  EXPECT_THAT(requests(), ElementsAre(R"({"id":1,"op":"stop"})"));
}

TEST_F(EngineLinkTest, AnIgnoredStopEndsInAKillWithNoProcessLeft) {
  script(R"({"ops":{"stop":{"ignore":true}}})");
  FakeClock clock;
  // The whole wait for an engine that does not react passes at once, while the clock still records
  // how long it would have taken.
  clock.set_jump(true);
  auto engine_setup = setup(clock);
  auto host = spawn_engine(engine_setup, std::nullopt);
  ASSERT_TRUE(host.ok());
  int pid = (*host)->process().id();
  auto started = clock.now();
  EXPECT_FALSE(stop_engine_blocking(std::move(*host)).has_value());
  EXPECT_TRUE(process_gone(pid));  // ended and reaped: no zombie either
  // The 100 sleeps of 50 ms make 5 s of polling for the process to end. The other 20 s of the
  // total below pass in waits that are not sleeps.
  EXPECT_EQ(clock.sleeps(), std::vector<Clock::Duration>(100, 50ms));
  EXPECT_EQ(clock.now() - started, 25s);
}

// An empty host pointer is an ordinary case for engine_call and gives an error without using up
// the 60 s limit.
TEST(EngineCall, WithNoEngineFailsAtOnce) {
  std::mutex guard;
  std::unique_ptr<EngineHost> none;
  auto outcome = engine_call(guard, none, engine::Operation::save, json::Object(), 60s);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().text(), "The capture engine is not running");
}

TEST(SpawnEngine, StartFailuresComeBackAsTheyAre) {
  platform::fake::FakeProcessLauncher launcher;
  FakeClock clock;
  // This setup cannot even name an executable, so the launcher must not be asked to start
  // anything.
  EngineSetup missing{launcher, [] { return Result<std::filesystem::path>(Error("not found")); },
                      clock, [](std::function<void()>) {}};
  auto none = spawn_engine(missing, std::nullopt);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text(), "not found");
  EXPECT_TRUE(launcher.starts().empty());

  EngineSetup failing{launcher,
                      [] { return Result<std::filesystem::path>(std::filesystem::path("/e/x")); },
                      clock, [](std::function<void()>) {}};
  // The prepared failure is used up by one start: the next spawn with the same setup succeeds.
  launcher.fail_starts(Error("No such file or directory"));
  auto refused = spawn_engine(failing, std::nullopt);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "No such file or directory");

  auto started = spawn_engine(failing, std::nullopt);
  ASSERT_TRUE(started.ok());
  const auto start = launcher.starts().back();
  // The working folder is the one that holds the executable: "/e" for "/e/x".
  EXPECT_EQ(start.working_folder, "/e");
  EXPECT_TRUE(start.arguments.empty());
  EXPECT_EQ(start.input, platform::StreamSetup::piped);
  EXPECT_EQ(start.output, platform::StreamSetup::piped);
  EXPECT_EQ(start.errors, platform::StreamSetup::null);
  EXPECT_FALSE(start.end_with_parent);
  // The fake child has to be ended by hand, or the reader would go on waiting for its output.
  launcher.children().back()->exit(platform::ExitStatus{0, {}});
  ASSERT_TRUE((*started)->pending()->wait_reader_finished(10s));
}

TEST(EngineExePath, TakesTheRuntimeCopyUnlessANewerOneStandsBesideTheProgram) {
  namespace fs = std::filesystem;
  platform::testing::TemporaryFolder folder;
  auto& files = platform::real_files();
  fs::path runtime = folder / "obs-runtime";
  fs::path target = runtime / "bin" / "64bit" / "quenda-engine";
  fs::path program = folder / "app" / "quenda";
  fs::path beside = folder / "app" / "quenda-engine";

  // Neither copy exists yet, and the error names the runtime folder rather than the one beside the
  // program.
  auto missing = engine_exe_path(files, runtime, program);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(),
            "quenda-engine not found in " + (runtime / "bin" / "64bit").string());

  fs::create_directories(target.parent_path());
  fs::create_directories(beside.parent_path());
  std::ofstream(target) << "runtime";
  std::ofstream(beside) << "older";
  // The times are set explicitly, since files written moments apart could get equal or reversed
  // times. The contents then tell which copy was kept.
  auto now = fs::file_time_type::clock::now();
  fs::last_write_time(target, now);
  fs::last_write_time(beside, now - 1h);
  EXPECT_EQ(*engine_exe_path(files, runtime, program), target);
  EXPECT_EQ(*files.read(target), "runtime");

  fs::last_write_time(beside, now);
  EXPECT_EQ(*engine_exe_path(files, runtime, program), target);
  EXPECT_EQ(*files.read(target), "runtime");  // equally old: left alone

  std::ofstream(beside) << "newer";
  // Set after the write above, which would otherwise replace it with the current time.
  fs::last_write_time(beside, now + 1h);
  EXPECT_EQ(*engine_exe_path(files, runtime, program), target);
  // The returned path stays the same as before, but the newer file's contents have been copied
  // over the runtime copy.
  EXPECT_EQ(*files.read(target), "newer");
}

}  // namespace
}  // namespace quenda::app
