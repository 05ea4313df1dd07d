// The worker link: finding and starting the worker, writing requests, reading its replies and
// events, and what an exit or a silent worker does to the host.
#include <pthread.h>

#include <system_error>
#include <thread>

#include "app/voice/voice.hpp"
#include "common/json/parse.hpp"
#include "common/json/utf8.hpp"
#include "common/json/write.hpp"

namespace quenda::app::voice {
namespace {

namespace fs = std::filesystem;

// The error_code overload reports a file system error instead of throwing, so a path that cannot
// be checked counts as absent.
bool worker_exists(const fs::path& path) {
  std::error_code ignored;
  return fs::exists(path, ignored);
}

// A worker beside the program wins over one in the resource folder. When both are absent, the
// error names only the resource path.
Result<fs::path> locate_worker(const WorkerLocation& location) {
  fs::path beside = location.program_folder / "quenda-voice";
  if (worker_exists(beside)) return beside;
  fs::path bundled = location.resource_folder / "voice" / "quenda-voice";
  if (worker_exists(bundled)) return bundled;
  return Error("Microphone worker is missing: " + bundled.string());
}

// Records a failure of the running worker while Voice Studio is on; the host mutex is held.
void count_failure(VoiceHost& host, Clock& clock, std::string message) {
  // Counted before the comparison, so the failure that brings the count up to kFailuresForError
  // already gives "error".
  host.failures += 1;
  host.state = host.failures >= kFailuresForError ? "error" : "recovering";
  host.message = std::move(message);
  host.retry_at = clock.now() + kRetryDelay;
}

// Only a boolean true in "ok" is success, and success without "result" gives null.
// {"ok":false,"error":7} has no error string, so it gives the general text.
Result<json::Value> reply_outcome(const json::Value& line) {
  const json::Value* ok = line.find("ok");
  if (ok && ok->is_bool() && ok->as_bool()) {
    const json::Value* result = line.find("result");
    return result ? *result : json::Value();
  }
  const json::Value* error = line.find("error");
  return Error(error && error->is_string() ? error->as_string() : "Voice worker error");
}

}  // namespace

void ReplySlot::complete(Result<json::Value> outcome) {
  {
    std::lock_guard lock(mutex_);
    // The first outcome wins; a later one is dropped, so a waiter's answer cannot change.
    if (outcome_) return;
    outcome_ = std::move(outcome);
  }
  changed_.notify_all();
}

bool ReplySlot::done() {
  std::lock_guard lock(mutex_);
  return outcome_.has_value();
}

std::optional<Result<json::Value>> ReplySlot::wait_until(Clock& clock, Clock::TimePoint deadline) {
  std::unique_lock lock(mutex_);
  if (!clock.wait_until(lock, changed_, deadline, [this] { return outcome_.has_value(); }))
    return std::nullopt;
  return *outcome_;
}

// Killing comes before waiting, since a worker that is still running would otherwise block the
// wait.
VoiceLink::~VoiceLink() {
  if (!child) return;
  (void)child->kill();
  (void)child->wait();
}

Result<std::unique_ptr<VoiceLink>> spawn_voice_worker(VoiceStudio& studio,
                                                      std::uint64_t generation) {
  auto program = locate_worker(studio.location);
  if (!program) return program.take_error();
  platform::ProgramStart start;
  start.program = *program;
  start.input = platform::StreamSetup::piped;
  start.output = platform::StreamSetup::piped;
  start.errors = platform::StreamSetup::null;
  // The kernel ends the worker with the program, however the program ends.
  start.end_with_parent = true;
  auto child = studio.launcher.start(start);
  if (!child) return child.take_error();
  auto link = std::make_unique<VoiceLink>();
  // The link owns the child before the pipes are checked, so either early return below destroys
  // the link and ends the worker.
  link->child = std::move(child->process);
  if (!child->input) return Error("Missing worker stdin");
  if (!child->output) return Error("Missing worker stdout");
  link->input = std::move(child->input);
  link->pending = std::make_shared<PendingTable>();
  // Counted before the thread exists, so wait_for_readers cannot see zero between the start of the
  // thread and its first step.
  studio.reader_started();
  // The detached thread shares the pending table, which may outlive the link, but only borrows the
  // studio. The studio must therefore stay alive until wait_for_readers returns.
  std::thread([&studio, output = std::move(child->output), pending = link->pending,
               generation]() mutable {
    ::pthread_setname_np(::pthread_self(), "voice-reader");
    voice_reader(studio, std::move(output), std::move(pending), generation);
    studio.reader_ended();
  }).detach();
  return link;
}

Result<std::shared_ptr<ReplySlot>> voice_request(VoiceLink& link, std::string_view op,
                                                 json::Object params) {
  std::uint64_t id = ++link.next_id;
  auto slot = std::make_shared<ReplySlot>();
  {
    std::lock_guard lock(link.pending->mutex);
    // The slot is in the table before the write, because the reader may see the reply before write
    // returns.
    link.pending->slots[id] = slot;
  }
  params.set("id", json::Value(id));
  params.set("op", json::Value(op));
  auto written = link.input->write(json::to_compact(json::Value(std::move(params))) + "\n");
  if (!written) {
    std::lock_guard lock(link.pending->mutex);
    link.pending->slots.erase(id);
    return written.take_error();
  }
  return slot;
}

// Starts a worker if there is none, sends the request under the host mutex, then waits without it,
// so several calls can be waiting on one worker. A timeout discards the worker.
Result<json::Value> voice_call(VoiceStudio& studio, std::string_view op, json::Object params) {
  VoiceHost& host = studio.host;
  std::shared_ptr<ReplySlot> slot;
  Clock::TimePoint deadline;
  {
    std::lock_guard lock(host.mutex);
    if (!host.link) {
      // Raised before the spawn, so the reader thread gets the new number; a failed spawn uses up
      // a number too.
      host.generation += 1;
      auto link = spawn_voice_worker(studio, host.generation);
      if (!link) return Error(link.error().message());
      host.link = std::move(link).value();
    }
    auto requested = voice_request(*host.link, op, std::move(params));
    if (!requested) return Error(requested.error().message());
    slot = std::move(requested).value();
    deadline = studio.clock.now() + studio.reply_limit;
  }
  if (auto outcome = slot->wait_until(studio.clock, deadline)) {
    if (outcome->ok()) return std::move(*outcome).value();
    return Error(outcome->error().message());
  }
  std::unique_ptr<VoiceLink> discarded;
  {
    std::lock_guard lock(host.mutex);
    // With the generation raised, the ended worker's reader no longer matches the host and does
    // not count this timeout again as an exit.
    host.generation += 1;
    discarded = std::move(host.link);
    host.active_config.reset();
    host.meters = json::Value();
    if (host.enabled)
      count_failure(host, studio.clock, "Microphone worker timed out; reconnecting");
  }
  // The worker is ended outside the host mutex: its reader takes that mutex on the way out.
  discarded.reset();
  emit_voice_state(studio);
  return Error(std::string(kWorkerTimedOut));
}

// Runs on the reader thread until the output ends, fails or holds invalid UTF-8. It hands replies
// to their slots and other values to on_voice_event, then fails what is still waiting and updates
// the host.
void voice_reader(VoiceStudio& studio, std::unique_ptr<platform::ChildOutput> output,
                  std::shared_ptr<PendingTable> pending, std::uint64_t generation) {
  for (;;) {
    auto line = output->read_line();
    if (!line || !*line) break;
    std::string text = std::move(**line);
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (!json::is_valid_utf8(text)) break;
    auto value = json::parse(text);
    // A line that is not JSON is skipped, while invalid UTF-8 above ends the reader.
    if (!value) continue;
    const json::Value* id = value->find("id");
    // Only an unsigned id marks a reply; a value with id -1 goes on to on_voice_event.
    if (id && id->is_unsigned()) {
      std::shared_ptr<ReplySlot> slot;
      {
        std::lock_guard lock(pending->mutex);
        auto found = pending->slots.find(id->as_unsigned());
        // No slot has this id, as with a reply nobody asked for, so the line is dropped.
        if (found == pending->slots.end()) continue;
        slot = std::move(found->second);
        pending->slots.erase(found);
      }
      slot->complete(reply_outcome(*value));
      continue;
    }
    on_voice_event(studio, generation, *value);
  }
  output.reset();
  std::map<std::uint64_t, std::shared_ptr<ReplySlot>> waiting;
  {
    std::lock_guard lock(pending->mutex);
    // Emptying the table under its lock lets the slots be completed after the lock is released.
    waiting.swap(pending->slots);
  }
  for (auto& [id, slot] : waiting)
    slot->complete(Error(std::string(kWorkerExited)));
  std::unique_ptr<VoiceLink> discarded;
  {
    VoiceHost& host = studio.host;
    std::lock_guard lock(host.mutex);
    // A different generation means the host has already given up this worker, so its link and
    // state are left alone.
    if (host.generation == generation) {
      discarded = std::move(host.link);
      host.active_config.reset();
      if (host.enabled) {
        // "recovering" means the failure was already counted: a fault that made the count 1 is
        // still 1 after the exit that follows.
        if (host.state != "recovering") host.failures += 1;
        host.state = host.failures < kFailuresForError ? "recovering" : "error";
        host.message = "Microphone worker exited; reconnecting";
        host.retry_at = studio.clock.now() + kRetryDelay;
      }
    }
  }
  discarded.reset();
  emit_voice_state(studio);
}

}  // namespace quenda::app::voice
