/*
 * Checks the process listing against real processes: a copied shell, the test's own process, a
 * shell with a sleep as its child, and ids that no process has. The tests that spawn take their
 * answers while the process lives, end it, and then compare, so a failed expectation leaves
 * nothing running. Only the question about an ended parent's children has to come after its end.
 */
#include "platform/running_processes.hpp"

#include <gtest/gtest.h>
#include <signal.h>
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
  // The no-op after the sleep leaves the shell a command to run, so it cannot replace itself with
  // the sleep and lose its executable path. The empty last argument shows whether a trailing empty
  // string survives the reading.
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
  // Linux hands out no id this large: the limit is 4194304. As a signed 32-bit pid it would be
  // negative.
  EXPECT_EQ(running_processes().executable_path(4000000000u), "");
  EXPECT_TRUE(running_processes().command_line(4000000000u).empty());
}

TEST(RunningProcesses, ChildrenAreThoseAProcessStartedAndNotYetReaped) {
  // A shell that starts a sleep and waits for it.
  pid_t shell = testing::spawn({"sh", "-c", "sleep 30 & wait"}, testing::environment_with({}));
  const auto pid = static_cast<uint32_t>(shell);
  std::vector<uint32_t> own = running_processes().children(static_cast<uint32_t>(getpid()));
  // Forked, the child runs the shell's command line until it starts the sleep.
  std::vector<uint32_t> its;
  std::vector<std::string> sleeping;
  testing::eventually([&] {
    its = running_processes().children(pid);
    sleeping = its.empty() ? std::vector<std::string>() : running_processes().command_line(its[0]);
    return sleeping == std::vector<std::string>{"sleep", "30"};
  });
  // Ending the sleep lets the shell's wait return, so the shell exits and wait_for below can reap
  // it.
  for (uint32_t child : its)
    kill(static_cast<pid_t>(child), SIGKILL);
  testing::wait_for(shell);

  EXPECT_NE(std::find(own.begin(), own.end(), pid), own.end());
  EXPECT_EQ(sleeping, (std::vector<std::string>{"sleep", "30"}));
  EXPECT_TRUE(running_processes().children(pid).empty()) << "an ended process has none";
  EXPECT_TRUE(running_processes().children(4000000000u).empty());
}

}  // namespace
}  // namespace quenda::platform
