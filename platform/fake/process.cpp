/*
 * Plays child programs in memory, so code that starts processes can be tested without running any.
 * Each start that succeeds creates one shared child state: the test feeds it output, errors and an
 * exit status, while the code under test holds separate process, input and output handles over
 * that same state. Both sides meet at the child's one mutex and condition variable, and a change
 * that a waiter may be watching for ends in a wake-up. The launcher keeps its children, so a test
 * can still inspect them after the handles are gone.
 */
#include "platform/fake/process.hpp"

#include <signal.h>

#include <algorithm>

namespace quenda::platform::fake {

std::string FakeChild::input() const {
  std::lock_guard lock(mutex_);
  return input_;
}

bool FakeChild::input_closed() const {
  std::lock_guard lock(mutex_);
  return input_closed_;
}

std::optional<std::string> FakeChild::take_input_line(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  std::size_t feed = std::string::npos;
  // The predicate runs once more when the time is up, so `feed` is current either way. Whole lines
  // left in a closed input are still handed out: after "a\nb" and a close, the first call gives
  // "a" and the next gives nothing, as "b" has no line end.
  changed_.wait_for(lock, limit, [&] {
    feed = input_.find('\n', input_taken_);
    return feed != std::string::npos || input_closed_;
  });
  if (feed == std::string::npos) return std::nullopt;
  std::string line = input_.substr(input_taken_, feed - input_taken_);
  // Only the position moves, so input() goes on showing everything written. For "ab\ncd" the feed
  // is at 2, the line is "ab" and the next search starts at 3.
  input_taken_ = feed + 1;
  return line;
}

void FakeChild::write_output(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  output_.insert(output_.end(), bytes.begin(), bytes.end());
  changed_.notify_all();
}

void FakeChild::write_errors(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  errors_.insert(errors_.end(), bytes.begin(), bytes.end());
  changed_.notify_all();
}

void FakeChild::exit(ExitStatus status) {
  std::lock_guard lock(mutex_);
  // The first end wins: a program already killed keeps its signal status when the script calls
  // exit afterwards.
  if (!status_) status_ = status;
  changed_.notify_all();
}

void FakeChild::ignore_terminate(bool ignore) {
  std::lock_guard lock(mutex_);
  ignore_terminate_ = ignore;
}

std::vector<int> FakeChild::signals() const {
  std::lock_guard lock(mutex_);
  return signals_;
}

bool FakeChild::ended() const {
  std::lock_guard lock(mutex_);
  return status_.has_value();
}

// The program's parts as the code under test sees them, all over one FakeChild.
class FakeChildParts {
 public:
  class Process final : public ChildProcess {
   public:
    explicit Process(std::shared_ptr<FakeChild> child) : child_(std::move(child)) {}
    int id() const override { return 1; }
    Result<void> terminate() override { return send(SIGTERM); }
    Result<void> kill() override { return send(SIGKILL); }
    Result<std::optional<ExitStatus>> try_wait() override {
      std::lock_guard lock(child_->mutex_);
      return child_->status_;
    }
    // Running out of time is not an error: the status is then still empty and comes back as a
    // successful, empty result.
    Result<std::optional<ExitStatus>> wait_for(std::chrono::milliseconds limit) override {
      std::unique_lock lock(child_->mutex_);
      child_->changed_.wait_for(lock, limit, [&] { return child_->status_.has_value(); });
      return child_->status_;
    }
    Result<ExitStatus> wait() override {
      std::unique_lock lock(child_->mutex_);
      child_->changed_.wait(lock, [&] { return child_->status_.has_value(); });
      return *child_->status_;
    }

   private:
    Result<void> send(int signal_number) {
      std::lock_guard lock(child_->mutex_);
      // A signal sent after the end succeeds but is not recorded, so signals() lists only those
      // that found the program running.
      if (child_->status_) return {};
      child_->signals_.push_back(signal_number);
      if (signal_number == SIGTERM && child_->ignore_terminate_) return {};
      // An end by signal carries no exit code, only the signal's number.
      child_->status_ = ExitStatus{std::nullopt, signal_number};
      child_->changed_.notify_all();
      return {};
    }
    std::shared_ptr<FakeChild> child_;
  };

