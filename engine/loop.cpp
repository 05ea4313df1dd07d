/*
 * Runs the engine's message loop. read_requests turns input lines into messages and tick_loop adds
 * a steady beat; run takes the messages from the channel one by one and gives them to
 * Loop::handle, whose handlers change state_ and write replies and events to the output. Saving
 * and stopping a recording finish later: what they need is kept in state_ until a Saved or
 * RecReleased message arrives, while ticks watch how long they take. The end of the input or a
 * "stop" request ends the loop, and then the session.
 */
#include "engine/loop.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "common/json/parse.hpp"
#include "common/json/utf8.hpp"
#include "common/json/write.hpp"
#include "engine-types/protocol.hpp"
#include "engine/engine_log.hpp"
#include "engine/protocol.hpp"

namespace quenda::engine {
namespace {

using namespace std::chrono_literals;

// Also the bound of a stopped recording's release.
constexpr auto kSaveTimeout = 45s;
// How long libobs has to report the file once the muxer that held it was ended.
constexpr auto kAfterMuxerEnded = 5s;
// Slightly less than two ticks of 250 ms, so a status goes out at about every second tick. At a
// full 500 ms, a tick that came a little early would put it off to the third.
constexpr auto kRefreshPeriod = 480ms;
constexpr auto kHealthPeriod = 2s;
constexpr auto kTickPeriod = 250ms;

json::Value failure(std::string error, json::Value id) {
  return json::Object{{"error", std::move(error)}, {"id", std::move(id)}, {"ok", false}};
}

json::Value success(json::Value result, json::Value id) {
  return json::Object{{"id", std::move(id)}, {"ok", true}, {"result", std::move(result)}};
}

// "<n> ms" from `from` to `to`.
std::string milliseconds(Clock::time_point from, Clock::time_point to) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count()) +
         " ms";
}

// The "op" member as JSON text for the log; "null" when there is none.
std::string op_text(const json::Value& request) {
  const json::Value* op = request.find("op");
  return op != nullptr ? json::to_compact(*op) : "null";
}

}  // namespace

// Both periods count from construction, so the first status and health check come one period later
// and not on the first tick.
Loop::Loop(Services& services, obs::Paths paths) : services_(services) {
  state_.paths = std::move(paths);
  state_.last_tick = state_.last_health = services_.now();
}

// Returns false when the loop should end: at the end of the input, or after a "stop" request.
bool Loop::handle(Msg message) {
  switch (message.kind) {
    case Msg::Kind::Request:
      return on_request(message.request);
    case Msg::Kind::Eof:
      return false;
    case Msg::Kind::Tick:
      on_tick();
      return true;
    case Msg::Kind::Saved:
      on_saved();
      return true;
    case Msg::Kind::Stopped:
      on_replay_stopped();
      return true;
    case Msg::Kind::RecStopped:
      on_recording_stopped();
      return true;
    case Msg::Kind::RecReleased:
      // Without a session there is nothing left to finish, and the message is dropped.
      if (state_.engine) finish_record_stop(state_, *state_.engine, services_.output);
      return true;
  }
  return true;
}

// An outcome that is neither a value nor an error gets no reply here. A save, for one, is answered
// later by on_saved or check_save_bound, with the id kept in its PendingSave.
bool Loop::on_request(const json::Value& request) {
  json::Value id = request_id(request);
  Outcome outcome = engine::handle(state_, services_, request);
  if (auto* result = std::get_if<json::Value>(&outcome)) {
    services_.output.emit(success(std::move(*result), std::move(id)));
  } else if (auto* error = std::get_if<Error>(&outcome)) {
    log_line("request " + op_text(request) + " failed: " + error->text());
    services_.output.emit(failure(error->text(), std::move(id)));
  }
  // A "stop" ends the loop even when its outcome was an error; the reply has been emitted by then.
  return request_op(request) != "stop";
}

void Loop::on_tick() {
  Clock::time_point now = services_.now();
  Session* engine = state_.engine.get();
  // The bounds are checked before the test for a session, so a save that is still pending when the
  // session is gone gets its timeout reply all the same.
  check_save_bound(now);
  check_record_stop_bound(now);
  if (engine == nullptr) return;
  // libobs may signal "stop" while the output still reads active: look again on every tick.
  if (state_.replay_stop_signalled) on_replay_stopped();
  if (state_.recording_stop_signalled) on_recording_stopped();
  if (now - state_.last_tick >= kRefreshPeriod) {
    state_.last_tick = now;
    refresh_following(engine->following());
    services_.output.emit(
        json::Object{{"event", name_of(Event::status)}, {"status", engine->status()}});
  }
  if (now - state_.last_health >= kHealthPeriod) {
    state_.last_health = now;
    if (std::optional<std::string> fault = engine->health()) {
      services_.output.emit(
          json::Object{{"event", name_of(Event::fault)}, {"message", std::move(*fault)}});
    }
  }
}

