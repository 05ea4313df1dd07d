// scan_highlights through the program's command driver, with the scripted fake FFmpeg in the
// runtime folder of a copy of the driver.
#include <gtest/gtest.h>

#include <fstream>

#include "app/highlights/tests/scan_fixture.hpp"
#include "common/json/parse.hpp"
#include "common/json/write.hpp"
#include "platform/process.hpp"

namespace quenda::highlights {
namespace {

namespace fs = std::filesystem;

// Runs the real command driver as a child process with its own config and data folders, so a test
// sees the same lines of JSON and the same clips.json as a user of the program would. A test
// scripts its clips first, sends a call over the pipe, and looks at the stored index after the
// driver has exited.
class ScanCommandTest : public testing::ScriptedClips {
 protected:
  // These paths are worked out while the fixture is constructed, so the inherited folder has to be
  // set by then, not in SetUp.
  fs::path driver = folder / "bin" / "quenda-cmd";
  fs::path clips_json = folder / "data" / "Quenda" / "clips.json";

  void SetUp() override {
    // The driver finds FFmpeg beside itself: the fake's runtime folder must sit there.
    fs::create_directories(folder / "bin");
    runtime = folder / "bin" / "runtime";
    // A hard link saves copying the program but cannot cross file systems; in that case the driver
    // is copied.
    std::error_code not_linked;
    fs::create_hard_link(QUENDA_CMD, driver, not_linked);
    if (not_linked) fs::copy_file(QUENDA_CMD, driver);
    testing::ScriptedClips::SetUp();
    fs::create_directories(folder / "config" / "Quenda");
    fs::create_directories(folder / "data" / "Quenda");
  }

  // The driver over this test's folders, its input and output piped.
  auto start_driver() {
    platform::ProgramStart start;
    // Going through env sets the two variables for the driver alone and leaves the test process's
    // own environment untouched.
    start.program = "/usr/bin/env";
    start.arguments = {"XDG_CONFIG_HOME=" + (folder / "config").string(),
                       "XDG_DATA_HOME=" + (folder / "data").string(), driver.string()};
    start.input = platform::StreamSetup::piped;
    start.output = platform::StreamSetup::piped;
    return platform::real_process_launcher().start(start);
  }

  // Sends one call, then reads the output until the clip `last` is announced; the lines read.
  std::vector<json::Value> call_until_changed(const json::Value& args, const std::string& last) {
    auto child = start_driver();
    EXPECT_TRUE(child.ok());
    if (!child) return {};
    const std::string line =
        json::to_compact(json::Object{{"cmd", "scan_highlights"}, {"args", args}}) + "\n";
    EXPECT_TRUE(child->input->write(line).ok());
    std::vector<json::Value> lines;
    // The whole payload is compared, so a change announced for an earlier clip in the same call
    // does not end the reading.
    const json::Value done = json::Object{{"path", last}};
    for (;;) {
      auto text = child->output->read_line();
      // Stops on a read error as well as at the end of the output.
      if (!text || !*text) break;
      auto parsed = json::parse(**text);
      EXPECT_TRUE(parsed.ok()) << **text;
      if (!parsed) continue;
      lines.push_back(*parsed);
      // The reply to the call has no "event" key, so it is collected but can never end the loop.
      const json::Value* event = parsed->find("event");
      if (event && *event == json::Value("library://changed") && *parsed->find("payload") == done) {
        break;
      }
    }
    // The closed input tells the driver to finish. The rest of its output is drained before the
    // wait, so it cannot block on a full pipe.
    child->input->close();
    (void)child->output->read_to_end();
    EXPECT_TRUE(child->process->wait()->success());
    return lines;
  }

  // The clip's entry in clips.json, or a null value when it has none.
  json::Value stored(const std::string& path) {
    std::ifstream in(clips_json);
    auto index = json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
    EXPECT_TRUE(index.ok());
    const json::Value* entry = index.ok() ? index->find(path) : nullptr;
    return entry ? *entry : json::Value();
  }

