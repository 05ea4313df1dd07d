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

// The trash is found through $XDG_DATA_HOME, which GLib reads once: one test sets it.
TEST(TrashTest, AFileLandsInTheHomeTrashWithItsOrigin) {
  testing::TemporaryFolder folder;
  ASSERT_EQ(::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1), 0);
  fs::create_directories(folder / "data");
  const fs::path clip = folder / "Clips" / "Replay 1 ü.mp4";
  fs::create_directories(clip.parent_path());
  std::ofstream(clip) << "clip";

  ASSERT_TRUE(real_trash().move_to_trash(clip).ok());
  EXPECT_FALSE(fs::exists(clip));
  EXPECT_EQ(text_of(folder / "data" / "Trash" / "files" / "Replay 1 ü.mp4"), "clip");
  const std::string info = text_of(folder / "data" / "Trash" / "info" / "Replay 1 ü.mp4.trashinfo");
  EXPECT_NE(info.find("[Trash Info]"), std::string::npos);
  EXPECT_NE(info.find("Path=" + (folder / "Clips").string() + "/Replay%201%20%C3%BC.mp4"),
            std::string::npos)
      << info;
  EXPECT_NE(info.find("DeletionDate="), std::string::npos);

  auto missing = real_trash().move_to_trash(clip);
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().text().find("to the trash"), std::string::npos);
}

TEST(VolumesTest, TellsTheWholeVolumeAsStatvfsDoes) {
  testing::TemporaryFolder folder;
  auto space = real_volumes().space(folder.path());
  ASSERT_TRUE(space.ok());
  struct statvfs volume;
  ASSERT_EQ(::statvfs(folder.path().c_str(), &volume), 0);
  EXPECT_EQ(space->total_bytes, std::uint64_t{volume.f_blocks} * volume.f_frsize);
  EXPECT_GE(space->free_bytes, std::uint64_t{volume.f_bavail} * volume.f_frsize / 2);
  EXPECT_FALSE(real_volumes().space(folder / "missing").ok());
}

}  // namespace
}  // namespace quenda::platform
