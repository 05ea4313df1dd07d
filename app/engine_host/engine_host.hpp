#pragma once

// The main program's side of the capture engine: its child process, the JSON-line request link
// with its reply table and reader thread, and the orderly stop.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "app/engine_host/clock.hpp"
#include "common/error.hpp"
#include "common/json/value.hpp"
#include "engine-types/protocol.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"

namespace quenda::app {

// What the link tells its callers.
namespace engine_errors {
inline constexpr std::string_view not_running = "The capture engine is not running";
inline constexpr std::string_view no_response = "The capture engine did not respond";
inline constexpr std::string_view exited = "The capture engine exited";
inline constexpr std::string_view unnamed = "engine error";
}  // namespace engine_errors

// How long each request may take before its caller gives up on it.
namespace engine_timeouts {
using std::chrono::seconds;
inline constexpr seconds start{90};
inline constexpr seconds probe{60};
inline constexpr seconds save{60};
inline constexpr seconds record_stop{60};
inline constexpr seconds record_start{20};
inline constexpr seconds stop{20};
inline constexpr seconds replay_set{15};
inline constexpr seconds configure{15};
inline constexpr seconds devices{15};
}  // namespace engine_timeouts

// Checks of a stopping engine's end, and the pause between them.
inline constexpr int engine_exit_checks = 100;
inline constexpr std::chrono::milliseconds engine_exit_check_pause{50};
// How long a dropped host waits for its reader thread once the engine's input is closed.
inline constexpr std::chrono::seconds engine_reader_finish_limit{5};

// The one answer a request gets: the reply's result, or an error text.
class ReplySlot {
 public:
  void complete(Result<json::Value> outcome);
  // Waits for the outcome until the deadline on the clock; nothing when it passes first.
  std::optional<Result<json::Value>> wait_until(Clock& clock, Clock::TimePoint deadline);

 private:
  std::mutex mutex_;
  std::condition_variable completed_;
  std::optional<Result<json::Value>> outcome_;
};

// The requests awaiting their replies, by id; shared by the requesters and the reader thread.
class PendingReplies {
 public:
  // Registers a request. Once the engine's output has ended the slot fails at once.
  std::shared_ptr<ReplySlot> insert(std::uint64_t id);
  // The slot of a reply, taken out; null when nobody waits for that id.
  std::shared_ptr<ReplySlot> take(std::uint64_t id);
  void remove(std::uint64_t id);
  // The engine's output ended: every waiting request, and every later one, fails.
  void fail_all();
  std::size_t size();

  // The reader thread has handled the end of the output (its exit routing included).
  void mark_reader_finished();
  // Waits in real time for that; false when the limit passes first.
  bool wait_reader_finished(std::chrono::milliseconds limit);

 private:
  std::mutex mutex_;
  std::condition_variable reader_finished_changed_;
  std::unordered_map<std::uint64_t, std::shared_ptr<ReplySlot>> slots_;
  bool ended_ = false;
  bool reader_finished_ = false;
};

// The receiving end of one request.
class ReplyReceiver {
 public:
  ReplyReceiver(std::shared_ptr<ReplySlot> slot, std::weak_ptr<PendingReplies> pending,
                std::uint64_t id, Clock& clock)
      : slot_(std::move(slot)), pending_(std::move(pending)), id_(id), clock_(&clock) {}

  std::uint64_t id() const { return id_; }
  // The reply's result or error text; "did not respond" when the limit passes first.
  Result<json::Value> wait(std::chrono::seconds limit);

 private:
  std::shared_ptr<ReplySlot> slot_;
  std::weak_ptr<PendingReplies> pending_;
  std::uint64_t id_;
  Clock* clock_;
};

// Where an engine's events and the end of its output go. A temporary engine has none: its events
// are dropped and its end starts nothing.
struct EngineRouting {
  // On the reader thread, one event at a time in arrival order.
  std::function<void(const json::Value& event)> on_event;
  // On the reader thread once the output has ended; hands its work to a task.
  std::function<void()> on_exit;
};

// What starting and stopping engines needs of the program around it.
struct EngineSetup {
  platform::ProcessLauncher& launcher;
  // The engine program's full path.
  std::function<Result<std::filesystem::path>()> program;
  Clock& clock;
  // Runs blocking work (a background stop) on the task runtime's blocking pool.
  std::function<void(std::function<void()>)> run_blocking;
};

// One running engine process and its link. Destroying it closes the engine's input, which ends
// the engine by itself; it neither terminates nor waits for the process.
class EngineHost {
 public:
  EngineHost(platform::Child child, std::shared_ptr<PendingReplies> pending, Clock& clock);
  // Closes the engine's input and waits for the reader: its routing calls into the host's
  // owner, which may go once the host has.
  ~EngineHost();
  EngineHost(const EngineHost&) = delete;
  EngineHost& operator=(const EngineHost&) = delete;

  platform::ChildProcess& process() { return *process_; }
  Clock& clock() { return *clock_; }
  const std::shared_ptr<PendingReplies>& pending() { return pending_; }

  // Writes one request line and registers its reply; never waits for the engine.
  Result<ReplyReceiver> request(engine::Operation op, json::Value params);

 private:
  std::unique_ptr<platform::ChildProcess> process_;
  std::unique_ptr<platform::ChildInput> input_;
  std::shared_ptr<PendingReplies> pending_;
  Clock* clock_;
  std::mutex write_mutex_;
  std::atomic<std::uint64_t> next_id_{1};
};

// The request line: the parameters (an empty object unless they are one) with "id" and "op"
// set, compact, keys sorted, ending in a line feed.
std::string engine_request_line(std::uint64_t id, engine::Operation op, json::Value params);

// Starts an engine process and its reader thread.
Result<std::unique_ptr<EngineHost>> spawn_engine(EngineSetup& setup,
                                                 std::optional<EngineRouting> routing);

inline Result<ReplyReceiver> engine_request(EngineHost& host, engine::Operation op,
                                            json::Value params) {
  return host.request(op, std::move(params));
}

inline Result<json::Value> engine_request_timeout(ReplyReceiver& receiver,
                                                  std::chrono::seconds limit) {
  return receiver.wait(limit);
}

// One request on an engine held under `guard` elsewhere: written while the guard is held,
// waited for without it, so several calls may wait at once and the engine may be taken out.
Result<json::Value> engine_call(std::mutex& guard, const std::unique_ptr<EngineHost>& engine,
                                engine::Operation op, json::Value params,
                                std::chrono::seconds limit);

// Asks the engine to stop, waits for its end and ends it when it does not; the "stop" reply's
// result, or nothing. Blocks: runs on the blocking pool only.
std::optional<json::Value> stop_engine_blocking(std::unique_ptr<EngineHost> host);

// Ends an engine that is to be abandoned and waits for its end; errors are ignored.
void kill_engine(EngineHost& host);

// The OBS runtime folder the engine runs from: $QUENDA_OBS_ROOT when set, else "obs" in the
// main program's runtime folder.
std::filesystem::path obs_runtime_folder(platform::Files& files,
                                         const platform::Environment& environment,
                                         const std::filesystem::path& main_program);

// The engine program in the OBS runtime folder. An engine built beside the main program that is
// newer than the runtime's copy (or the only one) is copied over it first.
Result<std::filesystem::path> engine_exe_path(platform::Files& files,
                                              const std::filesystem::path& runtime_folder,
                                              const std::filesystem::path& main_program);

}  // namespace quenda::app
