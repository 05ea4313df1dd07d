#include "platform/running_processes.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "platform/testing/test_services.hpp"

namespace quenda::platform {
namespace {

TEST(RunningProcesses, ListsAProcessByItsRealExecutable) {
  std::filesystem::path folder = testing::make_private_folder("quenda-procs");
  std::filesystem::path game = folder / "Game.EXE";
  std::filesystem::copy_file("/bin/sleep", game);
  pid_t pid = testing::spawn({game.string(), "30"}, testing::environment_with({}));

  std::vector<RunningProcess> listed = running_processes().list();
  bool found = std::any_of(listed.begin(), listed.end(), [&](const RunningProcess& process) {
    return process.pid == static_cast<uint32_t>(pid) && process.path == game.string();
  });
  std::string path = running_processes().executable_path(static_cast<uint32_t>(pid));
  testing::stop(pid);
  std::filesystem::remove_all(folder);

  EXPECT_TRUE(found);
  EXPECT_EQ(path, game.string());
}

TEST(RunningProcesses, OwnProcessIsListedAndUnknownPidHasNoPath) {
  std::vector<RunningProcess> listed = running_processes().list();
  EXPECT_TRUE(std::any_of(listed.begin(), listed.end(), [](const RunningProcess& process) {
    return process.pid == static_cast<uint32_t>(getpid());
  }));
  EXPECT_EQ(running_processes().executable_path(0), "");
  EXPECT_EQ(running_processes().executable_path(4000000000u), "");
}

}  // namespace
}  // namespace quenda::platform
