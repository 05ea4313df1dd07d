/*
 * Starts programs that live on by themselves, and waits a limited time for another process to end.
 * start_detached collects the arguments and the child's setup and passes them to posix_spawn;
 * wait_for_process polls a descriptor that stands for the process. Neither keeps any state between
 * calls.
 */
#include "platform/handoff.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.hpp"
#include "platform/linux/fd.hpp"
#include "platform/linux/system_error.hpp"

extern char** environ;

namespace quenda::platform {
namespace {

using linux_impl::system_error;
using linux_impl::UniqueFd;

class LinuxHandoff final : public ProcessHandoff {
 public:
  Result<void> start_detached(const DetachedStart& start) override {
    // A C string ends at its first NUL, so such a path would be cut short and name something else.
    if (holds_nul(start.program) || holds_nul(start.working_folder))
      return Error("Could not start " + start.program.string())
          .because(std::string(nul_byte_cause));
    std::string program = start.program.string();
    std::string folder = start.working_folder.string();
    std::vector<std::string> texts = {program};
    texts.insert(texts.end(), start.arguments.begin(), start.arguments.end());
    // Points into texts, so it is filled only once texts has stopped growing. The program's path
    // doubles as argv[0].
    std::vector<char*> argv;
    for (auto& text : texts)
      argv.push_back(text.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    // The child runs the actions in order: streams 0 to 2 go to /dev/null, then all descriptors
    // from 3 up are closed.
    for (int stream = 0; stream < 3; ++stream) {
      ::posix_spawn_file_actions_addopen(&actions, stream, "/dev/null", O_RDWR, 0);
    }
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (!folder.empty()) ::posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    // Blocked and ignored signals would otherwise carry over into the new program.
    sigset_t none, all;
    ::sigemptyset(&none);
    ::sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    ::posix_spawnattr_setflags(&attributes,
                               POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    int error_number =
        ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number and does not set errno.
    if (error_number != 0) return system_error("Could not start " + program, error_number);
    return {};
  }

  void wait_for_process(std::uint32_t id, std::chrono::milliseconds limit) override {
    // A pidfd stays with one process even if its id is reused, and turns readable when that
    // process ends. If it cannot be opened, as when the process is gone, there is no wait.
    UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(id), 0)));
    if (!process) return;
    pollfd ready = {process.get(), POLLIN, 0};
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // Worked out anew on each pass, so a signal does not lengthen the wait: 500 ms interrupted
      // after 200 leaves 300.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return;
      int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
      if (polled != 0 && !(polled < 0 && errno == EINTR)) return;
    }
  }
};

}  // namespace

ProcessHandoff& real_process_handoff() {
  static LinuxHandoff handoff;
  return handoff;
}

}  // namespace quenda::platform
