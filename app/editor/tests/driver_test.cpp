// The editor's commands through the program's command driver, on real clips and real FFmpeg.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/editor/tests/editor_fixture.hpp"
#include "common/json/parse.hpp"
#include "common/json/write.hpp"

namespace quenda::editor {
namespace {

using namespace testing;

// Starts the command driver as a separate process and talks to it in JSON lines. Each test copies
// clips into a temporary video folder, then drive() sends the whole batch as input and sorts the
// printed lines into numbered replies and events. SetUp must write the settings first, since the
// driver reads its output folder from them. The environment variables keep its configuration and
// data inside the temporary folder.
class EditorDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(folder / "config" / "Quenda");
    fs::create_directories(videos);
    // The unnamed stream closes at the end of the statement, so the settings are on disk before
    // any driver starts.
    std::ofstream(folder / "config" / "Quenda" / "settings.json")
        << json::to_compact(json::Object{{"outputDir", videos.string()}});
  }

  // Runs the driver on the calls (name, arguments); the replies' values and the event lines.
  std::vector<json::Value> drive(const std::vector<std::pair<std::string, json::Value>>& calls) {
    std::string input;
    for (const auto& [name, args] : calls)
      input += json::to_compact(json::Object{{"cmd", name}, {"args", args}}) + "\n";
    // Going through env sets the two variables for the driver alone and leaves the test's own
    // environment as it was.
    const std::string output =
        media::testing::run_program("/usr/bin/env",
                                    {"XDG_CONFIG_HOME=" + (folder / "config").string(),
                                     "XDG_DATA_HOME=" + (folder / "data").string(), QUENDA_CMD},
                                    input);
    // One slot per call, filled by reply number, so the order in which replies are printed does
    // not matter.
    std::vector<json::Value> replies(calls.size());
    // Events are those of the latest run only.
    events.clear();
    std::istringstream printed(output);
    for (std::string text; std::getline(printed, text);) {
      auto line = json::parse(text);
      EXPECT_TRUE(line.ok()) << text;
      if (!line.ok()) continue;
      if (const json::Value* number = line->find("reply")) {
        // Reply numbers count from 1. A number outside the batch makes at() throw, 0 included,
        // because 0 - 1 wraps to a huge index.
        replies.at(number->as_unsigned() - 1) =
            json::Object{{"ok", *line->find("ok")}, {"value", *line->find("value")}};
      } else {
        events.push_back(text);
      }
    }
    return replies;
  }
  // Throws when the name is already taken, so a test uses each name once.
  fs::path put(const fs::path& fixture, const std::string& name) {
    fs::copy_file(fixture, videos / name);
    return videos / name;
  }
  static json::Value load(const fs::path& path, bool force = false) {
    return json::Object{{"path", path.string()}, {"forceProxy", force}};
  }
  // The reply must hold a "value", and the reference lives only as long as the reply.
  static const json::Value& value(const json::Value& reply) { return *reply.find("value"); }
  static std::string video_of(const json::Value& reply) {
    const json::Value* video = value(reply).find("video");
    return video && video->is_string() ? video->as_string() : "";
  }

  platform::testing::TemporaryFolder folder;
  fs::path videos = folder / "Videos";
  std::vector<std::string> events;
};

// Hides the fixture's function of the same name inside this file. It asks for the first video
// stream only, so audio streams add no lines to the answer.
std::string probe_text(const std::string& file, const std::string& entries) {
  return media::testing::run_program(
      real_ffprobe,
      {"-v", "error", "-select_streams", "v:0", "-show_entries", entries, "-of", "csv=p=0", file});
}

TEST_F(EditorDriverTest, LoadsGiveAPlayableVideoForEveryContainer) {
  auto& f = Fixtures::get();
  const fs::path mp4 = put(f.mp4_two_tracks(), "X.MP4");
  const fs::path mkv = put(f.mkv_three_tracks(), "clip.mkv");
  const fs::path webm = put(f.vp8_webm(), "clip.webm");
  const auto replies = drive({{"editor_load", load(mp4)},
                              {"editor_load", load(mkv)},
                              {"editor_load", load(mkv)},
                              {"editor_load", load(webm)},
                              {"editor_load", load(mp4, true)},
                              {"editor_load", load(videos / "gone.mp4")}});
  EXPECT_EQ(video_of(replies[0]), mp4.string());
  EXPECT_TRUE(video_of(replies[1]).ends_with("_remux.mp4")) << json::to_compact(replies[1]);
  // Loading the same clip again names the same remuxed file.
  EXPECT_EQ(video_of(replies[2]), video_of(replies[1]));
  EXPECT_EQ(value(replies[1]).find("stems")->as_array().size(), 3u);
  const std::string proxy = video_of(replies[3]);
  EXPECT_TRUE(proxy.ends_with("_proxy.mp4"));
  // The VP8 clip becomes H.264 and keeps its width of 320 and its 30 frames per second.
  EXPECT_EQ(probe_text(proxy, "stream=codec_name,width,r_frame_rate"), "h264,320,30/1\n");
  // The same clip played directly in the first reply, so the proxy here comes from the force flag
  // alone.
  EXPECT_TRUE(video_of(replies[4]).ends_with("_proxy.mp4"));
  EXPECT_EQ(*replies[5].find("ok"), json::Value(false));
  EXPECT_EQ(value(replies[5]), json::Value("Could not read this clip"));
}

TEST_F(EditorDriverTest, AnExportThroughTheDriverAnnouncesItsFile) {
  const fs::path clip = put(Fixtures::get().gop60_mp4(), "gop.mp4");
  json::Object request{{"input", clip.string()}, {"start", 2.5},         {"end", 4.0},
                       {"precise", false},       {"layout", "separate"}, {"tracks", json::Array{}},
                       {"overwrite", false},     {"name", "../../x"}};
  const auto replies = drive({{"editor_keyframes", json::Object{{"path", clip.string()}}},
                              {"export_clip", json::Object{{"req", request}}},
                              {"cancel_export", json::Object{}}});
  // 60 frames between keyframes at 60 frames per second puts one on every second of the 6 s clip.
  EXPECT_EQ(json::to_compact(value(replies[0])), "[0.0,1.0,2.0,3.0,4.0,5.0]");
  ASSERT_EQ(*replies[1].find("ok"), json::Value(true)) << json::to_compact(replies[1]);
  // The slashes become underscores and the leading dots go: "../../x" turns into ".._.._x", then
  // "_.._x", which stays inside the Cut folder.
  EXPECT_EQ(value(replies[1]), json::Value((videos / "Cut" / "_.._x.mp4").string()));
  EXPECT_EQ(value(replies[2]), json::Value());
  ASSERT_FALSE(events.empty());
  EXPECT_NE(events.back().find("library://changed"), std::string::npos);
}

}  // namespace
}  // namespace quenda::editor