  // Lines as compact text, so a mismatch prints readable JSON in the test's output.
  static std::vector<std::string> compact(const std::vector<json::Value>& lines) {
    std::vector<std::string> out;
    for (const auto& line : lines)
      out.push_back(json::to_compact(line));
    return out;
  }
};

// The text the driver is expected to print for an event; "to" is null in each of them.
std::string event_line(std::string_view name, const json::Object& payload) {
  return json::to_compact(json::Object{{"event", name}, {"payload", payload}, {"to", nullptr}});
}

TEST_F(ScanCommandTest, AForcedScanClearsRescansAndAnnounces) {
  const std::string a = scripted_clip("a.mkv", 60);
  // The entry already counts as scanned at version 3, so only "force" gets it scanned again. Its
  // old kill must disappear, while the game name shows that the other fields survive. The
  // temporary stream closes at the end of the statement, so the file is complete before the driver
  // starts.
  std::ofstream(clips_json) << json::to_compact(json::Object{
      {a, json::Object{{"gameName", "VALORANT"},
                       {"events",
                        json::Array{json::Object{{"t", 1.0}, {"kind", "kill"}, {"label", "Kill"}}}},
                       {"scanned", true},
                       {"scanVersion", 3}}}});

  const auto lines =
      compact(call_until_changed(json::Object{{"paths", json::Array{a}}, {"force", true}}, a));
  // The progress at 0 is sent before decoding begins. The others come from the 25th and 50th
  // frames, 24 / 5 = 4.8 s and 49 / 5 = 9.8 s; a 75th frame would add 14.8 s.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       R"({"ok":true,"reply":1,"value":null})",
                       event_line("highlights://progress", {{"path", a}, {"t", 0.0}}),
                       event_line("highlights://progress", {{"path", a}, {"t", 4.8}}),
                       event_line("highlights://progress", {{"path", a}, {"t", 9.8}}),
                       event_line("library://changed", {{"path", a}})}));
  const json::Value entry = stored(a);
  EXPECT_EQ(*entry.find("events"), json::Value(json::Array{}));
  EXPECT_EQ(*entry.find("scanned"), json::Value(true));
  EXPECT_EQ(*entry.find("scanVersion"), json::Value(3));
  EXPECT_EQ(*entry.find("gameName"), json::Value("VALORANT"));

  // Without "force" the scanned clip is skipped; the clip after it, without an entry, is not.
  const std::string b = scripted_clip("b.mkv");
  // Clips are handled in the order given, so once b is announced, a has already been passed over.
  const auto again = compact(call_until_changed(json::Object{{"paths", json::Array{a, b}}}, b));
  // Each call starts a new driver, so the reply is numbered 1 again. Clip b ends before a 25th
  // frame and reports only the start.
  EXPECT_EQ(again, (std::vector<std::string>{
                       R"({"ok":true,"reply":1,"value":null})",
                       event_line("highlights://progress", {{"path", b}, {"t", 0.0}}),
                       event_line("library://changed", {{"path", b}})}));
  // Clip a is listed once, from the forced call, which shows that the second call did not decode
  // it.
  EXPECT_EQ(decoded(), (std::vector<std::string>{a, b}));
  EXPECT_EQ(*stored(b).find("scanVersion"), json::Value(3));
}

// A null "force" counts as not given, whereas "paths" must be present and must be a list.
TEST_F(ScanCommandTest, ArgumentsAreChecked) {
  const std::string b = scripted_clip("b.mkv");
  const auto lines =
      compact(call_until_changed(json::Object{{"paths", json::Array{b}}, {"force", nullptr}}, b));
  // Stops the test here if the driver gave no lines, since the next check reads the first one.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], R"({"ok":true,"reply":1,"value":null})");

  auto child = start_driver();
  ASSERT_TRUE(child.ok());
  // The first call passes a string where a list is expected, the second leaves the key out.
  ASSERT_TRUE(child->input
                  ->write(R"({"cmd":"scan_highlights","args":{"paths":"a.mkv"}})"
                          "\n"
                          R"({"cmd":"scan_highlights","args":{}})"
                          "\n")
                  .ok());
  // No event will follow refused calls, so the test closes the input and reads everything the
  // driver prints until it exits.
  child->input->close();
  const std::string output = child->output->read_to_end().value();
  EXPECT_TRUE(child->process->wait()->success());
  EXPECT_NE(output.find(R"("ok":false)"), std::string::npos) << output;
  EXPECT_NE(output.find("missing required key paths"), std::string::npos) << output;
}

}  // namespace
}  // namespace quenda::highlights
