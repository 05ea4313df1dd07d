// A screen recording through the program's command driver: the overlay freezes the monitor,
// rec_start records an area of a real Xvfb with the sound of a real PulseAudio, rec_stop keeps
// it.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "common/json/parse.hpp"
#include "common/json/write.hpp"
#include "platform/process.hpp"
#include "platform/testing/test_services.hpp"

namespace quenda::recorder {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace services = quenda::testing;

// One command for the child: compact JSON on a line of its own. It carries no number; the test
// expects the replies to be numbered from 1 in the order the commands were sent.
std::string call(const std::string& name, const json::Value& args) {
  return json::to_compact(json::Object{{"cmd", name}, {"args", args}}) + "\n";
}

TEST(RecorderDriverTest, OverlayThenStartAndStopLeaveAnMp4) {
  services::TestXServer x("1920x1080x24");
  services::TestSoundServer sound({{"speakers", "Speakers"}, {"micsink", "Mic"}});
  sound.run({"pactl", "set-default-sink", "speakers"});
  // The monitor source of the second sink serves as the microphone, so no sound hardware is
  // needed.
  sound.run({"pactl", "set-default-source", "micsink.monitor"});
  const fs::path folder = services::make_private_folder("quenda-rec-driver");
  fs::create_directories(folder / "config" / "Quenda");
  // The temporary stream closes at the end of this statement, so the settings are written out
  // before the child starts. With the countdown off, "recording" directly follows "starting" in
  // the phases checked below.
  std::ofstream(folder / "config" / "Quenda" / "settings.json")
      << json::to_compact(json::Object{{"shotDir", (folder / "captures").string()},
                                       {"recCountdown", false},
                                       {"recFps", 30},
                                       {"recMic", true}});
  platform::ProgramStart start;
  // Going through env sets the variables for the child alone and leaves the test's own environment
  // as it is.
  start.program = "/usr/bin/env";
  start.arguments = {"XDG_CONFIG_HOME=" + (folder / "config").string(),
                     "XDG_DATA_HOME=" + (folder / "data").string(), "DISPLAY=" + x.display(),
                     "PULSE_SERVER=" + sound.server(), QUENDA_CMD};
  start.input = platform::StreamSetup::piped;
  start.output = platform::StreamSetup::piped;
  auto child = platform::real_process_launcher().start(start);
  ASSERT_TRUE(child.ok());
  std::vector<json::Value> lines;
  // Reads up to the reply with this number and tells whether its "ok" is true; false also when the
  // output ends or a read fails first. Events met on the way are kept in lines for the checks at
  // the end, and text that is not JSON is skipped.
  auto read_until_reply = [&](std::uint64_t number) {
    while (auto line = child->output->read_line()) {
      if (!line->has_value()) break;
      auto parsed = json::parse(**line);
      if (!parsed.ok()) continue;
      lines.push_back(*parsed);
      const json::Value* reply = parsed->find("reply");
      if (reply && reply->as_unsigned() == number) return *parsed->find("ok") == json::Value(true);
    }
    return false;
  };
  ASSERT_TRUE(child->input->write(call("shot_take", json::Object{{"kind", "record"}})).ok());
  ASSERT_TRUE(read_until_reply(1));
  // The overlay opens on the main thread after the reply: its frozen monitor is set once
  // "shot://open" is out.
  bool opened = false;
  // Unlike read_until_reply, this loop does not keep what it reads, so events taken here stay out
  // of the later checks.
  while (!opened) {
    auto line = child->output->read_line();
    if (!line.ok() || !line->has_value()) break;
    auto parsed = json::parse(**line);
    if (!parsed.ok()) continue;
    const json::Value* event = parsed->find("event");
    opened = event && event->as_string() == "shot://open";
  }
  ASSERT_TRUE(opened);
  // The size asked for is odd both ways, while H.264 in yuv420p needs even sizes, so a saved file
  // also shows that such an area can be recorded.
  ASSERT_TRUE(
      child->input
          ->write(call(
              "rec_start",
              json::Object{{"req", json::Object{{"x", 100}, {"y", 50}, {"w", 641}, {"h", 361}}}}))
          .ok());
  ASSERT_TRUE(read_until_reply(2));
  std::this_thread::sleep_for(3s);
  ASSERT_TRUE(child->input->write(call("rec_stop", json::Object{{"discard", false}})).ok());
  ASSERT_TRUE(read_until_reply(3));
  child->input->close();
  // The output is read to its end before the wait, so events sent after the last reply are kept
  // and a full pipe cannot block the child.
  while (auto line = child->output->read_line()) {
    if (!line->has_value()) break;
    if (auto parsed = json::parse(**line); parsed.ok()) lines.push_back(*parsed);
  }
  (void)child->process->wait();

  std::vector<std::string> phases;
  std::string name;
  std::string saved;
  std::vector<std::string> toasts;
  // Lines without an event, such as replies, are passed over. The recording's name and saved path
  // keep the last value seen, phases and toasts the whole sequence.
  for (const auto& line : lines) {
    const json::Value* event = line.find("event");
    if (!event) continue;
    const json::Value& payload = *line.find("payload");
    if (event->as_string() == "rec://state") {
      phases.push_back(payload.find("phase")->as_string());
      if (const json::Value* given = payload.find("name")) name = given->as_string();
    } else if (event->as_string() == "shots://changed") {
      saved = payload.as_string();
    } else if (event->as_string() == "hud://toast") {
      toasts.push_back(payload.find("title")->as_string());
    }
  }
  // The whole list is compared, so a repeated or extra phase fails too.
  EXPECT_EQ(phases, (std::vector<std::string>{"starting", "recording", "finishing", "idle"}));
  EXPECT_TRUE(std::regex_match(name, std::regex("Screen recording \\d{4}-\\d\\d-\\d\\d "
                                                "\\d\\d-\\d\\d-\\d\\d")))
      << name;
  EXPECT_EQ(fs::path(saved).parent_path(), folder / "captures");
  EXPECT_TRUE(std::regex_match(fs::path(saved).filename().string(),
                               std::regex("Screen recording \\d{4}-\\d\\d-\\d\\d "
                                          "\\d\\d-\\d\\d-\\d\\d\\.mp4")));
  EXPECT_TRUE(fs::exists(saved));
  EXPECT_NE(std::find(toasts.begin(), toasts.end(), "Recording saved"), toasts.end());
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

}  // namespace
}  // namespace quenda::recorder
