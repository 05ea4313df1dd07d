// A program for the process tests to start: what it does is chosen by its first argument.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

namespace {

// Copies its input to its output line by line.
int echo() {
  for (std::string line; std::getline(std::cin, line);)
    std::cout << line << std::endl;
  return 0;
}

// Writes the bytes to standard error before a line on standard output.
int flood_errors(long bytes) {
  std::string block(4096, 'e');
  for (long left = bytes; left > 0; left -= static_cast<long>(block.size())) {
    std::cerr.write(block.data(), std::min<long>(left, static_cast<long>(block.size())));
  }
  std::cerr.flush();
  std::cout << "done" << std::endl;
  return 0;
}

int print_arguments(int count, char** arguments) {
  for (int i = 0; i < count; ++i)
    std::cout << "[" << arguments[i] << "]\n";
  return 0;
}

// Tells what the child was given beyond its arguments, one "key=value" a line.
int report() {
  char folder[4096];
  std::cout << "folder=" << (::getcwd(folder, sizeof folder) ? folder : "?") << "\n";
  std::cout << "nice=" << ::getpriority(PRIO_PROCESS, 0) << "\n";
  std::cout << "output-pipe-bytes=" << ::fcntl(1, F_GETPIPE_SZ) << "\n";
  int death_signal = 0;
  ::prctl(PR_GET_PDEATHSIG, &death_signal);
  std::cout << "death-signal=" << death_signal << "\n";
  struct sigaction pipe_action;
  ::sigaction(SIGPIPE, nullptr, &pipe_action);
  std::cout << "sigpipe=" << (pipe_action.sa_handler == SIG_IGN ? "ignored" : "default") << "\n";
  sigset_t blocked;
  ::sigprocmask(SIG_BLOCK, nullptr, &blocked);
  std::cout << "blocked-term=" << ::sigismember(&blocked, SIGTERM) << "\n";
  DIR* fds = ::opendir("/proc/self/fd");
  std::cout << "fds=";
  while (const dirent* entry = ::readdir(fds)) {
    if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != ::dirfd(fds)) {
      std::cout << entry->d_name << ",";
    }
  }
  ::closedir(fds);
  std::cout << std::endl;
  return 0;
}

// Says it is ready, then waits for the end of its input, ignoring SIGTERM when asked.
int wait_for_input(bool ignore_terminate) {
  if (ignore_terminate) ::signal(SIGTERM, SIG_IGN);
  std::cout << "ready" << std::endl;
  std::string rest;
  while (std::getline(std::cin, rest)) {
  }
  return 0;
}

volatile sig_atomic_t interrupts = 0;

// Says it is ready, then writes "interrupts=N" to the file half a second after its first
// interrupt, so that any repeat is counted; gives up after a minute.
int count_interrupts(const char* file) {
  struct sigaction counting = {};
  counting.sa_handler = [](int) { interrupts = interrupts + 1; };
  ::sigaction(SIGINT, &counting, nullptr);
  std::cout << "ready" << std::endl;
  for (int waited_ms = 0; interrupts == 0 && waited_ms < 60'000; waited_ms += 10)
    ::usleep(10'000);
  if (interrupts == 0) return 1;
  for (int waited_ms = 0; waited_ms < 500; waited_ms += 10)
    ::usleep(10'000);
  std::ofstream(file) << "interrupts=" << interrupts;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "echo") return echo();
  if (mode == "flood-errors") return flood_errors(std::atol(argv[2]));
  if (mode == "write") return std::cout << argv[2] ? 0 : 1;
  if (mode == "arguments") return print_arguments(argc - 2, argv + 2);
  if (mode == "report") return report();
  if (mode == "wait") return wait_for_input(false);
  if (mode == "wait-ignoring-term") return wait_for_input(true);
  if (mode == "exit") return std::atoi(argv[2]);
  if (mode == "count-interrupts") return count_interrupts(argv[2]);
  std::cerr << "unknown mode " << mode << "\n";
  return 2;
}
