#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace quenda::platform {

// Where a child's standard stream goes.
enum class StreamSetup {
  // The null device: input reads nothing, output is discarded.
  null,
  // A pipe to this process.
  piped,
};

// The signal a child that ends with its parent gets.
enum class ParentDeath {
  // SIGKILL.
  kill,
  // One SIGINT, which a program can catch to finish its work. The child runs under a keeper
  // process, which the handle's id and signals stand for; the keeper passes SIGINT and SIGTERM
  // on and ends as its program did.
  interrupt,
};

// How to start a program. The program is run directly, never through a shell.
struct ProgramStart {
  // Absolute path of the program.
  std::filesystem::path program;
  // The arguments after the program's own name, passed as they are.
  std::vector<std::string> arguments;
  // Empty: this process's working folder.
  std::filesystem::path working_folder;
  StreamSetup input = StreamSetup::null;
  StreamSetup output = StreamSetup::null;
  StreamSetup errors = StreamSetup::null;
  // Runs it below normal priority.
  bool lower_priority = false;
  // Runs it at the lowest priority there is, for background work nobody waits on.
  bool idle_priority = false;
  // Gives a piped output a buffer of 1 MiB (as far as the system allows), so that a child
  // streaming much (raw video) waits less often for the reader.
  bool wide_output_pipe = false;
  // Ends it when this process ends, however that happens.
  bool end_with_parent = false;
  // How a child that ends with this process is told: at once, or asked so that it can finish
  // its files first (FFmpeg ends cleanly on an interrupt).
  ParentDeath on_parent_death = ParentDeath::kill;
};

// How a child ended.
struct ExitStatus {
  // The exit code of a program that exited.
  std::optional<int> code;
  // The signal that ended it otherwise.
  std::optional<int> signal;

  bool success() const { return code == 0; }
  // "exit code 3" or "signal 9 (Killed)".
  std::string describe() const;
  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

// The write end of a child's standard input. Closed when destroyed.
class ChildInput {
 public:
  virtual ~ChildInput() = default;
  // Writes every byte; fails, without a signal, once the child has closed its input.
  virtual Result<void> write(std::string_view bytes) = 0;
  // Ends the child's input: it reads end of stream.
  virtual void close() = 0;
};

// The read end of a child's standard output or error, used by one thread at a time.
class ChildOutput {
 public:
  virtual ~ChildOutput() = default;
  // Waits for bytes and reads at least one of them; 0 at end of stream.
  virtual Result<std::size_t> read_some(std::span<char> buffer) = 0;

  // The next line without its line feed (a carriage return is kept); nothing at end of stream.
  // The last line may lack its line feed.
  Result<std::optional<std::string>> read_line();
  // Everything up to end of stream.
  Result<std::string> read_to_end();

 private:
  // Bytes read ahead of the lines given out, from `consumed_` on.
  std::string buffer_;
  std::size_t consumed_ = 0;
};

// A started child. Destroying it neither stops nor waits for the program; the child is still
// reaped when it ends.
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  virtual int id() const = 0;
  // Asks the program to end (SIGTERM). A program that has already ended counts as success.
  virtual Result<void> terminate() = 0;
  // Ends the program at once (SIGKILL). A program that has already ended counts as success.
  virtual Result<void> kill() = 0;
  // The exit status when the program has ended; nothing while it runs.
  virtual Result<std::optional<ExitStatus>> try_wait() = 0;
  // The exit status once the program has ended, or nothing when the time limit passes first.
  virtual Result<std::optional<ExitStatus>> wait_for(std::chrono::milliseconds limit) = 0;
  virtual Result<ExitStatus> wait() = 0;
};

// A started program and the ends of its piped streams (null for streams that are not piped).
// The parts may be handed to different owners and threads.
struct Child {
  std::unique_ptr<ChildProcess> process;
  std::unique_ptr<ChildInput> input;
  std::unique_ptr<ChildOutput> output;
  std::unique_ptr<ChildOutput> errors;
};

// Starts programs as child processes.
class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;
  // Fails with the system's reason when the program cannot be run.
  virtual Result<Child> start(const ProgramStart& start) = 0;
};

// The launcher of real processes.
ProcessLauncher& real_process_launcher();

// Whether a process with this id runs on the machine (one that ended but is not yet reaped
// counts, as does one that this process may not signal).
bool process_exists(std::uint32_t id);
// Ends a process at once (SIGKILL), whether or not this one started it; false when it cannot be
// signalled.
bool end_process(std::uint32_t id);

}  // namespace quenda::platform