// Works in two stages. A save still pending after 45 s has its muxer ended, and libobs then gets 5
// s more to report the file, so the failure goes out about 50 s after the start. When no muxer
// could be ended, it goes out at once.
void Loop::check_save_bound(Clock::time_point now) {
  std::optional<PendingSave>& pending = state_.pending;
  if (!pending) return;
  Session* engine = state_.engine.get();
  if (pending->muxer_ended) {
    if (now - *pending->muxer_ended <= kAfterMuxerEnded) return;
  } else {
    if (now - pending->started <= kSaveTimeout) return;
    // libobs reports the file once its muxer has exited, and a muxer can lock up after writing
    // all of it: ended, libobs reports the file, which is checked as any other.
    if (engine != nullptr && engine->replay().end_stuck_muxer()) {
      pending->muxer_ended = now;
      return;
    }
  }
  // The id is moved out first because the reset destroys it. With nothing pending, a Saved message
  // that comes later is ignored.
  json::Value id = std::move(pending->id);
  pending.reset();
  services_.output.emit(failure("Saving timed out", std::move(id)));
  if (engine != nullptr) engine->replay().end_save();
}

// Ends the muxer at most once for each stop, which bound_passed ensures. Nothing is replied here
// and record_stop stays set: the RecReleased message still leads to finish_record_stop.
void Loop::check_record_stop_bound(Clock::time_point now) {
  std::optional<PendingRecordStop>& stop = state_.record_stop;
  if (!stop || stop->bound_passed || !state_.engine || now - stop->asked <= kSaveTimeout) return;
  stop->bound_passed = true;
  state_.engine->recording().end_stuck_muxer();
}

// The application audio is updated on every refresh, but the source event goes out only when
// refresh_capture reported a change.
void Loop::refresh_following(FollowingControl& following) {
  bool changed = following.refresh_capture();
  following.update_app_audio();
  if (changed) {
    services_.output.emit(json::Object{{"event", name_of(Event::source)},
                                       {"game", following.active_game()},
                                       {"source", following.source_label()}});
  }
}

void Loop::on_saved() {
  std::optional<PendingSave> pending = std::move(state_.pending);
  // Moving from an optional leaves it engaged with a moved-from value. Without the reset, the
  // following ticks would still see a pending save and time it out.
  state_.pending.reset();
  // A file saved after its request timed out is not reported.
  if (!pending || !state_.engine) return;
  Clock::time_point reported = services_.now();
  Result<std::string> saved = state_.engine->replay().saved_path();
  // The last figure is read after saved_path has returned, so it includes the time spent checking
  // the file, while the one before it does not.
  log_line("the save was called after " + milliseconds(pending->started, pending->called) +
           ", its file reported after " + milliseconds(pending->started, reported) +
           " and checked after " + milliseconds(pending->started, services_.now()));
  report_save(std::move(saved), std::move(*pending));
  // After the reply: it makes the encoders of the next save ready.
  state_.engine->replay().end_save();
}

// A success is told twice, as the reply to the request and as a saved event; a failure only as the
// reply. The reply copies the game and path because the event after it moves them away.
void Loop::report_save(Result<std::string> saved, PendingSave pending) {
  if (!saved) {
    log_line("the save failed: " + saved.error().text());
    services_.output.emit(failure(saved.error().text(), std::move(pending.id)));
    return;
  }
  std::string path = std::move(saved).value();
  log_line("saved " + path);
  services_.output.emit(success(json::Object{{"apps", apps_value(pending.apps)},
                                             {"game", pending.game},
                                             {"path", path},
                                             {"seconds", pending.seconds}},
                                std::move(pending.id)));
  services_.output.emit(json::Object{{"event", name_of(Event::saved)},
                                     {"game", std::move(pending.game)},
                                     {"path", std::move(path)},
                                     {"seconds", pending.seconds}});
}

// The flag stays set only while the output still reads active, which makes on_tick ask again. A
// stop that was asked for clears it silently, and so does a missing session; only an output that
// stopped by itself gives a fault.
void Loop::on_replay_stopped() {
  StopCheck check = state_.engine ? state_.engine->replay().check_stop() : StopCheck::as_asked;
  state_.replay_stop_signalled = check == StopCheck::still_active;
  if (check == StopCheck::by_itself) {
    services_.output.emit(json::Object{{"event", name_of(Event::fault)},
                                       {"message", "The capture output stopped unexpectedly"}});
  }
}

void Loop::on_recording_stopped() {
  StopCheck check = state_.engine ? state_.engine->recording().check_stop() : StopCheck::as_asked;
  state_.recording_stop_signalled = check == StopCheck::still_active;
  if (check != StopCheck::by_itself) return;
  log_line("the recording stopped by itself");
  // A session surely exists here, since without one the check reads as_asked and the method has
  // returned. No request asked for this stop, hence the empty id. From now on
  // check_record_stop_bound limits its release as it does for a requested one.
  StoppedRecording stopped = state_.engine->recording().stop();
  // Reported once its output is released and the file complete.
  state_.record_stop = PendingRecordStop{
      .id = std::nullopt, .apps = {}, .stopped = std::move(stopped), .asked = services_.now()};
}

void Loop::exit() {
  end_session(std::move(state_.engine));
  log_line("--- quenda-engine exit");
}

