/*
 * Runs the listing, deleting, cut-folder and disk-space functions on real files in a temporary
 * folder. The base fixture holds the real media tools, probe cache and index beside a fake trash
 * and file manager; the volumes and the ClipFiles that ties the parts together are added by each
 * user of it. Files get set modification times, because the listing order depends on them. Real
 * videos are made where the probe result is checked, and elsewhere a few bytes of text do.
 * Deletion tests look at the error, the fake trash and what is left on disk.
 */
#include "app/library/clip_list.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "app/library/tests/clip_folder_fixture.hpp"
#include "app/media/tests/media_fixtures.hpp"
#include "common/json/parse.hpp"
#include "common/json/record.hpp"
#include "common/json/write.hpp"
#include "common/log.hpp"
#include "platform/fake/file_manager.hpp"
#include "platform/fake/trash.hpp"
#include "platform/fake/volume_space.hpp"
#include "platform/tests/temporary_folder.hpp"

namespace quenda::library {
namespace {

namespace fs = std::filesystem;

using testing::set_time;

// The parts of the clip files over a temporary folder; each test chooses the volumes.
class ClipPartsTest : public ::testing::Test {
 protected:
  // Comes first because the members below take paths inside it, and members are destroyed in
  // reverse, so the folder outlives them.
  platform::testing::TemporaryFolder folder;
  media::MediaTools tools{QUENDA_RUNTIME_DIR, folder / "data", platform::real_files(),
                          platform::real_process_launcher()};
  media::ProbeCache probes{tools};
  ClipIndex index{platform::real_files(), folder / "data" / "clips.json"};
  platform::fake::FakeTrash trash{folder / "trash"};
  platform::fake::FakeFileManager file_manager;
};

class ClipListTest : public ClipPartsTest {
 protected:
  fs::path out = folder / "out";
  // Declared before the clip files, which are constructed with it.
  platform::fake::FakeVolumes volumes;
  ClipFiles clips{platform::real_files(), index, probes, trash, file_manager, volumes};

