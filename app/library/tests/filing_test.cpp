/*
 * Checks what happens to a clip just after it is saved: whether it moves into a folder named after
 * its game, what the index then holds for it, and whether it is queued for a scan. Files are
 * really moved and copied in a temporary folder, through a file layer that can be told to fail an
 * operation or to act as if folders lay on separate volumes. The returned path is where the clip
 * ended up, and the index entry is looked up under it. Failed filing thus shows as the clip's old
 * path coming back.
 */
#include "app/library/filing.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "app/library/tests/clip_folder_fixture.hpp"
#include "common/json/parse.hpp"
#include "platform/fake/files.hpp"
#include "platform/tests/temporary_folder.hpp"

namespace quenda::library {
namespace {

namespace fs = std::filesystem;
using platform::fake::FileOperation;

class FilingTest : public testing::ClipFolderTest {
 protected:
  // Clips start out here, outside the output folder, so a clip that stays put is easy to tell from
  // one that was filed.
  fs::path saves = folder / "engine";
  platform::fake::FakeFiles files;
  ClipIndex index{files, folder / "data" / "clips.json"};
  std::vector<std::string> queued;
  // Needs `files` and `index`, so it is declared after both. Queued paths are just collected, and
  // no scan runs in these tests.
  FilingServices services{files, index, [this](const std::string& path) { queued.push_back(path); },
                          4242};
  records::Settings settings;

  // Defaults for the tests: filing on and separate audio tracks. A test that needs something else
  // changes the settings before it files a clip.
  void SetUp() override {
    settings.output_dir = out.string();
    settings.organize_by_game = true;
    settings.audio_tracks = "separate";
  }