// The work happens in the condition. Messages still queued when handle returns false are not
// handled any more.
void run(Loop& loop, Channel& channel) {
  while (loop.handle(channel.receive())) {
  }
  channel.close();
  loop.exit();
}

namespace {

// Unicode white space at either end, as a line that holds nothing else is skipped.
size_t space_length_at(std::string_view text, size_t at, bool backwards) {
  // Gives the length in bytes, not characters, of the space that starts at `at`, or that ends
  // there when `backwards` is set; 0 means there is none.
  static constexpr std::string_view kSpaces[] = {" ",
                                                 "\t",
                                                 "\n",
                                                 "\v",
                                                 "\f",
                                                 "\r",
                                                 "\xC2\x85",
                                                 "\xC2\xA0",
                                                 "\xE1\x9A\x80",
                                                 "\xE2\x80\x80",
                                                 "\xE2\x80\x81",
                                                 "\xE2\x80\x82",
                                                 "\xE2\x80\x83",
                                                 "\xE2\x80\x84",
                                                 "\xE2\x80\x85",
                                                 "\xE2\x80\x86",
                                                 "\xE2\x80\x87",
                                                 "\xE2\x80\x88",
                                                 "\xE2\x80\x89",
                                                 "\xE2\x80\x8A",
                                                 "\xE2\x80\xA8",
                                                 "\xE2\x80\xA9",
                                                 "\xE2\x80\xAF",
                                                 "\xE2\x81\x9F",
                                                 "\xE3\x80\x80"};
  // No entry is the beginning of another, so the order of the table does not affect the result.
  for (std::string_view space : kSpaces) {
    if (backwards ? text.substr(0, at).ends_with(space) : text.substr(at).starts_with(space)) {
      return space.size();
    }
  }
  return 0;
}

// Steps over whole byte sequences, so `at` does not land inside a multi-byte space. An empty line
// counts as blank.
bool is_blank(std::string_view line) {
  size_t at = 0;
  while (at < line.size()) {
    size_t length = space_length_at(line, at, false);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

// A blank line is dropped without a warning. A line that does not parse yields no id to reply to,
// so a log event is emitted in place of a reply, and reading goes on.
void handle_line(std::string_view line, Channel& channel, Output& output) {
  if (is_blank(line)) return;
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  while (line.starts_with(kByteOrderMark))
    line.remove_prefix(kByteOrderMark.size());
  Result<json::Value> parsed = json::parse(line);
  if (!parsed) {
    output.emit(json::Object{
        {"event", name_of(Event::log)}, {"level", "warning"}, {"message", "invalid request"}});
    return;
  }
  channel.send({Msg::Kind::Request, std::move(parsed).value()});
}

}  // namespace

// Reads until the end of the input, a read error or a line that is not UTF-8, and then sends a
// single Eof, which ends the loop. One read may hold many lines or part of one; the unfinished
// rest waits in `pending`.
void read_requests(int fd, Channel& channel, Output& output) {
  std::string pending;
  // The bytes of `pending` already searched for a line feed: a long line is scanned once.
  size_t scanned = 0;
  char buffer[65536];
  bool open = true;
  while (open) {
    ssize_t count = ::read(fd, buffer, sizeof buffer);
    // A signal that interrupted the read is no end of input, so the read is repeated.
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) log_line(std::string("reading the requests failed: ") + std::strerror(errno));
    if (count <= 0) {
      open = false;
      // The last line may lack its line feed.
      if (pending.empty()) break;
      // Adding the line feed lets the loop below treat the unfinished rest like any other line.
      pending += '\n';
    } else {
      pending.append(buffer, static_cast<size_t>(count));
    }
    size_t start = 0;
    // If one read ends after the 4 bytes {"a" and the next brings :1} and a line feed, the second
    // search starts at 4 and finds the line feed at 7. The line is bytes 0 to 6, and `start` and
    // `scanned` become 8.
    for (size_t end; (end = pending.find('\n', scanned)) != std::string::npos;
         start = scanned = end + 1) {
      std::string_view line(pending.data() + start, end - start);
      // Lines that end in a carriage return and a line feed are accepted as well.
      if (line.ends_with('\r')) line.remove_suffix(1);
      // Input that is not UTF-8 text ends the input.
      if (!json::is_valid_utf8(line)) {
        // Lines before this one have been handled already; those after it in the buffer are
        // dropped.
        open = false;
        break;
      }
      handle_line(line, channel, output);
    }
    // Erasing once after the loop moves the rest to the front a single time per read, not once per
    // line. That rest has been searched to its end, so the next search begins behind it.
    pending.erase(0, start);
    scanned = pending.size();
  }
  channel.send({Msg::Kind::Eof, {}});
}

// Does not return, so it needs a thread that nothing waits to join. It sleeps first, which puts
// the first tick 250 ms after the start.
void tick_loop(Channel& channel) {
  for (;;) {
    std::this_thread::sleep_for(kTickPeriod);
    channel.send({Msg::Kind::Tick, {}});
  }
}

}  // namespace quenda::engine
