/*
 * Runs the capture engine as a child process and talks to it in JSON lines over its piped input
 * and output. A request registers a slot under its id, writes its line and hands back a receiver;
 * a detached reader thread matches replies to slots by id and passes events to the routing. The
 * pending table is shared by host, reader and requesters, and its end is final: once the output
 * closes, waiting and later requests fail. Stopping asks first, then polls for the exit, and kills
 * only when that runs out.
 */
#include "app/engine_host/engine_host.hpp"

#include <system_error>
#include <thread>

#include "app/media/resource_folder.hpp"
#include "common/json/parse.hpp"
#include "common/json/utf8.hpp"
#include "common/json/write.hpp"
#include "common/log.hpp"

namespace quenda::app {
namespace {

namespace fs = std::filesystem;

const char* const engine_program_name = "quenda-engine";

Error engine_error(std::string_view text) {
  return Error(std::string(text));
}

// A reply's outcome: "ok" exactly true is success; anything else is the engine's error text.
Result<json::Value> reply_outcome(const json::Value& reply) {
  const json::Value* ok = reply.find("ok");
  // A number or string under "ok", such as 1 or "true", counts as failure.
  if (ok && ok->is_bool() && ok->as_bool()) {
    const json::Value* result = reply.find("result");
    return result ? *result : json::Value();
  }
  const json::Value* error = reply.find("error");
  if (error && error->is_string()) return Error(error->as_string());
  return engine_error(engine_errors::unnamed);
}

void handle_line(const json::Value& line, PendingReplies& pending,
                 const std::optional<EngineRouting>& routing) {
  if (!line.is_object()) return;
  // A reply's id is an unsigned integer written without fraction or exponent.
  const json::Value* id = line.find("id");
  // An id such as "7" or -1 is no reply id, so that line can still count as an event; a line with
  // an unsigned id never does.
  if (id && id->is_unsigned()) {
    // An id already answered or given up on finds no slot, and its reply is dropped.
    if (auto slot = pending.take(id->as_unsigned())) slot->complete(reply_outcome(line));
    return;
  }
  if (!line.find("event")) return;
  if (routing && routing->on_event) routing->on_event(line);
}

void engine_reader(std::unique_ptr<platform::ChildOutput> output,
                   std::shared_ptr<PendingReplies> pending, std::optional<EngineRouting> routing) {
  for (;;) {
    auto line = output->read_line();
    // A read error and output that is not UTF-8 end the link as the end of the output does.
    if (!line.ok()) {
      log::warning("The capture engine's output could not be read; its link is closed: " +
                   line.error().text());
      break;
    }
    // No value without an error is the normal end of the output.
    if (!line->has_value()) break;
    std::string& text = **line;
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (!json::is_valid_utf8(text)) {
      log::warning("The capture engine wrote a line that is not UTF-8; its link is closed");
      break;
    }
    auto value = json::parse(text);
    if (!value.ok()) {
      log::warning("The capture engine wrote a line that is not JSON; it is skipped: " +
                   value.error().text());
      // A bad line costs only itself, since the next one starts fresh after the line feed.
      continue;
    }
    handle_line(*value, *pending, routing);
  }
  output.reset();
  // Waiters are failed before on_exit runs, so none of them depends on the routing to be woken.
  pending->fail_all();
  if (routing && routing->on_exit) routing->on_exit();
  // Comes last because ~EngineHost waits for this mark before the owner that on_exit calls into
  // may go. An on_exit that destroyed the host on this thread would hold the destructor for its
  // full limit.
  pending->mark_reader_finished();
}

// A failed status query counts as still running, so the caller goes on to the kill.
bool has_ended(platform::ChildProcess& process) {
  auto status = process.try_wait();
  return status.ok() && status->has_value();
}

// Waits for a stopping engine's end in short checks, then ends it.
void await_exit_or_kill(EngineHost& host) {
  for (int check = 0; check < engine_exit_checks; ++check) {
    if (has_ended(host.process())) return;
    host.clock().sleep_for(engine_exit_check_pause);
  }
  // The loop ends with a pause, so an exit during that last one is caught here. With 100 checks 50
  // ms apart the engine gets about 5 s.
  if (has_ended(host.process())) return;
  kill_engine(host);
}

std::optional<std::chrono::system_clock::time_point> modified(platform::Files& files,
                                                              const fs::path& path) {
  auto info = files.info(path);
  if (!info) return std::nullopt;
  return info->modified;
}

}  // namespace

void ReplySlot::complete(Result<json::Value> outcome) {
  std::lock_guard lock(mutex_);
  // The first outcome wins; a reply and fail_all() may both reach the same slot.
  if (outcome_) return;
  outcome_ = std::move(outcome);
  completed_.notify_all();
}

std::optional<Result<json::Value>> ReplySlot::wait_until(Clock& clock, Clock::TimePoint deadline) {
  std::unique_lock lock(mutex_);
  if (!clock.wait_until(lock, completed_, deadline, [this] { return outcome_.has_value(); }))
    return std::nullopt;
  // Moves the outcome out, so a slot serves one successful wait. The optional stays engaged, which
  // keeps a later complete() without effect.
  return std::move(*outcome_);
}

std::shared_ptr<ReplySlot> PendingReplies::insert(std::uint64_t id) {
  auto slot = std::make_shared<ReplySlot>();
  std::lock_guard lock(mutex_);
  // Tested under the lock that fail_all() sets it under: a request is either in the table when
  // that empties it or fails here, and none is left to run into its time-out.
  if (ended_) {
    slot->complete(engine_error(engine_errors::exited));
    return slot;
  }
  slots_[id] = slot;
  return slot;
}

std::shared_ptr<ReplySlot> PendingReplies::take(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto found = slots_.find(id);
  if (found == slots_.end()) return nullptr;
  auto slot = std::move(found->second);
  slots_.erase(found);
  return slot;
}

void PendingReplies::remove(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  slots_.erase(id);
}

void PendingReplies::fail_all() {
  std::unordered_map<std::uint64_t, std::shared_ptr<ReplySlot>> failed;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    // Emptied under the lock, completed outside it, so waking the waiters does not hold up the
    // table.
    failed.swap(slots_);
  }
  for (auto& [id, slot] : failed)
    slot->complete(engine_error(engine_errors::exited));
}

