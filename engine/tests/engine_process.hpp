#pragma once

// The real quenda-engine program as a child process with its standard input and output piped.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/testing/test_services.hpp"

namespace quenda::engine::testing {

class EngineProcess {
 public:
  // Variables named in `env` replace the inherited ones; an empty value unsets one.
  EngineProcess(const std::filesystem::path& program,
                const std::map<std::string, std::string>& env) {
    // A write to an engine that has exited must fail, not end the test program.
    ::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> entries = quenda::testing::environment_with(env);
    std::vector<char*> envp = quenda::testing::c_strings(entries);

    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string path = program.string();
    char* argv[] = {path.data(), nullptr};
    int failed = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = out[0];
    if (failed != 0) throw std::runtime_error("cannot start " + path);
  }

  ~EngineProcess() {
    close_input();
    if (output_ >= 0) close(output_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  void write(std::string_view bytes) {
    if (!try_write(bytes)) throw std::runtime_error("engine input closed");
  }

  // False when the engine has already closed its input (it may exit before reading anything).
  bool try_write(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t count = ::write(input_, bytes.data(), bytes.size());
      if (count <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(count));
    }
    return true;
  }

  void close_input() {
    if (input_ >= 0) close(input_);
    input_ = -1;
  }

  // Stops reading: the engine's later lines go nowhere.
  void close_output() {
    if (output_ >= 0) close(output_);
    output_ = -1;
  }

  // The next output line; empty once the output ends or nothing comes within 20 s, stretched by the
  // test time scale.
  std::string line() {
    for (;;) {
      if (size_t end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      pollfd ready{output_, POLLIN, 0};
      if (poll(&ready, 1, read_limit_ms()) <= 0) return {};
      char chunk[4096];
      ssize_t count = read(output_, chunk, sizeof chunk);
      if (count <= 0) return {};
      buffer_.append(chunk, static_cast<size_t>(count));
    }
  }

  // Every remaining line until the output ends.
  std::vector<std::string> rest() {
    std::vector<std::string> lines;
    for (std::string next = line(); !next.empty(); next = line())
      lines.push_back(next);
    return lines;
  }

  pid_t pid() const { return pid_; }

  // The exit code, once the program has ended.
  int wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  static int read_limit_ms() {
    using namespace std::chrono;
    return static_cast<int>(duration_cast<milliseconds>(quenda::testing::scaled(20s)).count());
  }

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string buffer_;
};

}  // namespace quenda::engine::testing
