// The library's commands through the program's command driver, on a tree of real clips.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "app/library/tests/clip_folder_fixture.hpp"
#include "app/media/tests/media_fixtures.hpp"
#include "common/json/parse.hpp"
#include "common/json/write.hpp"
#include "platform/tests/temporary_folder.hpp"

namespace quenda::library {
namespace {

namespace fs = std::filesystem;

// Runs the command driver as a separate process, with its configuration and data folders moved
// into the temporary folder. Settings, index and trash are therefore real files that a test can
// prepare before a run and read after it.
class DriverTest : public testing::ClipFolderTest {
 protected:
  void SetUp() override {
    fs::create_directories(folder / "config" / "Quenda");
    fs::create_directories(folder / "data" / "Quenda");
    // The settings must be on disk before the driver starts, since they tell it the output folder.
    // The unnamed stream closes at the end of this statement, so the file is complete by then.
    std::ofstream(folder / "config" / "Quenda" / "settings.json")
        << json::to_compact(json::Object{{"outputDir", out.string()}});
  }

  // Runs the driver on the lines; its output lines by kind: replies by number, and events.
  void drive(const std::vector<std::string>& lines) {
    std::string input;
    for (const auto& line : lines)
      input += line + "\n";
    // Going through env sets the two variables for the child process alone and leaves the test's
    // own environment as it was.
    const std::string output =
        media::testing::run_program("/usr/bin/env",
                                    {"XDG_CONFIG_HOME=" + (folder / "config").string(),
                                     "XDG_DATA_HOME=" + (folder / "data").string(), QUENDA_CMD},
                                    input);
    // Each run starts a new process that numbers its replies from 1 again, so results of an
    // earlier run must not stay behind.
    replies.clear();
    events.clear();
    std::istringstream printed(output);
    for (std::string text; std::getline(printed, text);) {
      auto line = json::parse(text);
      // A failed ASSERT leaves this function but not the test that called it; a reply missing
      // afterwards makes replies.at() throw.
      ASSERT_TRUE(line.ok()) << text;
      if (const json::Value* number = line->find("reply")) {
        replies[number->as_unsigned()] = *line;
      } else {
        events.push_back(*line);
      }
    }
  }
  // A file that cannot be opened reads as an empty string, so a missing file shows up as a
  // difference in text.
  static std::string text_of(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Keyed by the place of the command among the input lines, counted from 1: the third line's
  // answer is replies.at(3).
  std::map<std::uint64_t, json::Value> replies;
  std::vector<json::Value> events;
};

TEST_F(DriverTest, ListsDeletesAndMeasuresThroughTheCommands) {
  const fs::path older = put_clip("Replay_1.mp4", 1'700'000'000);
  const fs::path newer = put_clip("VALORANT/Replay_2.mkv", 1'700'000'100);
  // The index is keyed by the clip's full path. The older clip gets no entry, to show what is
  // listed without one.
  std::ofstream(folder / "data" / "Quenda" / "clips.json") << json::to_compact(json::Object{
      {newer.string(), json::Object{{"game", "VALORANT-Win64-Shipping.exe"},
                                    {"gameName", "VALORANT"},
                                    {"mode", "replay"},
                                    {"tracks", json::Array{"Mixed audio", "System"}}}}});

  drive({R"({"cmd":"list_clips","args":{}})", R"({"cmd":"list_clips","args":{"limit":-1}})",
         R"({"cmd":"disk_info"})",
         json::to_compact(json::Object{
             {"cmd", "delete_clip"},
             {"args", json::Object{{"path", (out / ".." / "elsewhere" / "x.mp4").string()}}}})});

  const json::Value& listed = *replies.at(1).find("value");
  ASSERT_EQ(listed.as_array().size(), 2u) << json::to_compact(listed);
  const json::Value& first = listed.as_array()[0];
  EXPECT_EQ(*first.find("path"), json::Value(newer.string()));
  EXPECT_EQ(*first.find("gameName"), json::Value("VALORANT"));
  EXPECT_EQ(*first.find("collection"), json::Value("VALORANT"));
  EXPECT_EQ(*first.find("tracks"), json::Value(json::Array{"Mixed audio", "System"}));
  EXPECT_NEAR(first.find("probe")->find("duration")->as_floating(), 2.0, 0.1);
  // Titles in the probe are separate from the index: the second track is "System" in the entry
  // written above, but "Microphone" in the probe.
  EXPECT_EQ(*first.find("probe")->find("audio")->as_array()[1].find("title"),
            json::Value("Microphone"));
  EXPECT_EQ(*listed.as_array()[1].find("path"), json::Value(older.string()));
  EXPECT_EQ(*listed.as_array()[1].find("mode"), json::Value("replay"));

  EXPECT_EQ(*replies.at(2).find("ok"), json::Value(false));
  EXPECT_EQ(*replies.at(2).find("value"),
            json::Value("invalid args `limit` for command `list_clips`: invalid value: integer "
                        "`-1`, expected u64"));

  // df prints a line with two column titles and then the two numbers, so two words are skipped
  // before size and used are read.
  std::istringstream df(
      media::testing::run_program("/usr/bin/df", {"-B1", "--output=size,used", out.string()}));
  std::string header;
  std::uint64_t size = 0, used = 0;
  df >> header >> header >> size >> used;
  const json::Value& disk = *replies.at(3).find("value");
  EXPECT_EQ(disk.find("total")->as_unsigned(), size);
  // Signed, because the free space may have moved either way since the command ran and the
  // difference can be negative. Size less used also counts blocks reserved for root, which df's
  // own column of available space would leave out.
  const auto free = static_cast<std::int64_t>(disk.find("free")->as_unsigned());
  // Other programs write meanwhile: within a hundredth of the disk.
  EXPECT_LT(std::llabs(free - static_cast<std::int64_t>(size - used)),
            static_cast<std::int64_t>(size / 100));
  EXPECT_EQ(*disk.find("drive"), json::Value("/"));

  EXPECT_EQ(*replies.at(4).find("value"), json::Value("That file is outside the replay folder"));
  // Listing, measuring and a refused deletion change nothing, so no event is sent.
  EXPECT_TRUE(events.empty());

  // A second process, which has to find the clip's entry in clips.json on disk. Its reply is
  // number 1 again.
  drive({json::to_compact(
      json::Object{{"cmd", "delete_clip"}, {"args", json::Object{{"path", newer.string()}}}})});
  EXPECT_EQ(*replies.at(1).find("ok"), json::Value(true));
  EXPECT_FALSE(fs::exists(newer));
  // The trash follows the freedesktop.org layout under the data folder: the file itself goes to
  // `files`, and a .trashinfo of the same name in `info` keeps its original path.
  const fs::path trash = folder / "data" / "Trash";
  EXPECT_TRUE(fs::exists(trash / "files" / "Replay_2.mkv"));
  const std::string info = text_of(trash / "info" / "Replay_2.mkv.trashinfo");
  EXPECT_NE(info.find("Path=" + newer.string()), std::string::npos) << info;
  // The deleted clip had the sole entry, so the saved index is now an empty object.
  EXPECT_EQ(text_of(folder / "data" / "Quenda" / "clips.json"), "{}");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(json::to_compact(events[0]),
            json::to_compact(json::Object{{"event", "library://changed"},
                                          {"payload", json::Object{{"deleted", newer.string()}}},
                                          {"to", nullptr}}));
}

// Paths as a hostile page may send them, against the real trash.
TEST_F(DriverTest, UnsafePathsAreRefusedAndALinkIsTrashedItself) {
  const fs::path in_sub = put_clip("sub/Replay_1.mp4", 1'700'000'000);
  std::ofstream(out / "clip.MP4.tmp") << "not a clip";
  std::ofstream(out / "notes.txt") << "notes";
  fs::create_symlink(out / "notes.txt", out / "x.mp4");
  auto call = [](const char* command, const std::string& path) {
    return json::to_compact(json::Object{{"cmd", command}, {"args", json::Object{{"path", path}}}});
  };
  // The explicit lengths keep the NUL byte inside the string: "/sub", the NUL and ".mp4" make 4 +
  // 1 + 4 = 9 bytes, and the longer name 13 + 1 + 4 = 18. As strings both end in .mp4, but a
  // system call stops at the NUL and would see the folder `sub` or the .tmp file.
  drive({call("delete_clip", out.string() + std::string("/sub\0.mp4", 9)),
         call("delete_clip", out.string() + std::string("/clip.MP4.tmp\0.mp4", 18)),
         call("reveal_clip", out.string() + std::string("/sub\0.mp4", 9)),
         call("delete_clip", (out / "x.mp4").string())});

  for (std::uint64_t refused : {1, 2, 3}) {
    EXPECT_EQ(*replies.at(refused).find("ok"), json::Value(false)) << refused;
    EXPECT_EQ(*replies.at(refused).find("value"),
              json::Value("That file is outside the replay folder"));
  }
  // Had the path been cut at the NUL, the whole `sub` folder would have gone to the trash with
  // this clip in it.
  EXPECT_TRUE(fs::exists(in_sub));
  EXPECT_EQ(text_of(out / "clip.MP4.tmp"), "not a clip");

  EXPECT_EQ(*replies.at(4).find("ok"), json::Value(true));
  // symlink_status looks at the link itself; a plain exists() follows it and would miss a link
  // left behind with its target gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(out / "x.mp4")));
  EXPECT_EQ(text_of(out / "notes.txt"), "notes");
  const fs::path trash = folder / "data" / "Trash";
  EXPECT_TRUE(fs::is_symlink(trash / "files" / "x.mp4"));
  EXPECT_FALSE(fs::exists(trash / "files" / "sub"));
  // Four commands give one event, since the three refusals send none.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(*events[0].find("payload")->find("deleted"), json::Value((out / "x.mp4").string()));
}

TEST_F(DriverTest, AClipNamedInNoUtf8LeavesTheOthersListed) {
  // The byte E9 is é in Latin-1 but not valid UTF-8 here, so the name cannot be put into JSON
  // text. This clip is the newer one and would otherwise come first.
  const fs::path latin1 = put_clip("latin1_\xE9t\xE9.mp4", 1'700'000'100);
  const fs::path kept = put_clip("Replay_1.mp4", 1'700'000'000);
  drive({R"({"cmd":"list_clips","args":{}})"});
  const json::Value& listed = *replies.at(1).find("value");
  // An error comes back as a string in the same field, so the type is checked before the list is
  // read.
  ASSERT_TRUE(listed.is_array()) << json::to_compact(listed);
  ASSERT_EQ(listed.as_array().size(), 1u);
  EXPECT_EQ(*listed.as_array()[0].find("path"), json::Value(kept.string()));
}

}  // namespace
}  // namespace quenda::library
