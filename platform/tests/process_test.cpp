/*
 * Drives real child processes through the launcher and ends with its scripted fake. Most tests
 * start a helper program whose first argument picks a behaviour, talk to it over pipes, and then
 * wait for its exit status. Some options make the launcher start a child in a different way, so
 * several tests run both ways and expect the same result. Helpers that list this process's
 * descriptors and children show whether a start, successful or not, left anything behind.
 */
#include "platform/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <thread>

#include "platform/fake/process.hpp"
#include "platform/testing/test_services.hpp"
#include "platform/tests/temporary_folder.hpp"

namespace quenda::platform {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// The build passes in the paths of both helper programs. They must be absolute, since the launcher
// refuses relative ones.
const std::filesystem::path child_program = QUENDA_TEST_CHILD_PROGRAM;
const std::filesystem::path parent_program = QUENDA_TEST_PARENT_PROGRAM;

// Standard error is left at its default, so a test that wants to read it has to ask for a pipe.
ProgramStart program_start(std::filesystem::path program, std::vector<std::string> arguments) {
  ProgramStart start;
  start.program = std::move(program);
  start.arguments = std::move(arguments);
  start.input = StreamSetup::piped;
  start.output = StreamSetup::piped;
  return start;
}

ProgramStart child_start(std::vector<std::string> arguments) {
  return program_start(child_program, std::move(arguments));
}

Child start_child(const ProgramStart& start) {
  auto child = real_process_launcher().start(start);
  // A fatal ASSERT cannot be used in a function that returns a value, so the failure is only
  // recorded here.
  if (!child) ADD_FAILURE() << child.error().text();
  return std::move(child).value();
}

// Folds three outcomes into one string to compare: a line, a read error or the end. An empty line
// gives "", which stays distinct from "<end>".
std::string next_line(ChildOutput& output) {
  auto line = output.read_line();
  if (!line) return "error: " + line.error().text();
  return line->value_or("<end>");
}

// The "key=value" lines of the child's report.
std::map<std::string, std::string> report_of(Child& child) {
  // Reads until the child closes its output, so the report is complete on return. Callers look
  // keys up with [], where a missing one gives an empty string and fails the comparison instead of
  // crashing.
  std::map<std::string, std::string> values;
  while (auto line = child.output->read_line().value()) {
    auto equals = line->find('=');
    values[line->substr(0, equals)] = line->substr(equals + 1);
  }
  return values;
}

// The nice level a child started with these extra steps reports: the steps add to this
// process's own, which a developer or a runner may have raised.
std::string nice_level_after(int steps) {
  // getpriority may return -1 as a real nice level, so only errno tells an error apart, and it has
  // to be cleared first.
  errno = 0;
  const int own = ::getpriority(PRIO_PROCESS, 0);
  // The kernel stops at 19: with an own level of 5, 19 more steps still give 19, and 10 more give
  // 15.
  return std::to_string(std::min(19, (errno == 0 ? own : 0) + steps));
}

std::set<int> open_descriptors() {
  std::set<int> open;
  DIR* fds = ::opendir("/proc/self/fd");
  while (const dirent* entry = ::readdir(fds)) {
    int fd = std::atoi(entry->d_name);
    // Leaves out "." and "..", which atoi would turn into descriptor 0, and the descriptor that
    // this listing itself uses.
    if (entry->d_name[0] != '.' && fd != ::dirfd(fds)) open.insert(fd);
  }
  ::closedir(fds);
  return open;
}

// Whether any child of this process, running or a zombie, exists; none is reaped here.
bool has_children() {
  // With WNOHANG the call also returns 0 while children are still running; it fails only when
  // there are none. WNOWAIT leaves a zombie in place for its real owner.
  siginfo_t info = {};
  return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

TEST(ProcessTest, TalksLineByLineAndEndsWithItsInput) {
  Child child = start_child(child_start({"echo"}));
  ASSERT_TRUE(child.input->write("first\nsecond\r\n").ok());
  EXPECT_EQ(next_line(*child.output), "first");
  // Only the line feed ends a line; the carriage return is handed on as part of the text.
  EXPECT_EQ(next_line(*child.output), "second\r");
  // The child reads until its input ends, so without this close both the next read and the wait
  // would hang.
  child.input->close();
  EXPECT_EQ(next_line(*child.output), "<end>");
  EXPECT_EQ(child.process->wait().value(), (ExitStatus{0, std::nullopt}));
}

TEST(ProcessTest, ArgumentsReachTheProgramUntouched) {
  // A shell would split, expand or drop these, so they show that none is involved. The child puts
  // brackets around each one, which makes the empty argument visible as "[]".
  const std::vector<std::string> arguments = {"with space", "", "$HOME", "a;b|c", "'\"\\", "é"};
  std::vector<std::string> given = {"arguments"};
  given.insert(given.end(), arguments.begin(), arguments.end());
  Child child = start_child(child_start(given));
  for (const std::string& argument : arguments) {
    EXPECT_EQ(next_line(*child.output), "[" + argument + "]");
  }
  EXPECT_EQ(next_line(*child.output), "<end>");
  EXPECT_TRUE(child.process->wait()->success());
}

TEST(ProcessTest, IdlePriorityIsTheLowestNiceLevel) {
  ProgramStart start = child_start({"report"});
  start.idle_priority = true;
  Child child = start_child(start);
  // Nineteen steps reach the lowest level from any starting level of 0 or above.
  EXPECT_EQ(report_of(child)["nice"], nice_level_after(19));
  EXPECT_TRUE(child.process->wait()->success());
}

TEST(ProcessTest, AWideOutputPipeHoldsAMebibyte) {
  for (bool wide : {false, true}) {
    ProgramStart start = child_start({"report"});
    start.wide_output_pipe = wide;
    Child child = start_child(start);
    // 65536 bytes is the usual size of a Linux pipe, and the wide one holds 16 times that. The
    // child measures its own output, so the pipe it really got is checked.
    EXPECT_EQ(report_of(child)["output-pipe-bytes"], wide ? "1048576" : "65536");
    EXPECT_TRUE(child.process->wait()->success());
  }
}

TEST(ProcessTest, ExitCodeIsReported) {
  Child child = start_child(child_start({"exit", "3"}));
  ExitStatus status = child.process->wait().value();
  EXPECT_EQ(status.code, 3);
  EXPECT_FALSE(status.success());
  EXPECT_EQ(status.describe(), "exit code 3");
  // The system hands out an exit status once, so the process object has to remember it for later
  // calls.
  EXPECT_EQ(child.process->try_wait().value(), status);
}

TEST(ProcessTest, AMegabyteOnStandardErrorDoesNotBlockTheOutput) {
  for (StreamSetup errors : {StreamSetup::piped, StreamSetup::null}) {
    ProgramStart start = child_start({"flood-errors", "1048576"});
    start.errors = errors;
    Child child = start_child(start);
    std::string error_text;
    // The child writes its errors before "done", far more than a pipe holds. Without a second
    // reader it would block there while this thread waits for the output. With a null stream there
    // is no errors object, and the thread ends at once.
    std::thread error_reader([&] {
      if (child.errors) error_text = child.errors->read_to_end().value();
    });
    EXPECT_EQ(next_line(*child.output), "done");
    error_reader.join();
    EXPECT_EQ(error_text.size(), errors == StreamSetup::piped ? 1048576u : 0u);
    EXPECT_TRUE(child.process->wait()->success());
  }
}

TEST(ProcessTest, ManyChildrenLeaveNoZombieAndNoDescriptor) {
  // The later check means something only if earlier tests left no child behind.
  ASSERT_FALSE(has_children());
  const std::set<int> descriptors_before = open_descriptors();
  for (int i = 0; i < 200; ++i) {
    ProgramStart start = child_start({"echo"});
    start.errors = StreamSetup::piped;
    start.lower_priority = i % 2 == 1;  // both ways of starting
    // The child object goes at the end of each round, which closes its pipe ends before the
    // descriptors are compared.
    Child child = start_child(start);
    ASSERT_TRUE(child.input->write("ping\n").ok());
    ASSERT_EQ(next_line(*child.output), "ping");
    child.input->close();
    ASSERT_TRUE(child.process->wait()->success());
  }
  EXPECT_FALSE(has_children());
  EXPECT_EQ(open_descriptors(), descriptors_before);
}

TEST(ProcessTest, ADroppedChildIsStillReapedWhenItEnds) {
  {
    Child child = start_child(child_start({"wait"}));
    // Waiting for "ready" makes sure that the program is running before its handles are dropped.
    EXPECT_EQ(next_line(*child.output), "ready");
    // Dropping everything closes the input, on which the child ends by itself.
  }
  // The reaping happens on another thread: wait for it, with a bound far beyond need.
  for (int i = 0; i < 1000 && has_children(); ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(has_children());
}

TEST(ProcessTest, ChildGetsOnlyItsOwnStreamsAndCleanSignals) {
  // A second child running meanwhile: none of its pipe ends may leak into the first, or into
  // programs that others start.
  const std::set<int> before = open_descriptors();
  Child other = start_child(child_start({"wait"}));
  for (int fd : open_descriptors()) {
    // Only the descriptors that the start added are checked; those from before belong to others.
    if (!before.contains(fd)) {
      EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd;
    }
  }
  ProgramStart start = child_start({"report"});
  start.errors = StreamSetup::piped;
  start.working_folder = "/tmp";
  Child child = start_child(start);
  auto report = report_of(child);
  // The test's own pipe ends and the other child's would appear here as higher numbers.
  EXPECT_EQ(report["fds"], "0,1,2,");
  EXPECT_EQ(report["folder"], "/tmp");
  // Ignored and blocked signals survive an exec, so the launcher has to reset them or the program
  // would start with this process's settings.
  EXPECT_EQ(report["sigpipe"], "default");
  EXPECT_EQ(report["blocked-term"], "0");
  EXPECT_EQ(report["nice"], nice_level_after(0));
  EXPECT_EQ(report["death-signal"], "0");
  EXPECT_TRUE(child.process->wait()->success());
  // The other child has to live until the report is read, or its pipes could not have leaked.
  other.input->close();
  EXPECT_TRUE(other.process->wait()->success());
}

TEST(ProcessTest, StartsWhenThisProcessHasNoStandardStreams) {
  // With 0, 1 and 2 closed, new pipes take those numbers, and must still reach the right streams.
  int saved[3];
  for (int stream = 0; stream < 3; ++stream) {
    // The copies go to 10 or above, which leaves 0 to 2 free for the pipes, and are closed on exec
    // so that the children do not inherit them.
    saved[stream] = ::fcntl(stream, F_DUPFD_CLOEXEC, 10);
    ::close(stream);
  }
  // Results are collected and not asserted yet, because a failure message would have nowhere to
  // go, or might land in a pipe that took number 1.
  std::vector<std::string> lines;
  for (bool by_fork : {false, true}) {
    ProgramStart start = child_start({"echo"});
    start.errors = StreamSetup::piped;
    start.lower_priority = by_fork;
    auto child = real_process_launcher().start(start);
    if (!child) {
      lines.push_back(child.error().text());
      continue;
    }
    (void)child->input->write("through\n");
    lines.push_back(next_line(*child->output));
    child->input->close();
    lines.push_back(next_line(*child->errors));
    (void)child->process->wait();
    // A failed start is tried as well, since its reason has to reach this process while the low
    // numbers are in use.
    ProgramStart missing = program_start("/no/such/program", {});
    missing.lower_priority = by_fork;
    auto failed = real_process_launcher().start(missing);
    lines.push_back(failed ? "started" : failed.error().text());
  }
  // dup2 clears the close-on-exec flag on the new descriptor, so the restored streams are
  // inherited as before.
  for (int stream = 0; stream < 3; ++stream)
    ::dup2(saved[stream], stream);
  for (int fd : saved)
    ::close(fd);
  const std::string missing = "Could not start \"/no/such/program\": No such file or directory";
  EXPECT_EQ(lines,
            (std::vector<std::string>{"through", "<end>", missing, "through", "<end>", missing}));
}

TEST(ProcessTest, LowerPriorityAndEndWithParentAreSetBeforeTheProgramRuns) {
  ProgramStart start = child_start({"report"});
  start.lower_priority = true;
  start.end_with_parent = true;
  start.working_folder = "/";
  // Declared outside the thread, which fills it in and is joined before it is read.
  Child child;
  // Started from a thread that ends at once: the child must not die with that thread.
  std::thread([&] { child = start_child(start); }).join();
  auto report = report_of(child);
  EXPECT_EQ(report["nice"], nice_level_after(10));
  // Linux ties the death signal to the thread that started the child, not to the whole process,
  // which is why a short-lived starter matters. SIGKILL is what end_with_parent asks for when no
  // other signal is chosen.
  EXPECT_EQ(report["death-signal"], std::to_string(SIGKILL));
  EXPECT_EQ(report["folder"], "/");
  EXPECT_EQ(report["sigpipe"], "default");
  EXPECT_EQ(report["fds"], "0,1,2,");
  EXPECT_TRUE(child.process->wait()->success());
}

// What a child that ends with its parent wrote once that parent, with many threads, was killed:
// "interrupts=N", or nothing when it was killed too.
std::string left_by_child_of_killed_parent(ParentDeath death, const std::filesystem::path& file) {
  // Three generations: this test starts the parent program, which starts the child program that
  // counts its interrupts in the file.
  Child parent = start_child(
      program_start(parent_program, {death == ParentDeath::interrupt ? "interrupt" : "kill",
                                     child_program.string(), file.string()}));
  // The parent prints this line only after its child has reported ready, so the kill cannot come
  // too early.
  const std::string started = next_line(*parent.output);
  if (!started.starts_with("child ")) return "parent: " + started;
  // The number follows the six characters of "child ": "child 1234" gives 1234.
  const auto child = static_cast<std::uint32_t>(std::stoul(started.substr(6)));
  EXPECT_TRUE(parent.process->kill().ok());
  EXPECT_TRUE(parent.process->wait().ok());
  // The orphan is not this process's child and cannot be waited for, so its id is polled until it
  // is gone. The file is read only then, when it can no longer change.
  if (!quenda::testing::eventually([&] { return !process_exists(child); })) return "still runs";
  // If the child was killed before it wrote anything, there may be no file, and the failed stream
  // then reads as an empty string.
  std::ifstream in(file);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(ProcessTest, AChildThatEndsWithAKilledParentIsKilledOrInterruptedOnce) {
  testing::TemporaryFolder folder;
  // The kernel's death signal comes again as each of the dying parent's threads hands the child
  // on; a repeat was seen in some trials only.
  for (int trial = 0; trial < 5; ++trial) {
    // Each trial has its own file, so a count left by an earlier one cannot pass for a new result.
    const auto file = folder / ("interrupts-" + std::to_string(trial));
    EXPECT_EQ(left_by_child_of_killed_parent(ParentDeath::interrupt, file), "interrupts=1")
        << "trial " << trial;
    EXPECT_EQ(left_by_child_of_killed_parent(ParentDeath::kill, file.string() + "-killed"), "")
        << "trial " << trial;
  }
}

TEST(ProcessTest, AnInterruptedChildEndsAsItsProgramDidAndTakesItsSignals) {
  ProgramStart start = child_start({"wait"});
  start.end_with_parent = true;
  start.on_parent_death = ParentDeath::interrupt;
  Child waiting = start_child(start);
  EXPECT_EQ(next_line(*waiting.output), "ready");
  // Signals sent through the process object must reach the program itself, and the status must be
  // the program's: SIGTERM here, exit code 7 below.
  EXPECT_TRUE(waiting.process->terminate().ok());
  EXPECT_EQ(waiting.process->wait()->signal, SIGTERM);
  start.arguments = {"exit", "7"};
  EXPECT_EQ(start_child(start).process->wait()->code, 7);
  start.program = "/no/such/program";
  // The failed exec has to be reported by start itself and not by a child that starts and then
  // ends.
  auto missing = real_process_launcher().start(start);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(),
            "Could not start \"/no/such/program\": No such file or directory");
}

TEST(ProcessTest, StartFailuresCarryTheSystemsReason) {
  struct Case {
    ProgramStart start;
    std::string message;
  };
  testing::TemporaryFolder folder;
  const std::filesystem::path not_a_program = folder / "notes.txt";
  // The unnamed stream is closed at the end of this statement, so the text is on disk before the
  // start is tried.
  std::ofstream(not_a_program) << "text";
  // No execute bit for anyone, so even root is refused.
  std::filesystem::permissions(not_a_program, std::filesystem::perms(0644));
  ProgramStart in_missing_folder = child_start({"echo"});
  in_missing_folder.working_folder = "/no/such/folder";
  // Cut at the NUL byte, these would start the program, or start it in the temporary folder.
  const std::string cut_program = child_program.string() + std::string("\0x", 2);
  ProgramStart in_cut_folder = child_start({"echo"});
  in_cut_folder.working_folder = folder.path().string() + std::string("\0/missing", 9);
  const Case cases[] = {
      {program_start("/no/such/program", {}),
       "Could not start \"/no/such/program\": No such file or directory"},
      {program_start(not_a_program, {}),
       "Could not start \"" + not_a_program.string() + "\": Permission denied"},
      {program_start("relative/program", {}),
       "Could not start \"relative/program\": a program is started by its absolute path"},
      {in_missing_folder, "Could not start \"" + child_program.string() +
                              "\" in the folder \"/no/such/folder\": No such file or directory"},
      {child_start({std::string("a\0b", 3)}),
       "Could not start \"" + child_program.string() + "\": an argument holds a NUL character"},
      {program_start(cut_program, {}),
       "Could not start \"" + cut_program + "\": the path holds a NUL byte"},
      {in_cut_folder,
       "Could not start \"" + child_program.string() + "\": the path holds a NUL byte"},
  };
  const std::set<int> descriptors_before = open_descriptors();
  for (const Case& c : cases) {
    for (bool by_fork : {false, true}) {
      ProgramStart start = c.start;
      // end_with_parent picks the other way of starting here, and the message must not depend on
      // it.
      start.end_with_parent = by_fork;
      auto started = real_process_launcher().start(start);
      ASSERT_FALSE(started.ok());
      EXPECT_EQ(started.error().text(), c.message);
    }
  }
  // Pipes may exist, and a process may have been forked, before the failure is known; both must be
  // cleaned up by the time start returns.
  EXPECT_FALSE(has_children());
  EXPECT_EQ(open_descriptors(), descriptors_before);
}

TEST(ProcessTest, WaitWithATimeLimitReturnsWhileTheChildRuns) {
  Child child = start_child(child_start({"wait"}));
  EXPECT_EQ(next_line(*child.output), "ready");
  // An empty value means that the child is still running, which is not an error.
  EXPECT_EQ(child.process->wait_for(50ms).value(), std::nullopt);
  EXPECT_EQ(child.process->try_wait().value(), std::nullopt);
  child.input->close();
  auto status = child.process->wait_for(60s).value();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->success());
}

TEST(ProcessTest, TellsWhetherAProcessExists) {
  EXPECT_TRUE(process_exists(static_cast<std::uint32_t>(::getpid())));
  // Process 1 usually belongs to another user, and lacking the right to signal it must not count
  // as its absence.
  EXPECT_TRUE(process_exists(1));
  Child child = start_child(child_start({"wait"}));
  EXPECT_EQ(next_line(*child.output), "ready");
  const auto id = static_cast<std::uint32_t>(child.process->id());
  EXPECT_TRUE(process_exists(id));
  child.input->close();
  ASSERT_TRUE(child.process->wait()->success());
  // An ended process keeps its id until its status is collected, so this holds only after the
  // wait.
  EXPECT_FALSE(process_exists(id));
  // To kill(), 0 means the caller's process group, and the largest 32-bit value becomes -1, which
  // means many processes at once. Neither is the id of a single process, so both have to be told
  // apart.
  EXPECT_FALSE(process_exists(0));
  EXPECT_FALSE(process_exists(std::numeric_limits<std::uint32_t>::max()));
}

TEST(ProcessTest, TerminateAndKill) {
  Child polite = start_child(child_start({"wait"}));
  EXPECT_EQ(next_line(*polite.output), "ready");
  ASSERT_TRUE(polite.process->terminate().ok());
  // A child ended by a signal has no exit code of its own, so the test looks at signal.
  EXPECT_EQ(polite.process->wait()->signal, SIGTERM);

  Child stubborn = start_child(child_start({"wait-ignoring-term"}));
  // The child says "ready" once it ignores SIGTERM; a signal sent before that could still end it.
  EXPECT_EQ(next_line(*stubborn.output), "ready");
  ASSERT_TRUE(stubborn.process->terminate().ok());
  EXPECT_EQ(stubborn.process->wait_for(100ms).value(), std::nullopt);
  ASSERT_TRUE(stubborn.process->kill().ok());
  ExitStatus status = stubborn.process->wait().value();
  EXPECT_EQ(status.signal, SIGKILL);
  EXPECT_EQ(status.describe(), "signal 9 (Killed)");
  // Signalling an ended child is no error.
  EXPECT_TRUE(stubborn.process->kill().ok());
  EXPECT_TRUE(stubborn.process->terminate().ok());
}

TEST(ProcessTest, WritingToAChildThatHasGoneFailsWithoutASignal) {
  Child child = start_child(child_start({"exit", "0"}));
  // After the wait the child's end of the pipe is certainly closed. By default such a write raises
  // SIGPIPE, which would end the test program, so an ordinary error shows that it is suppressed.
  ASSERT_TRUE(child.process->wait()->success());
  // More than a pipe holds, so the write must meet the closed end.
  auto written = child.input->write(std::string(1 << 20, 'x'));
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().text(),
            "Could not write to \"" + child_program.string() + "\": Broken pipe");
  child.input->close();
  // Once closed on this side, the input gives a different error, which names the caller's own
  // action and not a broken pipe.
  EXPECT_THAT(child.input->write("x").error().text(), HasSubstr("its input is closed"));
}

TEST(ProcessTest, LinesOfAnyLengthAndALastLineWithoutFeed) {
  // Longer than the 65536 bytes a pipe usually holds, so the line has to be put together from
  // several reads, yet short enough for Linux to accept it as one argument.
  const std::string long_line(100000, 'l');
  Child child = start_child(child_start({"write", long_line + "\n\nshort"}));
  EXPECT_EQ(next_line(*child.output), long_line);
  EXPECT_EQ(next_line(*child.output), "");
  // The last line has no line feed and still counts as a line; the end is reported only by the
  // read after it.
  EXPECT_EQ(next_line(*child.output), "short");
  EXPECT_EQ(next_line(*child.output), "<end>");
  EXPECT_TRUE(child.process->wait()->success());
}

TEST(FakeProcessTest, PlaysAScriptedChild) {
  fake::FakeProcessLauncher launcher;
  launcher.fail_starts(Error("Could not start \"/opt/engine\"").because("Permission denied"));
  ProgramStart start = program_start("/opt/engine", {});
  EXPECT_EQ(launcher.start(start).error().text(),
            "Could not start \"/opt/engine\": Permission denied");

  // The callback runs as part of the start, so the child's first line is there before the test
  // reads.
  launcher.on_start([](const std::shared_ptr<fake::FakeChild>& child) {
    child->write_output("{\"event\":\"ready\"}\n");
  });
  Child child = launcher.start(start).value();
  // Two starts but one child: failed starts are recorded too, while only the successful one adds
  // to children().
  ASSERT_EQ(launcher.starts().size(), 2u);
  auto fake_child = launcher.children().at(0);
  EXPECT_EQ(next_line(*child.output), "{\"event\":\"ready\"}");

  ASSERT_TRUE(child.input->write("{\"id\":1,\"op\":\"stop\"}\n").ok());
  // The fake side takes what the test wrote, without the line feed, and waits at most one second
  // for it.
  EXPECT_EQ(fake_child->take_input_line(1s), "{\"id\":1,\"op\":\"stop\"}");
  EXPECT_EQ(child.process->wait_for(0ms).value(), std::nullopt);

  fake_child->ignore_terminate(true);
  ASSERT_TRUE(child.process->terminate().ok());
  EXPECT_FALSE(fake_child->ended());
  ASSERT_TRUE(child.process->kill().ok());
  EXPECT_EQ(child.process->wait()->signal, SIGKILL);
  // The ignored SIGTERM is recorded as well, so a test can check that a program asked politely
  // before it killed.
  EXPECT_EQ(fake_child->signals(), (std::vector<int>{SIGTERM, SIGKILL}));
  // Ending the fake child also closes its output and refuses further input, as with a real one.
  EXPECT_EQ(next_line(*child.output), "<end>");
  EXPECT_FALSE(child.input->write("late\n").ok());
}

}  // namespace
}  // namespace quenda::platform