std::size_t PendingReplies::size() {
  std::lock_guard lock(mutex_);
  return slots_.size();
}

void PendingReplies::mark_reader_finished() {
  std::lock_guard lock(mutex_);
  reader_finished_ = true;
  reader_finished_changed_.notify_all();
}

bool PendingReplies::wait_reader_finished(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return reader_finished_changed_.wait_for(lock, limit, [this] { return reader_finished_; });
}

Result<json::Value> ReplyReceiver::wait(std::chrono::seconds limit) {
  auto outcome = slot_->wait_until(*clock_, clock_->now() + limit);
  if (outcome) return std::move(*outcome);
  // A reply that comes later finds no entry and is dropped.
  if (auto pending = pending_.lock()) pending->remove(id_);
  return engine_error(engine_errors::no_response);
}

EngineHost::EngineHost(platform::Child child, std::shared_ptr<PendingReplies> pending, Clock& clock)
    : process_(std::move(child.process)),
      input_(std::move(child.input)),
      pending_(std::move(pending)),
      clock_(&clock) {}

EngineHost::~EngineHost() {
  // Must precede the wait: the closed input makes the engine end, which ends its output and so the
  // reader.
  input_.reset();
  if (!pending_->wait_reader_finished(engine_reader_finish_limit))
    log::warning("The capture engine's output stayed open after its link was closed");
}

std::string engine_request_line(std::uint64_t id, engine::Operation op, json::Value params) {
  json::Object request = params.is_object() ? std::move(params.as_object()) : json::Object();
  // Set after the parameters, so members of theirs named "id" or "op" are overwritten.
  request.set("id", json::Value(id));
  request.set("op", json::Value(engine::name_of(op)));
  std::string line = json::to_compact(json::Value(std::move(request)));
  line += '\n';
  return line;
}