  fs::path put(const fs::path& relative, std::int64_t time, std::string_view content = "data") {
    const fs::path path = out / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << content;
    // The stream above is a temporary that is closed by the end of its statement; dating the file
    // any earlier would let the write change the time again.
    set_time(path, time);
    return path;
  }
  fs::path put_clip(const fs::path& relative, std::int64_t time) {
    return testing::put_clip(out, relative, time, 1);
  }
  static const ClipEntry* find(const std::vector<ClipEntry>& entries, const fs::path& path) {
    for (const auto& entry : entries) {
      // The pointer leads into the caller's vector, so it may be used only while that vector lives
      // and is not changed.
      if (entry.path == path.string()) return &entry;
    }
    return nullptr;
  }
};

TEST_F(ClipListTest, ListsTheClipsOfTheTreeNewestFirstWithTheirFacts) {
  const fs::path replay = put_clip("Replay_1.mp4", 1'700'000'100);
  const fs::path valorant = put_clip("VALORANT/Replay_2.mkv", 1'700'000'200);
  const fs::path lost_cut = put("Cut/Replay_1_trimmed_12-30-00.mp4", 1'700'000'300);
  const fs::path recorded_cut = put("Cut/VALORANT/Replay_2_trimmed_1.mp4", 1'700'000'400);
  const fs::path plain_cut = put("Cut/plain.mp4", 1'700'000'050);
  const fs::path mov = put("clip.MOV", 1'700'000'050);
  const fs::path deep4 = put("a/b/c/d/Recording_deep.webm", 1'700'000'010);
  // Hidden and temporary names, a foreign extension and a file five folders down; "a/b/c/d" above,
  // at four, is still listed. They are dated newest, so one listed by mistake would come first.
  for (const char* skipped :
       {".hidden.mp4", "x.tmp.mp4", "clip.MP4.tmp", "notes.txt", "a/b/c/d/e/deep5.mp4"}) {
    put(skipped, 1'700'000'500);
  }
  put("empty.mp4", 1'700'000'500, "");
  fs::create_directories(folder / "elsewhere");
  std::ofstream(folder / "elsewhere" / "outside.mp4") << "x";
  // A link to a folder is not followed, so "outside.mp4" must not appear in the list.
  fs::create_directory_symlink(folder / "elsewhere", out / "link");

  ClipMeta meta;
  meta.game = "VALORANT-Win64-Shipping.exe";
  meta.game_name = "VALORANT";
  meta.mode = "replay";
  meta.tracks = {"Mixed audio", "System"};
  meta.events = {{3.5, "kill", "Kill"}};
  meta.scanned = true;
  meta.scan_version = 3;
  index.store(valorant.string(), meta);
  // Gives the source a cut with the range 1 to 2, which is checked below as its only cut and
  // range.
  index.record_cut(valorant.string(), recorded_cut.string(), {"Mixed audio"}, 1, 2);
  ClipMeta old_scan;
  old_scan.scanned = true;
  // One below the version stored for the other clip: this scan counts as stale and no longer as
  // scanned.
  old_scan.scan_version = 2;
  index.store(replay.string(), old_scan);

  const auto entries = collect_clips(clips, out, 500);
  std::vector<std::string> listed;
  for (const auto& entry : entries)
    listed.push_back(fs::path(entry.path).lexically_relative(out));
  // "Cut/plain.mp4" and "clip.MOV" have the same time and keep the order of the walk. The empty
  // file is missing although it has a clip's name.
  EXPECT_EQ(listed, (std::vector<std::string>{
                        "Cut/VALORANT/Replay_2_trimmed_1.mp4", "Cut/Replay_1_trimmed_12-30-00.mp4",
                        "VALORANT/Replay_2.mkv", "Replay_1.mp4", "Cut/plain.mp4", "clip.MOV",
                        "a/b/c/d/Recording_deep.webm"}));

  const ClipEntry* source = find(entries, valorant);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->name, "Replay_2");
  EXPECT_EQ(source->collection, "VALORANT");
  EXPECT_EQ(source->game_name, "VALORANT");
  EXPECT_EQ(source->mode, "replay");
  EXPECT_TRUE(source->valorant);
  EXPECT_TRUE(source->scanned);
  EXPECT_FALSE(source->stale);
  EXPECT_EQ(source->events.size(), 1u);
  EXPECT_EQ(source->tracks, (std::vector<std::string>{"Mixed audio", "System"}));
  EXPECT_EQ(source->cuts, std::vector<std::string>{recorded_cut.string()});
  EXPECT_EQ(source->cut_ranges, (std::vector<std::array<double, 2>>{{1.0, 2.0}}));
  EXPECT_EQ(source->modified, 1'700'000'200u);
  EXPECT_EQ(source->size, fs::file_size(valorant));
  ASSERT_TRUE(source->probe.has_value());
  EXPECT_EQ(source->probe->find("audio")->as_array().size(), 2u);

  const ClipEntry* cut = find(entries, recorded_cut);
  ASSERT_NE(cut, nullptr);
  EXPECT_TRUE(cut->is_cut);
  EXPECT_EQ(cut->cut_from, valorant.string());
  // The leading "Cut" folder is not part of the collection, so a cut is grouped with its source;
  // one directly in "Cut" has an empty collection.
  EXPECT_EQ(cut->collection, "VALORANT");
  EXPECT_FALSE(cut->probe.has_value());  // not a real video

  // A cut whose record is lost is still known by its name and folder.
  const ClipEntry* lost = find(entries, lost_cut);
  ASSERT_NE(lost, nullptr);
  EXPECT_TRUE(lost->is_cut);
  // The stem before "_trimmed_" is "replay_1", which leads to Replay_1.mp4 without regard to case.
  EXPECT_EQ(lost->cut_from, replay.string());
  EXPECT_EQ(lost->collection, "");
  const ClipEntry* first = find(entries, replay);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->cuts, std::vector<std::string>{lost_cut.string()});
  // The range was known only to the lost record, so cuts and cut_ranges can differ in length and
  // must not be paired by position blindly.
  EXPECT_TRUE(first->cut_ranges.empty());
  EXPECT_FALSE(first->scanned);
  EXPECT_TRUE(first->stale);
  // The stored entry has no mode, so it is taken from the "Replay_" at the start of the name.
  EXPECT_EQ(first->mode, "replay");
  EXPECT_EQ(first->game_name, "");

  const ClipEntry* plain = find(entries, plain_cut);
  ASSERT_NE(plain, nullptr);
  EXPECT_TRUE(plain->is_cut);
  // Its folder alone makes it a cut; with no marker in the name there is no source to find.
  EXPECT_EQ(plain->cut_from, "");
  EXPECT_EQ(find(entries, mov)->mode, "unknown");
  EXPECT_EQ(find(entries, deep4)->mode, "recording");
  // Folder levels are joined with backslashes on this platform too, and the same text serves as
  // the game name when the index has none.
  EXPECT_EQ(find(entries, deep4)->collection, "a\\b\\c\\d");
  EXPECT_EQ(find(entries, deep4)->game_name, "a\\b\\c\\d");

  // The limit keeps the newest; the name maps still see every file.
  const auto newest = collect_clips(clips, out, 1);
  ASSERT_EQ(newest.size(), 1u);
  EXPECT_EQ(newest[0].path, recorded_cut.string());
  EXPECT_TRUE(collect_clips(clips, out, 0).empty());
  EXPECT_TRUE(collect_clips(clips, folder / "missing", 500).empty());
}

TEST_F(ClipListTest, ClipsOfOneSecondKeepTheWalkOrder) {
  // Created in another order than expected below, so the result cannot come from the order of
  // creation.
  for (const char* name : {"b.mp4", "a.mp4", "c/a.mp4", "d.mp4"})
    put(name, 1'700'000'000);
  std::vector<std::string> listed;
  for (const auto& entry : collect_clips(clips, out, 10)) {
    listed.push_back(fs::path(entry.path).lexically_relative(out));
  }
  EXPECT_EQ(listed, (std::vector<std::string>{"a.mp4", "b.mp4", "c/a.mp4", "d.mp4"}));
}

TEST_F(ClipListTest, OnlyClipsInsideTheOutputFolderAreThrownAway) {
  const fs::path clip = put("VALORANT/Replay_1.mp4", 1'700'000'000);
  put("notes.txt", 1'700'000'000);
  fs::create_directories(folder / "elsewhere");
  std::ofstream(folder / "elsewhere" / "x.mp4") << "x";
  fs::create_directory_symlink(folder / "elsewhere", out / "link");
  std::ofstream(folder / "outish.mp4") << "x";
  fs::create_directories(folder / "out2");
  std::ofstream(folder / "out2" / "x.mp4") << "x";
  index.store(clip.string(), ClipMeta{});

  // The paths try leaving through "..", passing through a linked folder, a file that is no clip,
  // neighbours whose names begin with "out", and the output folder itself. All get the same error,
  // and nothing may reach the trash.
  for (const fs::path& refused :
       {out / ".." / "elsewhere" / "x.mp4", out / "link" / "x.mp4", out / "notes.txt",
        folder / "out2" / "x.mp4", folder / "outish.mp4",
        out / "VALORANT" / ".." / ".." / "elsewhere" / "x.mp4", out}) {
    auto deleted = move_to_recycle_bin(clips, out, refused.string());
    ASSERT_FALSE(deleted.ok()) << refused;
    EXPECT_EQ(deleted.error().text(), "That file is outside the replay folder");
  }
  EXPECT_TRUE(trash.trashed().empty());
  EXPECT_TRUE(fs::exists(folder / "elsewhere" / "x.mp4"));

  trash.fail_next(Error("Could not move it to the trash: Permission denied"));
  auto failed = move_to_recycle_bin(clips, out, clip.string());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text(), "Could not move it to the trash: Permission denied");
  // The entry goes only after the trash has taken the file; a failed attempt must leave the clip
  // with its record.
  EXPECT_TRUE(index.clip_meta(clip.string()).has_value());

  ASSERT_TRUE(move_to_recycle_bin(clips, out, clip.string()).ok());
  EXPECT_EQ(trash.trashed(), std::vector<fs::path>{clip});
  EXPECT_FALSE(index.clip_meta(clip.string()).has_value());
  // A root given through a link to it is the same folder.
  fs::create_directory_symlink(out, folder / "out-link");
  const fs::path other = put("Replay_2.mp4", 1'700'000'000);
  EXPECT_TRUE(is_library_clip(folder / "out-link", other));
}

TEST_F(ClipListTest, PathsWithANulByteAreOutsideTheReplayFolder) {
  const fs::path in_sub = put("sub/Replay_1.mp4", 1'700'000'000);
  const fs::path not_a_clip = put("clip.MP4.tmp", 1'700'000'000);
  // The lengths 9 and 18 are needed because a plain literal would end at the NUL. Each text ends
  // in ".mp4", but a system call reads only up to the NUL and would act on the folder "sub" or on
  // "clip.MP4.tmp".
  for (const std::string& refused : {out.string() + std::string("/sub\0.mp4", 9),
                                     out.string() + std::string("/clip.MP4.tmp\0.mp4", 18)}) {
    EXPECT_FALSE(is_library_clip(out, refused));
    auto deleted = move_to_recycle_bin(clips, out, refused);
    ASSERT_FALSE(deleted.ok());
    EXPECT_EQ(deleted.error().text(), "That file is outside the replay folder");
  }
  EXPECT_TRUE(trash.trashed().empty());
  EXPECT_TRUE(fs::exists(in_sub));
  EXPECT_TRUE(fs::exists(not_a_clip));
}

TEST_F(ClipListTest, ALinkNamedAsAClipIsThrownAwayItselfNotWhatItPointsTo) {
  const fs::path notes = put("notes.txt", 1'700'000'000, "notes");
  fs::create_symlink(notes, out / "x.mp4");
  ASSERT_TRUE(move_to_recycle_bin(clips, out, (out / "x.mp4").string()).ok());
  // Only the folder part of a path may be resolved: resolving the last name as well would throw
  // away notes.txt.
  EXPECT_EQ(trash.trashed(), std::vector<fs::path>{out / "x.mp4"});
  EXPECT_TRUE(fs::is_symlink(folder / "trash" / "x.mp4"));
  EXPECT_TRUE(fs::exists(notes));
  // Through a link to the output folder, the link's own folder is resolved.
  fs::create_directory_symlink(out, folder / "out-link");
  const fs::path clip = put("Replay_1.mp4", 1'700'000'000);
  ASSERT_TRUE(
      move_to_recycle_bin(clips, out, (folder / "out-link" / "Replay_1.mp4").string()).ok());
  EXPECT_EQ(trash.trashed().back(), clip);
}

TEST_F(ClipListTest, AClipWhosePathIsNoUtf8IsLeftOutWithALogLineAndTheOthersList) {
  const fs::path latin1 = put("latin1_\xE9t\xE9.mp4", 1'700'000'100);
  const fs::path kept = put("Replay_1.mp4", 1'700'000'000);
  std::vector<std::string> logged;
  log::set_sink([&](const log::Entry& entry) { logged.emplace_back(entry.message); });
  const auto entries = collect_clips(clips, out, 500);
  log::set_sink(log::line_sink([](std::string_view) {}));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].path, kept.string());
  EXPECT_EQ(logged, std::vector<std::string>{"The clip " + out.string() +
                                             "/latin1_\\xE9t\\xE9.mp4 is left out of the clip "
                                             "list: its path is not UTF-8 text"});
  // The remaining entries must still form valid JSON, which one path with raw Latin-1 bytes could
  // prevent.
  EXPECT_TRUE(json::parse(json::to_compact(record::to_value(entries))).ok());
}

TEST_F(ClipListTest, CutsGoBelowCutAtTheirSourceFolder) {
  EXPECT_EQ(cut_folder_for(out, out / "VALORANT" / "Replay_1.mp4"), out / "Cut" / "VALORANT");
  // A cut of a cut stays in the same folder and does not go into a second "Cut" below it.
  EXPECT_EQ(cut_folder_for(out, out / "Cut" / "VALORANT" / "Replay_1_trimmed_1.mp4"),
            out / "Cut" / "VALORANT");
  EXPECT_EQ(cut_folder_for(out, out / "Replay_1.mp4"), out / "Cut");
  // A source outside the output folder has its cuts placed beside it.
  EXPECT_EQ(cut_folder_for(out, folder / "else" / "a.mp4"), folder / "else");
}

TEST_F(ClipListTest, DiskInfoMeasuresTheNearestExistingFolder) {
  fs::create_directories(out);
  volumes.report(platform::VolumeSpace{100, 1000});
  // Neither "not" nor "yet" exists, so the question goes to "out", as the recorded call shows.
  EXPECT_EQ(json::to_compact(disk_info(clips, out / "not" / "yet")),
            R"({"drive":"/","free":100,"total":1000})");
  EXPECT_EQ(volumes.asked(), std::vector<fs::path>{out});
  volumes.report(std::nullopt);
  // When the volume gives no answer, both numbers are 0 and the drive is still named.
  EXPECT_EQ(json::to_compact(disk_info(clips, out)), R"({"drive":"/","free":0,"total":0})");
}

class DiskInfoTest : public ClipPartsTest {};

TEST_F(DiskInfoTest, MatchesDfForTheVolume) {
  ClipFiles clips{platform::real_files(),  index, probes, trash, file_manager,
                  platform::real_volumes()};
  const json::Value info = disk_info(clips, folder.path());
  // With -B1 the sizes are in bytes. The two column titles are read first so that the numbers
  // after them parse.
  std::istringstream df(media::testing::run_program(
      "/usr/bin/df", {"-B1", "--output=size,used", folder.path().string()}));
  std::string header_size, header_used;
  std::uint64_t size = 0, used = 0;
  df >> header_size >> header_used >> size >> used;
  EXPECT_EQ(info.find("total")->as_unsigned(), size);
  // Other programs write meanwhile: allow a little drift of the free space.
  const auto free = static_cast<std::int64_t>(info.find("free")->as_unsigned());
  // Free space here is size minus used, which includes blocks reserved for the superuser, unlike
  // the available column of df. The signed difference may go either way by up to 64 MiB.
  EXPECT_LT(std::llabs(free - static_cast<std::int64_t>(size - used)), 64 << 20);
}

}  // namespace
}  // namespace quenda::library
