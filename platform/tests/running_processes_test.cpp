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
  // A shell that stays while its sleep runs, with the extra arguments as its $0 and $1.
  std::filesystem::copy_file("/bin/sh", game);
  pid_t pid = testing::spawn({game.string(), "-c", "sleep 30; :", "Z:\\Games\\A B.exe", ""},
                             testing::environment_with({}));

  std::vector<RunningProcess> listed = running_processes().list();
  bool found = std::any_of(listed.begin(), listed.end(), [&](const RunningProcess& process) {
    return process.pid == static_cast<uint32_t>(pid) && process.path == game.string();
  });
  std::string path = running_processes().executable_path(static_cast<uint32_t>(pid));
  std::vector<std::string> arguments = running_processes().command_line(static_cast<uint32_t>(pid));
  testing::stop(pid);
  std::filesystem::remove_all(folder);

  EXPECT_TRUE(found);
  EXPECT_EQ(path, game.string());
  EXPECT_EQ(arguments, (std::vector<std::string>{game.string(), "-c",
                                                 "sleep 30; :", "Z:\\Games\\A B.exe", ""}));
}

TEST(RunningProcesses, OwnProcessIsListedAndUnknownPidHasNoPath) {
  std::vector<RunningProcess> listed = running_processes().list();
  EXPECT_TRUE(std::any_of(listed.begin(), listed.end(), [](const RunningProcess& process) {
    return process.pid == static_cast<uint32_t>(getpid());
  }));
  EXPECT_EQ(running_processes().executable_path(0), "");
  EXPECT_EQ(running_processes().executable_path(4000000000u), "");
  EXPECT_TRUE(running_processes().command_line(4000000000u).empty());
}

}  // namespace
}  // namespace quenda::platform
