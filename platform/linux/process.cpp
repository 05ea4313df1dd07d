#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <thread>

#include "platform/files.hpp"
#include "platform/linux/fd.hpp"
#include "platform/linux/system_error.hpp"
#include "platform/paths.hpp"

extern char** environ;

namespace quenda::platform {
namespace {

namespace fs = std::filesystem;
using linux_impl::read_retrying;
using linux_impl::system_error;
using linux_impl::UniqueFd;
using linux_impl::write_all;

constexpr int lower_priority_nice_steps = 10;
constexpr int idle_priority_nice_steps = 19;
constexpr int wide_pipe_bytes = 1 << 20;

// A write to a pipe whose reader has gone must fail with EPIPE, not end this program.
void ignore_broken_pipes() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

// Keeps descriptors off 0, 1 and 2, so that moving them there in the child is never a no-op
// that would keep the close-on-exec flag.
UniqueFd above_standard_streams(UniqueFd fd) {
  if (!fd || fd.get() > 2) return fd;
  return UniqueFd(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3));
}

// One standard stream: the end this process keeps (if piped) and the end the child gets.
struct StreamEnds {
  UniqueFd parent;
  UniqueFd child;
};

Result<StreamEnds> open_stream(StreamSetup setup, bool child_reads) {
  StreamEnds ends;
  if (setup == StreamSetup::null) {
    ends.child = above_standard_streams(UniqueFd(::open("/dev/null", O_RDWR | O_CLOEXEC)));
    if (!ends.child) return system_error("Could not open the null device", errno);
    return ends;
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return system_error("Could not create a pipe", errno);
  UniqueFd read_end(fds[0]), write_end(fds[1]);
  ends.parent = above_standard_streams(child_reads ? std::move(write_end) : std::move(read_end));
  ends.child = above_standard_streams(child_reads ? std::move(read_end) : std::move(write_end));
  if (!ends.parent || !ends.child) return system_error("Could not create a pipe", errno);
  return ends;
}

// Everything the child needs, prepared before it exists: after fork it may not allocate.
struct SpawnPlan {
  const char* program = nullptr;
  std::vector<char*> argv;
  const char* working_folder = nullptr;
  int stdio[3] = {-1, -1, -1};
  int nice_steps = 0;
  bool end_with_parent = false;
};

struct Spawned {
  pid_t pid = -1;
  int error_number = 0;
};

Spawned spawn_directly(const SpawnPlan& plan) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attributes);
  for (int stream = 0; stream < 3; ++stream) {
    ::posix_spawn_file_actions_adddup2(&actions, plan.stdio[stream], stream);
  }
  // Descriptors that others opened without close-on-exec stay here too.
  ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (plan.working_folder) ::posix_spawn_file_actions_addchdir_np(&actions, plan.working_folder);
  // The child starts with no blocked signals and none ignored (SIGPIPE is ignored here).
  sigset_t none, all;
  ::sigemptyset(&none);
  ::sigfillset(&all);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setsigdefault(&attributes, &all);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  Spawned spawned;
  spawned.error_number =
      ::posix_spawn(&spawned.pid, plan.program, &actions, &attributes, plan.argv.data(), environ);
  ::posix_spawnattr_destroy(&attributes);
  ::posix_spawn_file_actions_destroy(&actions);
  return spawned;
}

// The child's side of a fork: only async-signal-safe calls until exec. A failure reaches the
// parent as an errno value on the report pipe.
[[noreturn]] void become_program(const SpawnPlan& plan, pid_t parent, int report) {
  auto fail = [report] {
    int error_number = errno;
    (void)!::write(report, &error_number, sizeof error_number);
    ::_exit(127);
  };
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction default_action = {};
  default_action.sa_handler = SIG_DFL;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    ::sigaction(signal_number, &default_action, nullptr);
  }
  if (plan.end_with_parent) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail();
    // The parent may have ended before the request took hold.
    if (::getppid() != parent) ::_exit(127);
  }
  if (plan.nice_steps > 0) {
    errno = 0;
    if (::nice(plan.nice_steps) == -1 && errno != 0) fail();
  }
  for (int stream = 0; stream < 3; ++stream) {
    if (::dup2(plan.stdio[stream], stream) < 0) fail();
  }
  // Descriptors that others opened without close-on-exec stay here; the report pipe closes on exec.
  if (report > 3) ::close_range(3, static_cast<unsigned>(report) - 1, 0);
  ::close_range(static_cast<unsigned>(report) + 1, ~0U, 0);
  if (plan.working_folder && ::chdir(plan.working_folder) != 0) fail();
  ::execve(plan.program, plan.argv.data(), environ);
  fail();
  ::_exit(127);
}