Result<ReplyReceiver> EngineHost::request(engine::Operation op, json::Value params) {
  std::uint64_t id = next_id_.fetch_add(1);
  // Registered before the write, because the reader may see the reply before write() returns.
  auto slot = pending_->insert(id);
  std::string line = engine_request_line(id, op, std::move(params));
  Result<void> written;
  {
    std::lock_guard lock(write_mutex_);
    written = input_->write(line);
  }
  if (!written) {
    pending_->remove(id);
    return written.take_error();
  }
  return ReplyReceiver(std::move(slot), pending_, id, *clock_);
}

Result<std::unique_ptr<EngineHost>> spawn_engine(EngineSetup& setup,
                                                 std::optional<EngineRouting> routing) {
  auto program = setup.program();
  if (!program) return program.take_error();
  platform::ProgramStart start;
  start.program = *program;
  start.working_folder = program->parent_path();
  start.input = platform::StreamSetup::piped;
  start.output = platform::StreamSetup::piped;
  start.errors = platform::StreamSetup::null;
  auto child = setup.launcher.start(start);
  if (!child) return child.take_error();
  if (!child->input) return Error("no engine stdin");
  if (!child->output) return Error("no engine stdout");

  auto pending = std::make_shared<PendingReplies>();
  // Taken out before the child moves into the host: the reader alone owns the output.
  auto output = std::move(child->output);
  auto host = std::make_unique<EngineHost>(std::move(*child), pending, setup.clock);
  try {
    // Detached, so nothing joins it. It holds its own share of the table and no pointer to the
    // host, whose destructor waits for the finished mark instead.
    std::thread(engine_reader, std::move(output), pending, std::move(routing)).detach();
  } catch (const std::system_error& failure) {
    // An engine nobody reads from must not be left running.
    kill_engine(*host);
    pending->fail_all();
    // No reader will set this mark, and without it the host's destructor would wait out its limit.
    pending->mark_reader_finished();
    return Error("Could not start the capture engine").because(failure.what());
  }
  return host;
}

Result<json::Value> engine_call(std::mutex& guard, const std::unique_ptr<EngineHost>& engine,
                                engine::Operation op, json::Value params,
                                std::chrono::seconds limit) {
  std::unique_lock lock(guard);
  if (!engine) return engine_error(engine_errors::not_running);
  auto receiver = engine->request(op, std::move(params));
  // The receiver keeps the slot alive itself, so the host may be destroyed during the wait.
  lock.unlock();
  if (!receiver) return receiver.take_error();
  return receiver->wait(limit);
}

std::optional<json::Value> stop_engine_blocking(std::unique_ptr<EngineHost> host) {
  std::optional<json::Value> reply;
  auto receiver = host->request(engine::Operation::stop, json::Object());
  if (receiver) {
    auto outcome = receiver->wait(engine_timeouts::stop);
    if (outcome) reply = std::move(outcome).value();
  }
  // Also reached when the request could not be written or got no answer in time.
  await_exit_or_kill(*host);
  host.reset();
  return reply;
}

void kill_engine(EngineHost& host) {
  (void)host.process().kill();
  (void)host.process().wait();
}

fs::path obs_runtime_folder(platform::Files& files, const platform::Environment& environment,
                            const fs::path& main_program) {
  // A variable set to an empty string counts as unset.
  if (auto root = environment.variable("QUENDA_OBS_ROOT"); root && !root->empty()) return *root;
  return media::resource_dir(files, main_program) / "obs";
}

Result<fs::path> engine_exe_path(platform::Files& files, const fs::path& runtime_folder,
                                 const fs::path& main_program) {
  fs::path target_folder = runtime_folder / "bin" / "64bit";
  fs::path target = target_folder / engine_program_name;
  if (main_program.has_parent_path()) {
    fs::path candidate = main_program.parent_path() / engine_program_name;
    auto candidate_time = modified(files, candidate);
    auto target_time = modified(files, target);
    // A copy built at 12:05 replaces one from 12:00; equal times keep the target. A missing
    // candidate never counts as newer, while a missing target makes any readable candidate so.
    bool newer = candidate_time && (!target_time || *candidate_time > *target_time);
    if (newer && !files.same_file(candidate, target)) {
      auto copied = files.copy(candidate, target, platform::AtTarget::replace);
      if (!copied) return copied.take_error();
    }
  }
  if (files.exists(target)) return target;
  return Error(std::string(engine_program_name) + " not found in " + target_folder.string());
}

}  // namespace quenda::app
