#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/process.hpp"

namespace quenda::platform::fake {

// The test's side of one fake child: it plays the program, reading what was written to it and
// writing its output and end.
class FakeChild {
 public:
  explicit FakeChild(ProgramStart start) : start_(std::move(start)) {}

  const ProgramStart& start() const { return start_; }

  // What has been written to the child's input so far, and whether the input was closed.
  std::string input() const;
  bool input_closed() const;
  // Waits until the input holds a whole line not taken before, and takes it; nothing when the
  // input is closed first or the time passes.
  std::optional<std::string> take_input_line(std::chrono::milliseconds limit);

  void write_output(std::string_view bytes);
  void write_errors(std::string_view bytes);
  // Ends the program with the status; its output and error streams end with it.
  void exit(ExitStatus status);
  // With true, terminate() is recorded but the program goes on running.
  void ignore_terminate(bool ignore);
  // The signals sent by terminate() and kill(), in order.
  std::vector<int> signals() const;
  bool ended() const;

 private:
  friend class FakeChildParts;

  const ProgramStart start_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string input_;
  std::size_t input_taken_ = 0;
  bool input_closed_ = false;
  std::deque<char> output_;
  std::deque<char> errors_;
  std::optional<ExitStatus> status_;
  bool ignore_terminate_ = false;
  std::vector<int> signals_;
};

// Starts fake children, or fails as scripted.
class FakeProcessLauncher final : public ProcessLauncher {
 public:
  // The next `times` starts fail with the error.
  void fail_starts(Error error, int times = 1);
  // Runs for every child started, before start() returns, on the starting thread.
  void on_start(std::function<void(const std::shared_ptr<FakeChild>&)> script);
  // Every start asked for, failed ones included.
  std::vector<ProgramStart> starts() const;
  // The children started, oldest first.
  std::vector<std::shared_ptr<FakeChild>> children() const;

  Result<Child> start(const ProgramStart& start) override;

 private:
  mutable std::mutex mutex_;
  std::optional<Error> failure_;
  int failures_left_ = 0;
  std::function<void(const std::shared_ptr<FakeChild>&)> script_;
  std::vector<ProgramStart> starts_;
  std::vector<std::shared_ptr<FakeChild>> children_;
};

}  // namespace quenda::platform::fake
