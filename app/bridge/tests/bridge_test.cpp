/*
 * Drives CommandBridge through a fake shell, as a page would, and compares the JSON text of the
 * replies. The fixture registers small commands of both kinds that succeed, fail or throw; call()
 * sends one invocation and blocks until its first reply. Two counters run beside this: one for
 * replies, to show that none comes twice, and one for bodies that got past their argument check.
 */
#include "app/bridge/bridge.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "platform/fake/webview.hpp"

namespace quenda::app {
namespace {

using platform::fake::FakeWebViewShell;
using platform::fake::Reply;

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The flag handle() returns can be dropped, because an unknown name has already had its failed
    // reply.
    shell.set_invoke_handler([this](platform::Invocation call) { bridge.handle(std::move(call)); });
    bridge.add("set_replay_enabled", CommandKind::task, [this](const CommandCall& call) {
      auto enabled = call.required<bool>("enabled");
      if (!enabled.ok()) return Result<JsonText>(enabled.take_error());
      // Counted after the argument is read, so a refused call leaves the count unchanged.
      ++bodies_run;
      return Result<JsonText>(value_reply(json::Value(*enabled)));
    });
    bridge.add("list_clips", CommandKind::sync, [](const CommandCall& call) -> Result<JsonText> {
      auto limit = call.optional<std::uint32_t>("limit");
      if (!limit.ok()) return limit.take_error();
      // A missing limit and a null one both arrive here as an empty optional and give 500.
      return value_reply(json::Value(limit->value_or(500)));
    });
    bridge.add("fails", CommandKind::task, [](const CommandCall&) -> Result<JsonText> {
      return Error("A save is already in progress");
    });
    bridge.add("throws", CommandKind::sync, [](const CommandCall&) -> Result<JsonText> {
      throw std::runtime_error("broken body");
    });
    // A task that reads a failed result's value, and one that throws what is not an error.
    bridge.add("reads_an_error", CommandKind::task, [](const CommandCall&) -> Result<JsonText> {
      Result<int> missing = Error("no such clip");
      return value_reply(json::Value(missing.value()));
    });
    // An int is no std::exception, so it reaches the catch-all handler in run().
    bridge.add("throws_a_number", CommandKind::task,
               [](const CommandCall&) -> Result<JsonText> { throw 7; });
  }

  // Calls like a page does and waits for the one reply; counts every reply that comes.
  Reply call(const std::string& name, const std::string& args) {
    // Shared with the callback, so that a late second reply still finds the promise and its
    // counter after this function has returned.
    auto done = std::make_shared<std::promise<Reply>>();
    auto result = done->get_future();
    auto seen = std::make_shared<std::atomic<int>>(0);
    shell.invoke("main", name, args, [this, done, seen](Reply reply) {
      // Counted before the promise is set, so the count includes this reply once result.get()
      // returns.
      ++replies;
      // Only the first reply sets the promise, as a second set_value would throw; further ones
      // show up in the count alone.
      if ((*seen)++ == 0) done->set_value(reply);
    });
    return result.get();
  }

  FakeWebViewShell shell;
  // Declared before bridge, which keeps a reference to it and must be destroyed first.
  TaskRuntime runtime;
  CommandBridge bridge{runtime};
  // Atomic because task bodies and their replies may run on a thread other than the test's.
  std::atomic<int> replies = 0;
  std::atomic<int> bodies_run = 0;
};

TEST_F(BridgeTest, NamesMatchExactly) {
  auto reply = call("Quit", "{}");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.json, "\"Command Quit not found\"");
  // The lookup is case-sensitive, so one capital letter is enough to miss the registered command.
  reply = call("set_Replay_enabled", "{\"enabled\":true}");
  EXPECT_EQ(reply.json, "\"Command set_Replay_enabled not found\"");
}

TEST_F(BridgeTest, ArgumentRefusalsUseTheExactSentences) {
  struct Case {
    std::string args;
    std::string reply;
  };
  // The cases are a missing key, a number and a null. Null counts as present for a required
  // argument, so it is refused for its type and not as missing.
  for (const Case& c : std::vector<Case>{
           {"{}",
            "\"invalid args `enabled` for command `set_replay_enabled`: command "
            "set_replay_enabled missing required key enabled\""},
           {"{\"enabled\":5}",
            "\"invalid args `enabled` for command `set_replay_enabled`: invalid type: integer "
            "`5`, expected a boolean\""},
           {"{\"enabled\":null}",
            "\"invalid args `enabled` for command `set_replay_enabled`: invalid type: null, "
            "expected a boolean\""},
       }) {
    auto reply = call("set_replay_enabled", c.args);
    EXPECT_FALSE(reply.ok) << c.args;
    EXPECT_EQ(reply.json, c.reply);
  }
  EXPECT_EQ(bodies_run, 0) << "a refused call runs no body";
}

TEST_F(BridgeTest, ExtraKeysAreIgnoredAndOptionalArgumentsMayBeNullOrMissing) {
  auto reply = call("set_replay_enabled", "{\"enabled\":true,\"x\":1}");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.json, "true");
  EXPECT_EQ(call("list_clips", "{}").json, "500");
  EXPECT_EQ(call("list_clips", "{\"limit\":null}").json, "500");
  EXPECT_EQ(call("list_clips", "{\"limit\":20}").json, "20");
  reply = call("list_clips", "{\"limit\":-1}");
  EXPECT_FALSE(reply.ok);
  // Position 0 means the reply starts with this text; the decoder's wording after it is left open.
  EXPECT_EQ(reply.json.rfind("\"invalid args `limit` for command `list_clips`: invalid ", 0), 0u)
      << reply.json;
}

TEST_F(BridgeTest, ARawBodyToAJsonCommandIsRefused) {
  auto done = std::make_shared<std::promise<Reply>>();
  // The refusal comes when the body asks for its key: argument() sees the raw bytes first and
  // never searches for the key.
  shell.invoke_raw("shot", "set_replay_enabled", "\x01\x02", {{"x-width", "1"}},
                   [done](Reply reply) { done->set_value(reply); });
  auto reply = done->get_future().get();
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.json,
            "\"invalid args `enabled` for command `set_replay_enabled`: command "
            "set_replay_enabled expected a value for key enabled but the IPC call used a bytes "
            "payload\"");
}

TEST_F(BridgeTest, AFailingOrThrowingBodyRepliesExactlyOnce) {
  auto reply = call("fails", "{}");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.json, "\"A save is already in progress\"");
  reply = call("throws", "{}");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.json, "\"Command throws failed: broken body\"");
  // A later call's reply comes after every earlier one of the same kind had its single reply.
  reply = call("reads_an_error", "{}");
  EXPECT_FALSE(reply.ok);
  // The colon shows that the exception was caught as a std::exception, whose own text follows.
  EXPECT_EQ(reply.json.rfind("\"Command reads_an_error failed: ", 0), 0u) << reply.json;
  reply = call("throws_a_number", "{}");
  EXPECT_FALSE(reply.ok);
  // No reason follows the sentence here, since a thrown number carries no text to add.
  EXPECT_EQ(reply.json, "\"Command throws_a_number failed\"");
  call("set_replay_enabled", "{\"enabled\":false}");
  // This test makes five calls with one reply each; a second reply to an earlier call would raise
  // the count.
  EXPECT_EQ(replies, 5);
}

}  // namespace
}  // namespace quenda::app
