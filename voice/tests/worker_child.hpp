/*
 * Starts a program with its standard input and output on pipes and talks to it in lines. Output is
 * gathered in a buffer from which line takes one line at a time; value, finish and line_where all
 * read through it, so a line taken by one is gone for the others. Closing the input tells the
 * child that no more requests come, and finish does that before it collects the remaining output
 * and the exit code. A child that was not finished is killed by the destructor.
 */
#pragma once

// The worker program as a real child: its standard input and output are pipes.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "common/json/parse.hpp"
#include "common/json/write.hpp"
#include "platform/testing/test_services.hpp"

namespace voice {

namespace json = quenda::json;

class Child {
 public:
  explicit Child(const std::vector<std::string>& arguments, const char* program = QUENDA_VOICE) {
    int to_child[2];
    int from_child[2];
    EXPECT_EQ(pipe(to_child), 0);
    EXPECT_EQ(pipe(from_child), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(to_child[0], 0);
      dup2(from_child[1], 1);
      // The child must drop its copy of the writing end, or it would never see the end of its own
      // input.
      close(to_child[1]);
      close(from_child[0]);
      std::vector<char*> argv{const_cast<char*>(program)};
      for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
      argv.push_back(nullptr);
      execv(program, argv.data());
      // execv returns only on failure. _exit leaves without running the exit handlers or flushing
      // the buffers copied from the test process.
      _exit(127);
    }
    // While the parent held this writing end too, reading the child's output would never reach its
    // end.
    close(to_child[0]);
    close(from_child[1]);
    input_ = to_child[1];
    output_ = from_child[0];
  }
  ~Child() {
    close_input();
    // After finish has waited for the child its number may belong to another process, so it must
    // not be signalled.
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(output_);
  }

  void write(const std::string& text) {
    ASSERT_EQ(::write(input_, text.data(), text.size()), ssize_t(text.size()));
  }
  void close_input() {
    if (input_ >= 0) close(input_);
    // The mark makes a second call harmless, as when the destructor follows finish.
    input_ = -1;
  }

  // The next output line; empty at the end of the output or after the time-out.
  std::string line(std::chrono::seconds timeout = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + quenda::testing::scaled(timeout);
    for (;;) {
      // One read can bring several lines, so the buffer is searched before waiting: after
      // "a\nb\nc" the next two calls return "a" and "b" at once, and "c" waits for its line break.
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string taken = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return taken;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd ready{output_, POLLIN, 0};
      // Each wait gets only what is left until the deadline, so a child that sends fragments
      // cannot extend it.
      if (left.count() <= 0 || poll(&ready, 1, int(left.count())) <= 0) return {};
      char chunk[4096];
      const ssize_t got = read(output_, chunk, sizeof chunk);
      if (got <= 0) return {};
      buffer_.append(chunk, std::size_t(got));
    }
  }

  json::Value value() {
    auto parsed = json::parse(line());
    EXPECT_TRUE(parsed.ok());
    return parsed.ok() ? std::move(parsed).value() : json::Value();
  }

  // Every remaining line, then the exit code.
  int finish(std::vector<std::string>* rest = nullptr) {
    close_input();
    // The output is emptied before waitpid, since a child blocked on a full pipe would never exit.
    // An empty line also ends the loop, as it looks like the end of the output.
    for (std::string next; !(next = line()).empty();)
      if (rest) rest->push_back(next);
    int status = 0;
    waitpid(pid_, &status, 0);
    exited_ = true;
    // A child ended by a signal has no exit code and gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  bool exited_ = false;
  std::string buffer_;
};

inline std::string compact(const json::Value* value) {
  return value ? json::to_compact(*value) : "<missing>";
}

// The first line that `wanted` accepts, skipping the others; empty after the time-out.
inline std::string line_where(Child& child, const std::function<bool(const std::string&)>& wanted,
                              std::chrono::seconds timeout = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + quenda::testing::scaled(timeout);
  while (std::chrono::steady_clock::now() < deadline) {
    auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline -
                                                                 std::chrono::steady_clock::now());
    // Whole seconds round down, so 0.4 s left would become no wait at all; the minimum of one
    // second lets the last call still receive a line, a little past the deadline if need be.
    std::string next = child.line(std::max(left, std::chrono::seconds(1)));
    if (next.empty()) return {};
    if (wanted(next)) return next;
  }
  return {};
}

inline bool has(const std::string& line, const std::string& part) {
  return line.find(part) != std::string::npos;
}

}  // namespace voice
