// The command driver as a reviewer runs it: lines in, one reply per call and the events out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <map>

#include "common/json/parse.hpp"
#include "common/json/write.hpp"
#include "platform/process.hpp"
#include "platform/tests/temporary_folder.hpp"

namespace quenda {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Each test gets its own folder and its own empty maps and events. A test calls run once with all
// its lines and then compares what run collected, so the line numbers in the checks are positions
// in that one list, counted from 1.
class QuendaCmdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto [name, sub] :
         {std::pair{"XDG_CONFIG_HOME", "config"}, {"XDG_DATA_HOME", "data"}, {"HOME", "home"}}) {
      ::setenv(name, (folder / sub).c_str(), 1);
    }
  }

  // Runs the driver on the lines; replies by line number (each counted) and the events.
  void run(const std::vector<std::string>& lines) {
    platform::ProgramStart program;
    program.program = QUENDA_CMD_PROGRAM;
    program.input = platform::StreamSetup::piped;
    program.output = platform::StreamSetup::piped;
    auto child = platform::real_process_launcher().start(program);
    ASSERT_TRUE(child.ok()) << child.error().text();
    // ASSERT leaves only run when it fails; the test body then goes on to its own checks with
    // whatever was collected up to that point.
    for (const auto& line : lines)
      ASSERT_TRUE(child->input->write(line + "\n").ok());
    // The end of the input is what ends a driver that was sent no quit line. Without it,
    // read_to_end below would go on waiting for the output to close.
    child->input->close();
    auto output = child->output->read_to_end();
    ASSERT_TRUE(output.ok());
    auto status = child->process->wait();
    ASSERT_TRUE(status.ok() && status->success());
    std::size_t start = 0;
    while (start < output->size()) {
      // For a last line without a newline, end is npos and the count end - start is larger than
      // what is left, which substr cuts to the rest of the text.
      std::size_t end = output->find('\n', start);
      auto parsed = json::parse(std::string_view(*output).substr(start, end - start));
      ASSERT_TRUE(parsed.ok()) << output->substr(start, end - start);
      // A line with a "reply" key must also carry "value" and "ok"; a line without one must be an
      // event.
      if (const auto* reply = parsed->find("reply")) {
        auto number = reply->as_unsigned();
        // A second reply to the same line raises this to 2, while replies and ok would just keep
        // the later one.
        ++reply_count[number];
        // Kept as JSON text, so a string value is compared with its quotes and a null as the word
        // null.
        replies[number] = json::to_compact(*parsed->find("value"));
        ok[number] = parsed->find("ok")->as_bool();
      } else {
        events.push_back(parsed->find("event")->as_string());
      }
      start = end == std::string::npos ? output->size() : end + 1;
    }
  }

  platform::testing::TemporaryFolder folder;
  std::map<std::uint64_t, std::string> replies;
  std::map<std::uint64_t, int> reply_count;
  std::map<std::uint64_t, bool> ok;
  std::vector<std::string> events;
};

TEST_F(QuendaCmdTest, EveryCallGetsOneReplyWithTheBridgesSentences) {
  run({
      R"({"cmd":"Quit"})",
      R"({"cmd":"delete_clip","args":{}})",
      R"({"cmd":"delete_clip","args":{"path":5}})",
      R"({"cmd":"get_state","args":{"extra":true}})",
      R"({"cmd":"delete_clip","body":"\u0001\u0002","headers":{"x-width":"1"}})",
      R"({"cmd":"delete_clip","args":{"path":"/nowhere/clip.mp4"}})",
      R"({"cmd":"list_clips","args":{"limit":null}})",
      R"({"cmd":"list_clips","args":{"limit":-1}})",
  });
  // Checked first because indexing ok or replies for an unanswered line yields false or an empty
  // string, and EXPECT_FALSE below can't tell that from a refusal.
  for (std::uint64_t line = 1; line <= 8; ++line) {
    EXPECT_EQ(reply_count[line], 1) << "line " << line;
  }
  EXPECT_EQ(replies[1], "\"Command Quit not found\"");
  EXPECT_EQ(replies[2],
            "\"invalid args `path` for command `delete_clip`: command delete_clip missing "
            "required key path\"");
  EXPECT_EQ(replies[3],
            "\"invalid args `path` for command `delete_clip`: invalid type: integer `5`, "
            "expected a string\"");
  EXPECT_TRUE(ok[4]);
  // Only the two ends of the state are pinned; the disk's details between them depend on the
  // machine.
  EXPECT_THAT(replies[4],
              StartsWith("{\"audio\":null,\"autostart\":false,\"caps\":null,\"devices\":null,"
                         "\"disk\":{\"drive\":"));
  EXPECT_THAT(replies[4], HasSubstr(",\"version\":\"1.2.1\",\"voice\":null}"));
  EXPECT_EQ(replies[5],
            "\"invalid args `path` for command `delete_clip`: command delete_clip expected a "
            "value for key path but the IPC call used a bytes payload\"");
  EXPECT_FALSE(ok[6]) << "a failing body still replies once";
  EXPECT_TRUE(ok[7]);
  EXPECT_EQ(replies[7], "[]");
  EXPECT_FALSE(ok[8]);
  EXPECT_THAT(replies[8], StartsWith("\"invalid args `limit` for command `list_clips`: "));
}