// For what posix_spawn cannot do in the child (death signal, priority before exec).
Spawned spawn_by_fork(const SpawnPlan& plan) {
  int report_fds[2];
  if (::pipe2(report_fds, O_CLOEXEC) != 0) return {-1, errno};
  UniqueFd report_read(report_fds[0]);
  UniqueFd report_write = above_standard_streams(UniqueFd(report_fds[1]));
  if (!report_write) return {-1, errno};
  const pid_t parent = ::getpid();
  Spawned spawned;
  spawned.pid = ::fork();
  if (spawned.pid < 0) return {-1, errno};
  if (spawned.pid == 0) become_program(plan, parent, report_write.get());
  report_write.reset();
  int error_number = 0;
  if (read_retrying(report_read.get(), &error_number, sizeof error_number) == sizeof error_number) {
    ::waitpid(spawned.pid, nullptr, 0);
    return {-1, error_number};
  }
  return spawned;
}

// A thread that lives as long as the process. The kernel sends the death signal when the thread
// that started a child ends, not the process: children that end with this process start here.
class SpawnerThread {
 public:
  static SpawnerThread& instance() {
    // Never destroyed: it must outlast every child it started.
    static SpawnerThread* spawner = new SpawnerThread;
    return *spawner;
  }

  Spawned run(std::function<Spawned()> job) {
    std::packaged_task<Spawned()> task(std::move(job));
    auto result = task.get_future();
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(task));
    }
    wake_.notify_one();
    return result.get();
  }

 private:
  SpawnerThread() {
    std::thread([this] {
      ::pthread_setname_np(::pthread_self(), "quenda-spawner");
      for (;;) {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return !jobs_.empty(); });
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
      }
    }).detach();
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::packaged_task<Spawned()>> jobs_;
};

Spawned spawn(const SpawnPlan& plan) {
  if (plan.end_with_parent) {
    return SpawnerThread::instance().run([&plan] { return spawn_by_fork(plan); });
  }
  if (plan.nice_steps > 0) return spawn_by_fork(plan);
  return spawn_directly(plan);
}

// Beside this program when installed, else where the build made it.
const fs::path& keeper_program() {
  static const fs::path keeper = [] {
    std::error_code failed;
    fs::path beside = fs::read_symlink("/proc/self/exe", failed).parent_path() / "quenda-keeper";
    return !failed && ::access(beside.c_str(), X_OK) == 0 ? beside : fs::path(QUENDA_KEEPER);
  }();
  return keeper;
}

// Reaps the child through its pidfd; nothing while it runs.
Result<std::optional<ExitStatus>> reap(int pidfd, int options) {
  siginfo_t info = {};
  while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info,
                  WEXITED | options) != 0) {
    if (errno != EINTR) return system_error("Could not wait for a child process", errno);
  }
  if (info.si_pid == 0) return std::optional<ExitStatus>();
  ExitStatus status;
  if (info.si_code == CLD_EXITED) {
    status.code = info.si_status;
  } else {
    status.signal = info.si_status;
  }
  return std::optional<ExitStatus>(status);
}

class LinuxChildProcess final : public ChildProcess {
 public:
  LinuxChildProcess(pid_t pid, UniqueFd pidfd, fs::path program)
      : pid_(pid), pidfd_(std::move(pidfd)), program_(std::move(program)) {}

