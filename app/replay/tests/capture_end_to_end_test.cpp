// Instant Replay through the command driver with the real capture engine, under an X server and
// a PulseAudio of the test's own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "app/replay/tests/command_driver.hpp"
#include "common/json/parse.hpp"
#include "common/json/write.hpp"
#include "platform/process.hpp"
#include "platform/testing/test_services.hpp"
#include "platform/tests/temporary_folder.hpp"

namespace quenda::app {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string ffprobe_streams(const std::string& path) {
  platform::ProgramStart start;
  start.program = "/usr/bin/ffprobe";
  start.arguments = {"-v",      "error", "-show_entries", "stream=codec_type,codec_name", "-of",
                     "csv=p=0", path};
  start.output = platform::StreamSetup::piped;
  auto child = platform::real_process_launcher().start(start);
  if (!child) return child.error().text();
  auto text = child->output->read_to_end();
  auto status = child->process->wait();
  if (!status || !status->success()) return "ffprobe failed";
  return text ? *text : text.error().text();
}

TEST(CaptureEndToEnd, InstantReplayOnThenASavedReplayIsAPlayableClip) {
  quenda::testing::TestXServer display;
  quenda::testing::TestSoundServer sound(
      std::vector<std::pair<std::string, std::string>>{{"quenda_test", "QuendaTest"}});
  platform::testing::TemporaryFolder home;
  testing::prepare_capture_home(home.path(), display.display(), sound.server());

  testing::CommandDriver driver(QUENDA_CMD);
  ASSERT_TRUE(driver.send(R"({"cmd":"set_replay_enabled","args":{"enabled":true}})"));
  auto enabled = driver.reply(1);
  ASSERT_TRUE(enabled.has_value());
  ASSERT_EQ(*enabled->find("ok"), json::Value(true)) << json::to_compact(*enabled);

  // A few seconds in the buffer.
  auto buffered = driver.read_until([](const json::Value& line) {
    const json::Value* event = line.find("event");
    if (!event || *event != json::Value("replay://status")) return false;
    const json::Value* seconds = line.find("payload")->find("bufferedSeconds");
    return seconds && seconds->is_unsigned() && seconds->as_unsigned() >= 3;
  });
  ASSERT_TRUE(buffered.has_value());

  ASSERT_TRUE(driver.send(R"({"cmd":"save_replay"})"));
  // The folder watcher announces the new file too; the save's own announcement names it.
  auto changed = driver.read_until([](const json::Value& line) {
    const json::Value* event = line.find("event");
    const json::Value* payload = line.find("payload");
    return event && *event == json::Value("library://changed") && payload && payload->is_object() &&
           payload->find("path");
  });
  ASSERT_TRUE(changed.has_value());
  auto saved = driver.reply(2);
  ASSERT_TRUE(saved.has_value());
  ASSERT_EQ(*saved->find("ok"), json::Value(true)) << json::to_compact(*saved);
  std::string path = saved->find("value")->find("path")->as_string();
  EXPECT_EQ(*changed->find("payload")->find("path"), json::Value(path));
  EXPECT_THAT(path, StartsWith((home / "clips").string()));
  EXPECT_EQ(*saved->find("value")->find("game"), json::Value(""));

  // Filed in the clip library with its game and track titles.
  ASSERT_TRUE(driver.send(R"({"cmd":"list_clips"})"));
  auto listed = driver.reply(3);
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(*listed->find("ok"), json::Value(true)) << json::to_compact(*listed);
  const json::Value* clip = nullptr;
  for (const json::Value& entry : listed->find("value")->as_array())
    if (*entry.find("path") == json::Value(path)) clip = &entry;
  ASSERT_NE(clip, nullptr) << json::to_compact(*listed);
  EXPECT_EQ(*clip->find("mode"), json::Value("replay"));
  // The engine reports no game on this system: a desktop clip has no game name.
  EXPECT_EQ(*clip->find("gameName"), json::Value("")) << json::to_compact(*clip);
  // Six separate tracks; the library names the application tracks by what was heard on them.
  const json::Array& tracks = clip->find("tracks")->as_array();
  ASSERT_EQ(tracks.size(), 6u) << json::to_compact(*clip);
  EXPECT_EQ(tracks[0], json::Value("Mixed audio"));
  EXPECT_EQ(tracks[1], json::Value("System"));
  EXPECT_EQ(tracks[2], json::Value("Microphone"));

  std::string streams = ffprobe_streams(path);
  EXPECT_THAT(streams, HasSubstr("h264,video"));
  EXPECT_THAT(streams, HasSubstr("audio"));

  // A game recording on the same engine: started, a few seconds long, stopped and filed.
  ASSERT_TRUE(driver.send(R"({"cmd":"toggle_recording_cmd"})"));
  auto started = driver.reply(4);
  ASSERT_TRUE(started.has_value());
  ASSERT_EQ(*started->find("ok"), json::Value(true)) << json::to_compact(*started);
  auto recorded = driver.read_until([](const json::Value& line) {
    const json::Value* event = line.find("event");
    if (!event || *event != json::Value("replay://status")) return false;
    const json::Value* seconds = line.find("payload")->find("recordingSeconds");
    return seconds && seconds->is_unsigned() && seconds->as_unsigned() >= 2;
  });
  ASSERT_TRUE(recorded.has_value());
  ASSERT_TRUE(driver.send(R"({"cmd":"toggle_recording_cmd"})"));
  auto stopped = driver.reply(5);
  ASSERT_TRUE(stopped.has_value());
  ASSERT_EQ(*stopped->find("ok"), json::Value(true)) << json::to_compact(*stopped);
  std::string recording = stopped->find("value")->find("path")->as_string();
  EXPECT_THAT(recording, StartsWith((home / "clips").string()));
  EXPECT_NE(recording, path);
  EXPECT_THAT(ffprobe_streams(recording), HasSubstr("h264,video"));
}

}  // namespace
}  // namespace quenda::app