TEST_F(QuendaCmdTest, ThePagesSettingsAndLauncherCommands) {
  run({
      R"({"cmd":"set_capture_prefs","args":{"prefs":{"recFps":1000}}})",
      R"({"cmd":"set_capture_prefs","args":{"prefs":[null,30,null,null,null,null,null]}})",
      R"({"cmd":"launcher_action","args":{"action":"chat"}})",
      R"({"cmd":"set_key_remap","args":{"enabled":false,"rules":[{"from":300,"to":1}]}})",
      R"({"cmd":"key_remap_pause","args":{"paused":true}})",
      R"({"cmd":"open_editor","args":{"path":null}})",
  });
  // The reply carries the value that was kept: 1000 was sent and 60 comes back.
  EXPECT_THAT(replies[1], HasSubstr("\"recFps\":60,"));
  EXPECT_FALSE(ok[2]);
  EXPECT_THAT(replies[2], StartsWith("\"invalid args `prefs` for command `set_capture_prefs`: "));
  EXPECT_EQ(replies[3], "null");
  // The rule from key 300 is dropped without failing the call, so the list comes back empty.
  EXPECT_THAT(replies[4], HasSubstr("\"keyRemapEnabled\":false,\"keyRemaps\":[],"));
  EXPECT_EQ(replies[5], "null");
  EXPECT_EQ(replies[6], "null");
  // Events carry no line number, so they are counted over all six calls together.
  EXPECT_EQ(std::count(events.begin(), events.end(), "app://settings"), 2);
  EXPECT_EQ(std::count(events.begin(), events.end(), "hud://toast"), 2);
  EXPECT_EQ(std::count(events.begin(), events.end(), "replay://state"), 1);
}

// Doesn't use run, which closes the input and so would end the driver even if quit did nothing.
TEST_F(QuendaCmdTest, QuitEndsTheDriverWhileItsInputStaysOpen) {
  platform::ProgramStart program;
  program.program = QUENDA_CMD_PROGRAM;
  program.input = platform::StreamSetup::piped;
  program.output = platform::StreamSetup::piped;
  auto child = platform::real_process_launcher().start(program);
  ASSERT_TRUE(child.ok()) << child.error().text();
  ASSERT_TRUE(child->input->write("{\"cmd\":\"quit\"}\n").ok());
  auto status = child->process->wait_for(std::chrono::minutes(1));
  ASSERT_TRUE(status.ok());
  // An ok status without a value means the minute ran out. The kill comes before FAIL, which
  // returns from the test.
  if (!status->has_value()) {
    EXPECT_TRUE(child->process->kill().ok());
    FAIL() << "quenda-cmd still ran a minute after quit";
  }
  EXPECT_TRUE((*status)->success());
  // Can be read after the exit because the pipe keeps what the driver wrote, here a short reply.
  auto output = child->output->read_to_end();
  ASSERT_TRUE(output.ok());
  EXPECT_THAT(*output, HasSubstr("{\"reply\":1,\"ok\":true,\"value\":null}"));
}

}  // namespace
}  // namespace quenda
