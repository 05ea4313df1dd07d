/*
 * Builds small folder trees in a temporary folder and checks which runtime folder is found from a
 * program's path, then checks that the build put its own runtime folder in place.
 */
#include "app/media/resource_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/paths.hpp"
#include "platform/tests/temporary_folder.hpp"

namespace quenda::media {
namespace {

namespace fs = std::filesystem;

TEST(ResourceFolderTest, TheNearestRuntimeWithLibobsAboveTheProgram) {
  platform::testing::TemporaryFolder folder;
  auto& files = platform::real_files();
  const fs::path program = folder / "build" / "app" / "quenda";
  fs::create_directories(program.parent_path());
  // No libobs exists anywhere yet, so the answer falls back to "runtime" beside the program,
  // although that folder was never created.
  EXPECT_EQ(resource_dir(files, program), folder / "build" / "app" / "runtime");

  fs::create_directories(folder / "build" / "runtime" / "obs" / "bin" / "64bit");
  // An empty file is enough: the search needs the library's presence, not its content.
  std::ofstream(folder / "build" / "runtime" / "obs" / "bin" / "64bit" / "libobs.so.0") << "";
  EXPECT_EQ(resource_dir(files, program), folder / "build" / "runtime");
  EXPECT_EQ(resource_dir(files, "quenda"), fs::path("runtime"));
}

TEST(ResourceFolderTest, TheBuildTreeLaysOutTheRuntimeFolder) {
  EXPECT_TRUE(fs::exists(fs::path(QUENDA_RUNTIME_DIR) / "ffmpeg" / "ffprobe"));
  EXPECT_EQ(fs::path(QUENDA_RUNTIME_DIR).filename(), "runtime");
  EXPECT_FALSE(platform::running_program_path().empty());
}

}  // namespace
}  // namespace quenda::media