  ~LinuxChildProcess() override {
    if (status_) return;
    auto ended = reap(pidfd_.get(), WNOHANG);
    if (ended && *ended) return;
    // Still running: a waiter reaps it when it ends, so that it never lingers as a zombie.
    std::thread([pidfd = std::move(pidfd_)] { (void)reap(pidfd.get(), 0); }).detach();
  }

  int id() const override { return pid_; }
  Result<void> terminate() override { return send(SIGTERM); }
  Result<void> kill() override { return send(SIGKILL); }

  Result<std::optional<ExitStatus>> try_wait() override {
    std::lock_guard lock(mutex_);
    return reap_once(WNOHANG);
  }

  Result<std::optional<ExitStatus>> wait_for(std::chrono::milliseconds limit) override {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return try_wait();
      if (auto ready =
              wait_ready(static_cast<int>(std::min<std::int64_t>(left.count(), INT32_MAX)));
          !ready) {
        return ready.take_error();
      } else if (*ready) {
        return try_wait();
      }
    }
  }

  Result<ExitStatus> wait() override {
    for (;;) {
      if (auto ready = wait_ready(-1); !ready) return ready.take_error();
      auto status = try_wait();
      if (!status) return status.take_error();
      if (*status) return **status;
    }
  }

 private:
  // Whether the child has ended within the time (-1: no limit), without reaping it.
  Result<bool> wait_ready(int timeout_ms) {
    pollfd watch = {pidfd_.get(), POLLIN, 0};
    int ready = ::poll(&watch, 1, timeout_ms);
    if (ready < 0 && errno != EINTR) {
      return system_error("Could not wait for " + quoted(program_), errno);
    }
    return ready > 0;
  }

  Result<std::optional<ExitStatus>> reap_once(int options) {
    if (status_) return status_;
    auto ended = reap(pidfd_.get(), options);
    if (ended && *ended) status_ = *ended;
    return ended;
  }

  Result<void> send(int signal_number) {
    std::lock_guard lock(mutex_);
    if (status_) return {};
    if (::syscall(SYS_pidfd_send_signal, pidfd_.get(), signal_number, nullptr, 0) == 0) return {};
    // ESRCH: it has ended already and waits to be reaped.
    if (errno == ESRCH) return {};
    return system_error("Could not stop " + quoted(program_), errno);
  }

  const pid_t pid_;
  UniqueFd pidfd_;
  const fs::path program_;
  std::mutex mutex_;
  std::optional<ExitStatus> status_;
};

class LinuxChildInput final : public ChildInput {
 public:
  LinuxChildInput(UniqueFd fd, fs::path program)
      : fd_(std::move(fd)), program_(std::move(program)) {}

  Result<void> write(std::string_view bytes) override {
    const std::string failure = "Could not write to " + quoted(program_);
    if (!fd_) return Error(failure).because("its input is closed");
    if (int failed = write_all(fd_.get(), bytes)) return system_error(failure, failed);
    return {};
  }

  void close() override { fd_.reset(); }

 private:
  UniqueFd fd_;
  const fs::path program_;
};

class LinuxChildOutput final : public ChildOutput {
 public:
  LinuxChildOutput(UniqueFd fd, fs::path program)
      : fd_(std::move(fd)), program_(std::move(program)) {}

  Result<std::size_t> read_some(std::span<char> buffer) override {
    ssize_t got = read_retrying(fd_.get(), buffer.data(), buffer.size());
    if (got < 0) return system_error("Could not read from " + quoted(program_), errno);
    return static_cast<std::size_t>(got);
  }

 private:
  UniqueFd fd_;
  const fs::path program_;
};

