/*
 * Checks how Paths::find picks the runtime folder from two candidates: the QUENDA_OBS_ROOT
 * variable, then the folder two levels above the executable's. Each test builds throwaway runtimes
 * under a temporary folder and passes a fake environment, so the machine's own variables and
 * folders play no part. A candidate counts only when bin/64bit under it holds the marker library.
 */
#include "engine/obs/paths.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "platform/fake/environment.hpp"

namespace fs = std::filesystem;
using quenda::obs::Paths;
using quenda::platform::KnownFolder;

namespace {

constexpr const char* not_found =
    "OBS runtime not found: quenda-engine.exe must run from <obs>/bin/64bit";

class PathsTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quenda-paths-XXXXXX";
    top_ = mkdtemp(pattern);
    environment_.set_folder(KnownFolder::data, top_ / "share");
  }
  void TearDown() override { fs::remove_all(top_); }
  // A runtime folder under the temporary folder, with the marker library when asked.
  fs::path runtime(const std::string& name, bool with_library) {
    fs::path root = top_ / name;
    fs::create_directories(root / "bin" / "64bit");
    // One byte is enough: the file has to exist under the right name and is not loaded here.
    if (with_library) std::ofstream(root / "bin" / "64bit" / "libobs.so.0") << "x";
    return root;
  }
  fs::path top_;
  quenda::platform::fake::FakeEnvironment environment_;
};

TEST_F(PathsTest, EnvironmentRootWithoutLibraryFallsBackToTheEnginesOwnRuntime) {
  fs::path empty = runtime("empty", false);
  fs::path own = runtime("own", true);
  environment_.set_variable("QUENDA_OBS_ROOT", empty.string());
  auto paths = Paths::find(own / "bin" / "64bit", environment_);
  ASSERT_TRUE(paths) << paths.error().text();
  EXPECT_EQ(paths->bin, own / "bin" / "64bit");
  EXPECT_EQ(paths->plugins, own / "obs-plugins" / "64bit");
  EXPECT_EQ(paths->data, own / "data");
  // The configuration goes under the data folder set in SetUp, not into the runtime.
  EXPECT_EQ(paths->config, top_ / "share" / "Quenda" / "obs");
  EXPECT_EQ(paths->library(), own / "bin" / "64bit" / "libobs.so.0");
}

TEST_F(PathsTest, EnvironmentRootComesFirstAndIsResolved) {
  fs::path chosen = runtime("chosen", true);
  fs::path own = runtime("own", true);
  // Paths compare element by element, so the dots must be gone from the result for it to equal the
  // plain path below.
  environment_.set_variable("QUENDA_OBS_ROOT", (top_ / "." / "chosen" / "bin" / "..").string());
  auto paths = Paths::find(own / "bin" / "64bit", environment_);
  ASSERT_TRUE(paths) << paths.error().text();
  EXPECT_EQ(paths->bin, chosen / "bin" / "64bit");
}

TEST_F(PathsTest, NoCandidateGivesTheExactText) {
  fs::path plain = top_ / "a" / "b";
  fs::create_directories(plain);
  // The first folder is deep enough but leads to no library; the other two have no folder two
  // levels up.
  for (const fs::path& exe_dir : {plain, fs::path(), fs::path("/")}) {
    auto paths = Paths::find(exe_dir, environment_);
    ASSERT_FALSE(paths);
    EXPECT_EQ(paths.error().text(), not_found);
  }
}

TEST_F(PathsTest, ShallowOrUnknownExecutableFolderLeavesOnlyTheEnvironment) {
  fs::path chosen = runtime("chosen", true);
  environment_.set_variable("QUENDA_OBS_ROOT", chosen.string());
  for (const fs::path& exe_dir : {fs::path(), fs::path("/"), fs::path("/bin")}) {
    auto paths = Paths::find(exe_dir, environment_);
    ASSERT_TRUE(paths) << exe_dir;
    EXPECT_EQ(paths->bin, chosen / "bin" / "64bit");
  }
}

// A relative or empty variable must not pick a library out of the working folder.
TEST_F(PathsTest, RelativeOrEmptyEnvironmentRootIsNotUsed) {
  runtime("cwd", true);
  fs::path before = fs::current_path();
  // The working folder is a valid runtime, so a value resolved against it would be found and fail
  // the test.
  fs::current_path(top_ / "cwd");
  for (const char* value : {"", ".", "bin/.."}) {
    environment_.set_variable("QUENDA_OBS_ROOT", value);
    auto paths = Paths::find(fs::path(), environment_);
    // EXPECT, not ASSERT, which would return here and leave the process in a folder that TearDown
    // deletes.
    EXPECT_FALSE(paths) << '"' << value << '"';
  }
  fs::current_path(before);
}

}  // namespace