  class Input final : public ChildInput {
   public:
    explicit Input(std::shared_ptr<FakeChild> child) : child_(std::move(child)) {}
    // Dropping the handle closes the input, which wakes a test waiting in take_input_line. Closing
    // twice changes nothing.
    ~Input() override { close(); }
    Result<void> write(std::string_view bytes) override {
      std::lock_guard lock(child_->mutex_);
      if (child_->input_closed_ || child_->status_) {
        return Error("Could not write to \"" + child_->start_.program.string() + "\"")
            .because("Broken pipe");
      }
      child_->input_.append(bytes);
      child_->changed_.notify_all();
      return {};
    }
    void close() override {
      std::lock_guard lock(child_->mutex_);
      child_->input_closed_ = true;
      child_->changed_.notify_all();
    }

   private:
    std::shared_ptr<FakeChild> child_;
  };

  class Output final : public ChildOutput {
   public:
    // The member pointer selects output_ or errors_, so one class serves both streams.
    Output(std::shared_ptr<FakeChild> child, std::deque<char> FakeChild::*stream)
        : child_(std::move(child)), stream_(stream) {}
    Result<std::size_t> read_some(std::span<char> buffer) override {
      std::unique_lock lock(child_->mutex_);
      std::deque<char>& bytes = (*child_).*stream_;
      // Bytes left over come before the end of the stream: with "hello" queued and the program
      // ended, a buffer of 3 gets "hel", then "lo", then a count of 0. While the program runs and
      // nothing is queued this waits without limit, so the test has to write or call exit.
      child_->changed_.wait(lock, [&] { return !bytes.empty() || child_->status_; });
      std::size_t count = std::min(buffer.size(), bytes.size());
      std::copy_n(bytes.begin(), count, buffer.begin());
      bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
      return count;
    }

   private:
    std::shared_ptr<FakeChild> child_;
    std::deque<char> FakeChild::*stream_;
  };

  static Child make(const std::shared_ptr<FakeChild>& child) {
    const ProgramStart& start = child->start();
    Child parts;
    parts.process = std::make_unique<Process>(child);
    if (start.input == StreamSetup::piped) parts.input = std::make_unique<Input>(child);
    if (start.output == StreamSetup::piped) {
      parts.output = std::make_unique<Output>(child, &FakeChild::output_);
    }
    if (start.errors == StreamSetup::piped) {
      parts.errors = std::make_unique<Output>(child, &FakeChild::errors_);
    }
    return parts;
  }
};

void FakeProcessLauncher::fail_starts(Error error, int times) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(error);
  // A later call replaces the count instead of adding to it.
  failures_left_ = times;
}

void FakeProcessLauncher::on_start(std::function<void(const std::shared_ptr<FakeChild>&)> script) {
  std::lock_guard lock(mutex_);
  script_ = std::move(script);
}

std::vector<ProgramStart> FakeProcessLauncher::starts() const {
  std::lock_guard lock(mutex_);
  return starts_;
}

std::vector<std::shared_ptr<FakeChild>> FakeProcessLauncher::children() const {
  std::lock_guard lock(mutex_);
  return children_;
}

Result<Child> FakeProcessLauncher::start(const ProgramStart& start) {
  std::function<void(const std::shared_ptr<FakeChild>&)> script;
  std::shared_ptr<FakeChild> child;
  {
    std::lock_guard lock(mutex_);
    starts_.push_back(start);
    if (failures_left_ > 0) {
      --failures_left_;
      // failure_ holds a value here, because fail_starts sets it together with the count under the
      // same lock.
      return *failure_;
    }
    child = std::make_shared<FakeChild>(start);
    children_.push_back(child);
    script = script_;
  }
  // The script runs with the mutex released, so it may call the launcher's own methods, such as
  // children(). What it writes, or an exit it plays, is already in place when the caller gets its
  // handles.
  if (script) script(child);
  return FakeChildParts::make(child);
}

}  // namespace quenda::platform::fake