class LinuxProcessLauncher final : public ProcessLauncher {
 public:
  Result<Child> start(const ProgramStart& start) override {
    const std::string failure = "Could not start " + quoted(start.program);
    if (!start.program.is_absolute()) {
      return Error(failure).because("a program is started by its absolute path");
    }
    if (holds_nul(start.program) || holds_nul(start.working_folder)) {
      return Error(failure).because(std::string(nul_byte_cause));
    }
    for (const std::string& argument : start.arguments) {
      if (argument.find('\0') != std::string::npos) {
        return Error(failure).because("an argument holds a NUL character");
      }
    }
    if (!start.working_folder.empty()) {
      struct stat status;
      int failed = ::stat(start.working_folder.c_str(), &status) != 0 ? errno
                   : S_ISDIR(status.st_mode)                          ? 0
                                                                      : ENOTDIR;
      if (failed) {
        return system_error(failure + " in the folder " + quoted(start.working_folder), failed);
      }
    }
    ignore_broken_pipes();

    auto input = open_stream(start.input, true);
    if (!input) return Error(failure).because(input.take_error());
    auto output = open_stream(start.output, false);
    if (!output) return Error(failure).because(output.take_error());
    // A smaller buffer than asked for still works, only with more waits.
    if (start.wide_output_pipe && output->parent) {
      (void)::fcntl(output->parent.get(), F_SETPIPE_SZ, wide_pipe_bytes);
    }
    auto errors = open_stream(start.errors, false);
    if (!errors) return Error(failure).because(errors.take_error());

    // Interrupted once on this process's death, through a keeper of its own (see keeper.cpp).
    const bool kept = start.end_with_parent && start.on_parent_death == ParentDeath::interrupt;
    if (kept && ::access(start.program.c_str(), X_OK) != 0) return system_error(failure, errno);
    const std::string program = kept ? keeper_program().string() : start.program.string();
    std::vector<std::string> texts = {program};
    if (kept) texts.push_back(start.program.string());
    texts.insert(texts.end(), start.arguments.begin(), start.arguments.end());
    SpawnPlan plan;
    plan.program = program.c_str();
    for (std::string& text : texts)
      plan.argv.push_back(text.data());
    plan.argv.push_back(nullptr);
    if (!start.working_folder.empty()) plan.working_folder = start.working_folder.c_str();
    plan.stdio[0] = input->child.get();
    plan.stdio[1] = output->child.get();
    plan.stdio[2] = errors->child.get();
    plan.nice_steps = start.idle_priority    ? idle_priority_nice_steps
                      : start.lower_priority ? lower_priority_nice_steps
                                             : 0;
    // The keeper outlives this process until its program has ended.
    plan.end_with_parent = start.end_with_parent && !kept;

    const Spawned spawned = spawn(plan);
    if (spawned.error_number != 0) return system_error(failure, spawned.error_number);
    UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, spawned.pid, 0)));
    if (!pidfd) {
      int failed = errno;
      ::kill(spawned.pid, SIGKILL);
      ::waitpid(spawned.pid, nullptr, 0);
      return system_error(failure, failed);
    }

    Child child;
    child.process =
        std::make_unique<LinuxChildProcess>(spawned.pid, std::move(pidfd), start.program);
    if (input->parent) {
      child.input = std::make_unique<LinuxChildInput>(std::move(input->parent), start.program);
    }
    if (output->parent) {
      child.output = std::make_unique<LinuxChildOutput>(std::move(output->parent), start.program);
    }
    if (errors->parent) {
      child.errors = std::make_unique<LinuxChildOutput>(std::move(errors->parent), start.program);
    }
    return child;
  }
};

}  // namespace

ProcessLauncher& real_process_launcher() {
  static LinuxProcessLauncher launcher;
  return launcher;
}

namespace {

// 0 and the ids beyond pid_t's range would signal process groups or nothing at all.
bool names_one_process(std::uint32_t id) {
  return id != 0 && id <= static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max());
}

}  // namespace

bool process_exists(std::uint32_t id) {
  if (!names_one_process(id)) return false;
  return ::kill(static_cast<pid_t>(id), 0) == 0 || errno == EPERM;
}

bool end_process(std::uint32_t id) {
  return names_one_process(id) && ::kill(static_cast<pid_t>(id), SIGKILL) == 0;
}

}  // namespace quenda::platform