  fs::path saved_clip(const std::string& name = "Replay_1.mp4", std::string_view content = "clip") {
    fs::create_directories(saves);
    std::ofstream(saves / name) << content;
    return saves / name;
  }
  static std::string text_of(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // A missing folder gives an empty list, just like an empty one. The names are sorted because
  // directory iteration has no fixed order; hidden files are included, so leftovers of a copy
  // would show.
  static std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    if (!fs::exists(dir)) return names;
    for (const auto& entry : fs::directory_iterator(dir)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // Files a clip as a replay with no list of heard applications; tests that need another mode or a
  // list call file_saved_clip themselves.
  std::string file(const fs::path& clip, std::string_view game) {
    return file_saved_clip(services, clip.string(), game, settings, "replay", json::Value());
  }
};

TEST_F(FilingTest, AValorantReplayIsFiledInItsGameFolderAndQueuedForTheScan) {
  const fs::path clip = saved_clip();
  const std::string filed = file(clip, "VALORANT-Win64-Shipping.exe");
  EXPECT_EQ(filed, (out / "VALORANT" / "Replay_1.mp4").string());
  EXPECT_EQ(text_of(filed), "clip");
  EXPECT_FALSE(fs::exists(clip));
  auto meta = index.clip_meta(filed);
  ASSERT_TRUE(meta.has_value());
  EXPECT_EQ(meta->game, "VALORANT-Win64-Shipping.exe");
  EXPECT_EQ(meta->game_name, "VALORANT");
  EXPECT_EQ(meta->mode, "replay");
  // With no list of applications, the three application tracks get numbered titles in place of
  // names.
  EXPECT_EQ(meta->tracks, (std::vector<std::string>{"Mixed audio", "System", "Microphone", "App 1",
                                                    "App 2", "App 3"}));
  // The real clock is used, so there is just a lower bound, which a time left at zero would fail.
  EXPECT_GT(meta->saved_at, 1'600'000'000u);
  EXPECT_EQ(queued, std::vector<std::string>{filed});

  // With filing off the clip stays, and is still queued.
  settings.organize_by_game = false;
  const fs::path second = saved_clip("Replay_2.mp4");
  EXPECT_EQ(file(second, "VALORANT-Win64-Shipping.exe"), second.string());
  EXPECT_TRUE(fs::exists(second));
  EXPECT_EQ(queued.size(), 2u);
}

// Filing is on, but without a game there is no folder to choose: the clip stays, still gets its
// index entry and is not queued.
TEST_F(FilingTest, ADesktopCaptureStaysWithNoGameAndNoScan) {
  const fs::path clip = saved_clip();
  EXPECT_EQ(file(clip, ""), clip.string());
  auto meta = index.clip_meta(clip.string());
  ASSERT_TRUE(meta.has_value());
  EXPECT_EQ(meta->game_name, "");
  EXPECT_TRUE(queued.empty());
}

TEST_F(FilingTest, GameFolderNames) {
  const std::pair<const char*, std::string> cases[] = {
      {"con-game.exe", "Game"},
      {"lpt-game.exe", "Game"},
      {"blank-game.exe", "Game"},
      {"dots-game.exe", "Game"},
      {"com4-game.exe", "COM4"},
      {"con-txt-game.exe", "CON.txt"},
      {"swtor.exe", "Star_ Wars _ The _Old_ Republic_"},
      {"tiny-game.exe", std::string(80, 'x')},
      {"cs2.exe", "Counter-Strike 2"},
  };
  for (const auto& [exe, expected_name] : cases) {
    std::string expected = expected_name;
    // The 80 x's in the table merely mark the long name, which is built here as 8 times 10
    // letters, 80 characters in all.
    if (expected == std::string(80, 'x')) {
      std::string long_name;
      for (int i = 0; i < 8; ++i)
        long_name += "Abcdefghij";
      expected = long_name;
    }
    EXPECT_EQ(game_folder_name(exe), expected) << exe;
  }
}

TEST_F(FilingTest, AClashTakesTheFirstFreeNumberAndReplacesNothing) {
  fs::create_directories(out / "Counter-Strike 2");
  // Each file holds its own name as its content, so an overwritten one could be recognised.
  // Numbering starts at 2: with the plain name, _2 and _3 taken, the clip becomes Replay_1_4.mp4.
  for (const char* taken : {"Replay_1.mp4", "Replay_1_2.mp4", "Replay_1_3.mp4"}) {
    std::ofstream(out / "Counter-Strike 2" / taken) << taken;
  }
  const std::string filed = file(saved_clip(), "cs2.exe");
  EXPECT_EQ(filed, (out / "Counter-Strike 2" / "Replay_1_4.mp4").string());
  EXPECT_EQ(text_of(out / "Counter-Strike 2" / "Replay_1.mp4"), "Replay_1.mp4");
  EXPECT_EQ(text_of(filed), "clip");
}

TEST_F(FilingTest, ANameTakenBetweenTheCheckAndTheMoveIsNotReplaced) {
  fs::create_directories(out / "Counter-Strike 2");
  std::ofstream(out / "Counter-Strike 2" / "Replay_1.mp4") << "other";
  // The check finds the name free, as when the other file appears right after it.
  files.fail(FileOperation::info, Error("Could not look at it"));
  // The move itself must refuse to replace a file. The plain name looks free, the move to it
  // fails, and the next number, 2, is tried.
  const std::string filed = file(saved_clip(), "cs2.exe");
  EXPECT_EQ(filed, (out / "Counter-Strike 2" / "Replay_1_2.mp4").string());
  EXPECT_EQ(text_of(out / "Counter-Strike 2" / "Replay_1.mp4"), "other");
  EXPECT_EQ(text_of(filed), "clip");
}

TEST_F(FilingTest, AcrossVolumesOrAfterAFailedRenameTheClipIsCopied) {
  for (bool separate_volumes : {true, false}) {
    SCOPED_TRACE(separate_volumes ? "across volumes" : "rename fails");
    // Each round starts from an empty output folder; otherwise the clip filed in the first round
    // would push the second to Replay_1_2.mp4.
    fs::remove_all(out);
    if (separate_volumes) {
      files.separate_volumes(true);
    } else {
      // Back to one volume, so that a rename is tried and its failure is what leads to the copy.
      files.separate_volumes(false);
      files.fail(FileOperation::rename, Error("Could not rename: Operation not permitted"));
    }
    const fs::path clip = saved_clip();
    const std::string filed = file(clip, "cs2.exe");
    EXPECT_EQ(filed, (out / "Counter-Strike 2" / "Replay_1.mp4").string());
    EXPECT_EQ(text_of(filed), "clip");
    EXPECT_FALSE(fs::exists(clip));
    // No hidden copy is left behind.
    EXPECT_EQ(names_in(out / "Counter-Strike 2"), std::vector<std::string>{"Replay_1.mp4"});
    EXPECT_TRUE(index.clip_meta(filed).has_value());
  }
}

TEST_F(FilingTest, AFailedCopyLeavesTheClipWhereItWasAndNothingInTheGameFolder) {
  files.separate_volumes(true);
  files.fail(FileOperation::copy, Error("Could not copy: No space left on device"));
  const fs::path clip = saved_clip();
  EXPECT_EQ(file(clip, "cs2.exe"), clip.string());
  EXPECT_EQ(text_of(clip), "clip");
  EXPECT_TRUE(names_in(out / "Counter-Strike 2").empty());
  // The metadata is kept under the old path, so a clip that could not be filed still has its
  // entry.
  EXPECT_TRUE(index.clip_meta(clip.string()).has_value());

  // A copy that fails half-way through removes its hidden file itself (the real copy).
  files.separate_volumes(true);
  fs::create_directories(out / "Counter-Strike 2");
  fs::permissions(out / "Counter-Strike 2", fs::perms::owner_read | fs::perms::owner_exec);
  // Without write permission no file can be created in the folder, but root is not held back by
  // that, so the check is skipped for root.
  if (::geteuid() != 0) {
    EXPECT_EQ(file(clip, "cs2.exe"), clip.string());
    EXPECT_TRUE(names_in(out / "Counter-Strike 2").empty());
  }
  // The checks above are EXPECTs, so this line is reached even when they fail and the folder gets
  // its write permission back.
  fs::permissions(out / "Counter-Strike 2", fs::perms::owner_all);
}

TEST_F(FilingTest, AFolderThatCannotBeMadeKeepsTheClipInPlace) {
  files.fail(FileOperation::create_folders, Error("Could not create the folder"));
  const fs::path clip = saved_clip();
  EXPECT_EQ(file(clip, "cs2.exe"), clip.string());
  EXPECT_TRUE(index.clip_meta(clip.string()).has_value());
}

TEST_F(FilingTest, ApplicationTracksAreTitledByWhatWasHeard) {
  // One entry for each application track. The first names two programs, which are joined; the
  // empty list and the 5, which is no list, both give "Unused"; the fourth has no track left, as
  // there are three, and is dropped.
  auto apps = json::parse(R"([["discord.exe","chrome.exe"],[],5,["msedge.exe"]])");
  ASSERT_TRUE(apps.ok());
  const fs::path clip = saved_clip();
  // With filing off the clip keeps its path, so both calls below write to the same index entry and
  // the second replaces the first.
  settings.organize_by_game = false;
  file_saved_clip(services, clip.string(), "", settings, "recording", *apps);
  EXPECT_EQ(index.clip_meta(clip.string())->tracks,
            (std::vector<std::string>{"Mixed audio", "System", "Microphone", "Discord + Chrome",
                                      "Unused", "Unused"}));
  EXPECT_EQ(index.clip_meta(clip.string())->mode, "recording");

  // Mixed audio has a single track, so the applications play no part in its title.
  settings.audio_tracks = "mixed";
  file_saved_clip(services, clip.string(), "", settings, "recording", *apps);
  EXPECT_EQ(index.clip_meta(clip.string())->tracks, std::vector<std::string>{"Mixed audio"});
}

}  // namespace
}  // namespace quenda::library
