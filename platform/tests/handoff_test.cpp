/*
 * Starts real processes and watches them from outside, since a detached program leaves no handle
 * to read from or wait on. The detached shell describes its own session, folder and descriptors in
 * a file, and the test polls for that file. The waiting test uses an ordinary child from the
 * launcher instead, so that it can choose when the process ends and compare the elapsed time with
 * the limit.
 */
#include "platform/handoff.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "platform/process.hpp"
#include "platform/tests/temporary_folder.hpp"

namespace quenda::platform {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Tries for about 30 seconds (1500 times 20 ms) and returns an empty string if no full line comes.
// The streams are new on each try, because reading a file that is missing leaves them in a failed
// state.
std::string wait_for_file(const fs::path& path) {
  for (int tries = 0; tries < 1500; ++tries) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    if (text.str().find('\n') != std::string::npos) return text.str();
    std::this_thread::sleep_for(milliseconds(20));
  }
  return "";
}

TEST(DetachedStart, RunsInASessionOfItsOwnWithOnlyTheNullStreams) {
  testing::TemporaryFolder folder;
  // Kept open without close-on-exec: the child must not get it.
  int leaked = ::open("/dev/null", O_RDONLY);
  // A number below 3 would be a standard stream, which the child replaces anyway, and the leak
  // would go unnoticed.
  ASSERT_GE(leaked, 3);
  // Field 6 of /proc/PID/stat is the session, and $$ stays the shell's own id inside the
  // substitutions. Renaming out.tmp to out makes the finished line appear at once.
  auto started = real_process_handoff().start_detached(
      {"/bin/sh",
       {"-c",
        "exec 2>&-; s=$(cut -d' ' -f6 /proc/$$/stat); f=$(ls /proc/$$/fd | tr '\\n' ' '); "
        "l=$(readlink /proc/$$/fd/0); echo \"$s $$ $PWD $l $f\" > out.tmp && mv out.tmp out"},
       folder.path()});
  ::close(leaked);
  ASSERT_TRUE(started.ok()) << started.error().text();
  std::istringstream line(wait_for_file(folder / "out"));
  std::string session, pid, working, input, descriptors, fd;
  line >> session >> pid >> working >> input;
  while (line >> fd)
    descriptors += fd + " ";
  // The session's number equals the process id only for the process that leads it.
  EXPECT_EQ(session, pid);
  EXPECT_EQ(working, folder.path().string());
  EXPECT_EQ(input, "/dev/null");
  // 0 and 1 (2 was closed by the script), and the descriptor ls itself opened.
  EXPECT_EQ(descriptors.substr(0, 4), "0 1 ");
  // "0 1 " takes four characters, and one more single-digit descriptor with its space makes six. A
  // leaked descriptor would add at least two.
  EXPECT_LE(descriptors.size(), 6u) << descriptors;
}

TEST(DetachedStart, AProgramThatCannotRunFails) {
  // The reason for the failed start comes back to the caller, although nothing stays attached to
  // the started program.
  auto started = real_process_handoff().start_detached({"/nowhere/quenda", {}, {}});
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().text(), "Could not start /nowhere/quenda: No such file or directory");
}

TEST(WaitForProcess, WaitsForTheEndOrTheLimit) {
  ProgramStart sleeper;
  sleeper.program = "/bin/sleep";
  sleeper.arguments = {"30"};
  auto child = real_process_launcher().start(sleeper);
  ASSERT_TRUE(child.ok());
  auto id = static_cast<std::uint32_t>(child->process->id());
  auto began = std::chrono::steady_clock::now();
  real_process_handoff().wait_for_process(id, milliseconds(300));
  // Ten milliseconds of slack allow for coarse timers.
  EXPECT_GE(std::chrono::steady_clock::now() - began, milliseconds(290));

  std::thread ender([&child] {
    std::this_thread::sleep_for(milliseconds(200));
    (void)child->process->kill();
  });
  began = std::chrono::steady_clock::now();
  real_process_handoff().wait_for_process(id, std::chrono::seconds(60));
  // The kill comes after 200 ms and the limit is 60 seconds, so anything under 30 shows that the
  // end was noticed, even on a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30));
  // The thread holds a reference to child, so it must finish before the test goes on using it.
  ender.join();
  (void)child->process->wait();

  // A process that is gone returns at once.
  began = std::chrono::steady_clock::now();
  real_process_handoff().wait_for_process(id, std::chrono::seconds(60));
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
}

}  // namespace
}  // namespace quenda::platform
