// "quenda-keeper PROGRAM ARGUMENTS...": runs the program as its own child, passes on SIGINT and
// SIGTERM, and interrupts it once when the keeper's parent has ended, so that it can finish its
// files. A death signal cannot do this: the kernel sends it again each time a dying program's
// thread hands the child on to the next. The keeper ends as the program ended (its code or its
// signal); killed, it takes the program with it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace {

constexpr int kCannotRun = 127;

int open_pidfd(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

sigset_t passed_on_signals() {
  sigset_t signals;
  ::sigemptyset(&signals);
  ::sigaddset(&signals, SIGINT);
  ::sigaddset(&signals, SIGTERM);
  return signals;
}

[[noreturn]] void become_program(char** argv, pid_t keeper) {
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // This process has one thread: the signal comes once, and only if the keeper is killed.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != keeper) ::_exit(kCannotRun);
  ::execve(argv[0], argv, environ);
  ::_exit(kCannotRun);
}

[[noreturn]] void end_as(const siginfo_t& ended) {
  if (ended.si_code == CLD_EXITED) ::_exit(ended.si_status);
  // The program's crash has left its own traces; this one would only repeat it.
  const rlimit no_core = {0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  ::signal(ended.si_status, SIG_DFL);
  sigset_t only;
  ::sigemptyset(&only);
  ::sigaddset(&only, ended.si_status);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::kill(::getpid(), ended.si_status);
  ::_exit(128 + ended.si_status);
}

// The streams stay the program's alone: their other ends see it close them as it ends.
void let_go_of_streams() {
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  for (int stream = 0; stream < 3; ++stream)
    ::dup2(null, stream);
  if (null > 2) ::close(null);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return kCannotRun;
  const pid_t parent = ::getppid();
  const int parent_fd = open_pidfd(parent);
  // Either fails once the parent has ended already.
  if (parent_fd < 0 || ::getppid() != parent) return kCannotRun;
  const sigset_t passed_on = passed_on_signals();
  ::sigprocmask(SIG_BLOCK, &passed_on, nullptr);
  const int signals = ::signalfd(-1, &passed_on, SFD_CLOEXEC);
  const pid_t keeper = ::getpid();
  const pid_t program = ::fork();
  if (program < 0) return kCannotRun;
  if (program == 0) become_program(argv + 1, keeper);
  const int program_fd = open_pidfd(program);
  if (program_fd < 0 || signals < 0) {
    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);
    return kCannotRun;
  }
  let_go_of_streams();
  bool parent_runs = true;
  for (;;) {
    pollfd watched[] = {
        {program_fd, POLLIN, 0}, {signals, POLLIN, 0}, {parent_runs ? parent_fd : -1, POLLIN, 0}};
    if (::poll(watched, 3, -1) < 0) continue;
    if (watched[0].revents) {
      siginfo_t ended = {};
      if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(program_fd), &ended,
                   WEXITED) == 0) {
        end_as(ended);
      }
    }
    if (watched[1].revents) {
      signalfd_siginfo received = {};
      if (::read(signals, &received, sizeof received) == sizeof received) {
        ::kill(program, static_cast<int>(received.ssi_signo));
      }
    }
    if (watched[2].revents) {
      parent_runs = false;
      ::kill(program, SIGINT);
    }
  }
}
