/*
 * Runs the real trash and volume services against temporary folders and checks the outcome on
 * disk. Each trash test first calls data_home, which points XDG_DATA_HOME at a shared temporary
 * folder before GLib looks at it, and then works on files in a folder of its own. What was moved
 * is read back from the files and info folders of that shared trash. The volume test compares the
 * service with a direct statvfs call on the same folder.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/statvfs.h>

#include <fstream>

#include "platform/tests/temporary_folder.hpp"
#include "platform/trash.hpp"
#include "platform/volume_space.hpp"

namespace quenda::platform {
namespace {

namespace fs = std::filesystem;

std::string text_of(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The trash is found through $XDG_DATA_HOME, which GLib reads once: the tests share one.
const fs::path& data_home() {
  static testing::TemporaryFolder folder;
  // The initialiser runs on the first call only, so whichever test comes first sets the variable.
  // The folder above is static as well and lasts until the process ends.
  static const fs::path home = [] {
    const fs::path data = folder / "data";
    fs::create_directories(data);
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    return data;
  }();
  return home;
}

TEST(TrashTest, AFileLandsInTheHomeTrashWithItsOrigin) {
  const fs::path trash = data_home() / "Trash";
  testing::TemporaryFolder folder;
  const fs::path clip = folder / "Clips" / "Replay 1 ü.mp4";
  fs::create_directories(clip.parent_path());
  std::ofstream(clip) << "clip";

  ASSERT_TRUE(real_trash().move_to_trash(clip).ok());
  EXPECT_FALSE(fs::exists(clip));
  EXPECT_EQ(text_of(trash / "files" / "Replay 1 ü.mp4"), "clip");
  const std::string info = text_of(trash / "info" / "Replay 1 ü.mp4.trashinfo");
  EXPECT_NE(info.find("[Trash Info]"), std::string::npos);
  EXPECT_NE(info.find("Path=" + (folder / "Clips").string() + "/Replay%201%20%C3%BC.mp4"),
            std::string::npos)
      << info;
  EXPECT_NE(info.find("DeletionDate="), std::string::npos);

  // The file is gone after the first move, so a second one has to report an error.
  auto missing = real_trash().move_to_trash(clip);
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().text().find("to the trash"), std::string::npos);
}

TEST(TrashTest, ALinkIsThrownAwayItselfAndNeverWhatItPointsTo) {
  const fs::path trash = data_home() / "Trash";
  testing::TemporaryFolder folder;
  std::ofstream(folder / "notes.txt") << "notes";
  fs::create_directory(folder / "games");
  std::ofstream(folder / "games" / "a.mp4") << "clip";
  fs::create_symlink(folder / "notes.txt", folder / "x.mp4");
  fs::create_directory_symlink(folder / "games", folder / "games.mp4");

  for (const char* link : {"x.mp4", "games.mp4"}) {
    SCOPED_TRACE(link);
    ASSERT_TRUE(real_trash().move_to_trash(folder / link).ok());
    // symlink_status looks at the link itself. A plain exists would follow it and could not tell a
    // removed link from a dangling one.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / link)));
    EXPECT_TRUE(fs::is_symlink(trash / "files" / link));
  }
  EXPECT_EQ(text_of(folder / "notes.txt"), "notes");
  EXPECT_EQ(text_of(folder / "games" / "a.mp4"), "clip");
}

TEST(TrashTest, APathWithANulByteIsRefused) {
  data_home();
  testing::TemporaryFolder folder;
  fs::create_directory(folder / "sub");
  std::ofstream(folder / "sub" / "a.mp4") << "clip";
  // The explicit length of 9 keeps the NUL and what follows it; a plain literal would end after
  // "/sub". Code that treats this path as a C string would see the folder "sub", which is why the
  // file inside it is checked at the end.
  const fs::path cut = folder.path().string() + std::string("/sub\0.mp4", 9);

  auto refused = real_trash().move_to_trash(cut);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().text().find("to the trash: the path holds a NUL byte"),
            std::string::npos)
      << refused.error().text();
  EXPECT_EQ(text_of(folder / "sub" / "a.mp4"), "clip");
}

TEST(VolumesTest, TellsTheWholeVolumeAsStatvfsDoes) {
  testing::TemporaryFolder folder;
  auto space = real_volumes().space(folder.path());
  ASSERT_TRUE(space.ok());
  struct statvfs volume;
  ASSERT_EQ(::statvfs(folder.path().c_str(), &volume), 0);
  EXPECT_EQ(space->total_bytes, std::uint64_t{volume.f_blocks} * volume.f_frsize);
  // Other programs may use the disk between the two measurements, so only half of the free space
  // seen here is demanded.
  EXPECT_GE(space->free_bytes, std::uint64_t{volume.f_bavail} * volume.f_frsize / 2);
  EXPECT_FALSE(real_volumes().space(folder / "missing").ok());
}

}  // namespace
}  // namespace quenda::platform
