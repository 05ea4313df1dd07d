#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "app/voice/tests/voice_fixture.hpp"
#include "platform/process.hpp"

namespace quenda::app::voice {
namespace {

using json::Object;
using json::Value;
using testing::VoiceFixture;

// Makes a JSON array of raw lines for a script, so that lines that are not valid JSON can be sent
// too.
Value lines(std::initializer_list<const char*> texts) {
  json::Array array;
  for (const char* text : texts)
    array.push_back(Value(text));
  return array;
}

class LinkTest : public ::testing::Test, public VoiceFixture {};

TEST_F(LinkTest, RequestsCountFromOneForEachWorker) {
  script(Object{{"log", Value(log_path().string())}});
  ASSERT_TRUE(voice_call(studio, "probe", {}).ok());
  ASSERT_TRUE(voice_call(studio, "configure", Object{{"config", Value(Object{})}}).ok());
  {
    // Declared before the lock, so it is destroyed after the lock is released. Ending a worker
    // waits for its process, and its reader needs the host mutex.
    std::unique_ptr<VoiceLink> ended;
    std::lock_guard lock(studio.host.mutex);
    // Marks the first worker as old, so its reader leaves the next worker's link alone.
    studio.host.generation += 1;
    ended = std::move(studio.host.link);
  }
  ASSERT_TRUE(voice_call(studio, "probe", {}).ok());
  // The third request has id 1 again because the counter belongs to the link, and the second probe
  // started a new one.
  EXPECT_EQ(requests(), (std::vector<std::string>{R"({"id":1,"op":"probe"})",
                                                  R"({"config":{},"id":2,"op":"configure"})",
                                                  R"({"id":1,"op":"probe"})"}));
}

TEST_F(LinkTest, RepliesGiveTheirValueOrError) {
  script(Object{
      {"startup", lines({"not json", R"({"id":99,"ok":true})", R"({"id":-1,"ok":true})"})},
      {"ops",
       Object{{"probe",
               json::Array{Value(Object{{"reply", Value(Object{{"inputs", json::Array{}}})}}),
                           Value(Object{{"error", Value("Device busy")}}),
                           Value(Object{{"reply_line", Value(R"({"id":{id},"ok":true})")}}),
                           Value(Object{{"reply_line", Value(R"({"id":{id},"ok":false})")}}),
                           Value(Object{
                               {"reply_line", Value(R"({"id":{id},"ok":false,"error":7})")}})}}}}});
  auto first = voice_call(studio, "probe", {});
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first, Value(Object{{"inputs", json::Array{}}}));
  EXPECT_EQ(voice_call(studio, "probe", {}).error().text(), "Device busy");
  auto third = voice_call(studio, "probe", {});
  ASSERT_TRUE(third.ok());
  EXPECT_TRUE(third->is_null());
  EXPECT_EQ(voice_call(studio, "probe", {}).error().text(), "Voice worker error");
  EXPECT_EQ(voice_call(studio, "probe", {}).error().text(), "Voice worker error");
}

TEST_F(LinkTest, WaitingRequestsFailWhenTheWorkerExits) {
  // The worker leaves all three requests unanswered and exits on the third, so each call is still
  // waiting when the output ends.
  script(Object{{"ops", Object{{"probe", json::Array{Value(Object{{"ignore", Value(true)}}),
                                                     Value(Object{{"ignore", Value(true)}}),
                                                     Value(Object{{"ignore", Value(true)},
                                                                  {"exit", Value(0)}})}}}}});
  std::vector<std::future<Result<Value>>> calls;
  for (int i = 0; i < 3; ++i) {
    // Each call needs its own thread because voice_call blocks until its slot is completed.
    calls.push_back(
        std::async(std::launch::async, [this] { return voice_call(studio, "probe", {}); }));
  }
  for (auto& call : calls)
    EXPECT_EQ(call.get().error().text(), "The microphone worker exited");
  // The reader completes the slots before it updates the host and emits the state, so the calls
  // can return before the event exists.
  studio.wait_for_readers();
  EXPECT_EQ(events_named("voice://state").size(), 1u);
  std::lock_guard lock(studio.host.mutex);
  EXPECT_EQ(studio.host.link, nullptr);
  // Voice Studio was not turned on, so the exit drops the link but leaves the state and the
  // failure count alone.
  EXPECT_EQ(studio.host.state, "disabled");
}

TEST_F(LinkTest, AnUnansweredRequestTimesOutAndEndsTheWorker) {
  // Short, so the ignored probe runs out of time quickly.
  studio.reply_limit = std::chrono::milliseconds(300);
  script(Object{{"log", Value(log_path().string())},
                {"ops", Object{{"probe", Object{{"ignore", Value(true)}}}}}});
  EXPECT_EQ(voice_call(studio, "probe", {}).error().text(), "Microphone worker timed out");
  {
    std::lock_guard lock(studio.host.mutex);
    EXPECT_EQ(studio.host.link, nullptr);
    EXPECT_EQ(studio.host.state, "disabled");
    // A timeout counts as a failure only while Voice Studio is on.
    EXPECT_EQ(studio.host.failures, 0u);
  }
  script(Object{{"log", Value(log_path().string())}});
  studio.reply_limit = std::chrono::seconds(40);  // a new worker may start slowly
  ASSERT_TRUE(voice_call(studio, "probe", {}).ok());
  // Both probes have id 1, which shows that the second went to a new worker.
  EXPECT_EQ(requests(),
            (std::vector<std::string>{R"({"id":1,"op":"probe"})", R"({"id":1,"op":"probe"})"}));
}

TEST_F(LinkTest, AMissingWorkerNamesTheResourceFolderPath) {
  studio.location = {folder / "nowhere", folder / "runtime"};
  auto call = voice_call(studio, "probe", {});
  EXPECT_EQ(call.error().text(), "Microphone worker is missing: " +
                                     (folder / "runtime" / "voice" / "quenda-voice").string());
  std::lock_guard lock(studio.host.mutex);
  // The generation is raised before the worker is looked for, so it is 1 although nothing was
  // started.
  EXPECT_EQ(studio.host.generation, 1u);
  EXPECT_EQ(studio.host.link, nullptr);
}

TEST_F(LinkTest, TheRealWorkerAnswersFromTheResourceFolder) {
  std::filesystem::path runtime = folder / "real-runtime";
  std::filesystem::create_directories(runtime / "voice");
  std::filesystem::create_symlink(QUENDA_REAL_WORKER, runtime / "voice" / "quenda-voice");
  // The program folder does not exist, so the search has to go on to the resource folder, where
  // the link to the real worker is.
  studio.location = {folder / "nowhere", runtime};
  auto stopped = voice_call(studio, "stop", {});
  ASSERT_TRUE(stopped.ok()) << stopped.error().text();
  EXPECT_NE(stopped->find("config"), nullptr);
  EXPECT_EQ(events_named("voice://state").size(), 1u);
}

TEST_F(LinkTest, TheWorkerEndsWithAKilledHost) {
  script(Object{});
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  // Between fork and exec the child calls only async-signal-safe functions, as a process that may
  // have other threads requires.
  pid_t host = ::fork();
  if (host == 0) {
    ::dup2(out[1], 1);
    ::execl(QUENDA_VOICE_KILL_HOST, QUENDA_VOICE_KILL_HOST, nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char byte;
  // The parent has closed its writing end, so the read ends if the host stops before printing an
  // id, and the text stays empty.
  while (::read(out[0], &byte, 1) == 1 && byte != '\n')
    text += byte;
  ::close(out[0]);
  ASSERT_FALSE(text.empty());
  auto worker = static_cast<std::uint32_t>(std::stoul(text));
  // The worker must be alive before the kill, or its absence afterwards would prove nothing.
  ASSERT_TRUE(platform::process_exists(worker));
  ::kill(host, SIGKILL);
  ::waitpid(host, nullptr, 0);
  // SIGKILL gives the host no chance to run destructors, so the worker's end comes from
  // end_with_parent. It is given up to a second.
  EXPECT_TRUE(quenda::testing::eventually(
      [&] { return !quenda::testing::runs(static_cast<pid_t>(worker)); }, std::chrono::seconds(1)));
}

}  // namespace
}  // namespace quenda::app::voice
