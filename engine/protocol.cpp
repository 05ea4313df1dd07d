/*
 * Carries out the engine's requests: handle looks up the operation by its op text, run picks the
 * function for it, and that function works on the one Session kept in State. The outcome is a
 * result, an error, or Deferred when the answer has to wait. Deferred work stays in State with a
 * copy of the request's id: a save in pending, a stopped recording in record_stop, which
 * finish_record_stop later answers on the output. Operations that need a session answer with an
 * error until probe or start has made one, and stop takes it away again.
 */
#include "engine/protocol.hpp"

#include <future>
#include <optional>
#include <string_view>
#include <thread>

#include "engine-types/protocol.hpp"
#include "engine/engine_log.hpp"

namespace quenda::engine {
namespace {

constexpr std::string_view kNotStarted = "Engine not started";

// Lives for one handle call and owns nothing, so work that outlasts the call has to copy what it
// needs.
struct Request {
  State& state;
  Services& services;
  const json::Value& value;
};

// The request's "config", or the defaults when it is absent or unreadable.
Config config_or_default(const json::Value& request) {
  // A bad configuration does not fail probe or start; configure is stricter and returns the error.
  const json::Value* config = request.find("config");
  if (config == nullptr) return Config{};
  Result<Config> read = Config::deserialize(*config);
  return read ? std::move(read).value() : Config{};
}

std::string codecs_text(const std::vector<std::string>& codecs) {
  std::string text = "[";
  for (size_t i = 0; i < codecs.size(); ++i) {
    if (i > 0) text += ", ";
    text += "\"" + codecs[i] + "\"";
  }
  return text + "]";
}

// Asks for borderless capture access on a thread of its own and waits a bounded time; a late
// answer is dropped with the thread.
bool ask_borderless_capture(Services& services) {
  // Shared with the thread so that a late set_value still has a live promise.
  // services.capture_access is held by reference and must outlive the thread.
  auto answer = std::make_shared<std::promise<bool>>();
  std::future<bool> answered = answer->get_future();
  std::thread([answer, &access = services.capture_access] {
    answer->set_value(access.request_borderless());
  }).detach();
  // The wait is tested first because get would block without limit; running out of time counts as
  // a refusal.
  return answered.wait_for(services.capture_access_wait) == std::future_status::ready &&
         answered.get();
}

// "probe" and "start": load libobs, start it and, for "start", build the pipeline.
Outcome open_engine(Request& request, bool build_pipeline) {
  // A probe also keeps its session, so a start after it fails here until a stop.
  if (request.state.engine) return Error("Engine already started");
  Config config = config_or_default(request.value);
  if (Result<void> loaded = request.services.backend.load(request.state.paths); !loaded) {
    return loaded.take_error();
  }
  // The answer is only logged: a refusal or a timeout does not prevent the start.
  if (build_pipeline && config.capture_source != "game") {
    bool allowed = ask_borderless_capture(request.services);
    log_line(std::string("borderless capture access: ") + (allowed ? "true" : "false"));
  }
  log_line("initialising libobs");
  // config is moved away here, which is why the capture source is read above.
  Result<std::unique_ptr<Session>> made =
      request.services.backend.init(std::move(config), request.state.paths);
  if (!made) return made.take_error();
  std::unique_ptr<Session> session = std::move(made).value();
  Capabilities caps = session->caps();
  log_line("libobs ready: adapter=" + caps.adapter + " codecs=" + codecs_text(caps.codecs));
  if (!build_pipeline) {
    request.state.engine = std::move(session);
    return json::Value(json::Object{{"caps", to_value(caps)}});
  }
  // state.engine is still empty here, so after a failed start the next one is not refused as
  // already started.
  if (Result<void> started = session->start(); !started) {
    end_session(std::move(session));
    return started.take_error();
  }
  // Read before the session moves into the state, which leaves the local pointer null.
  json::Value status = session->status();
  PipelineChoice choice = session->pipeline();
  log_line("pipeline started: " + choice.encoder_id + " " + choice.codec + " " +
           std::to_string(choice.bitrate_mbps) + " Mbps");
  request.state.engine = std::move(session);
  return json::Value(json::Object{{"caps", to_value(caps)}, {"status", std::move(status)}});
}

Outcome ping(Request&) {
  return json::Value(json::Object{{"pong", true}});
}

Outcome devices(Request& request) {
  return request.services.system.devices();
}

Outcome probe(Request& request) {
  return open_engine(request, false);
}

Outcome start(Request& request) {
  return open_engine(request, true);
}

Outcome status(Request& request) {
  if (!request.state.engine) return Error(std::string(kNotStarted));
  return request.state.engine->status();
}

Outcome configure(Request& request) {
  if (!request.state.engine) return Error(std::string(kNotStarted));
  const json::Value* given = request.value.find("config");
  // An absent config is passed on as a null value, so Config::deserialize decides whether that is
  // an error.
  Result<Config> config = Config::deserialize(given != nullptr ? *given : json::Value());
  if (!config) return config.take_error();
  Result<bool> live = request.state.engine->apply_live(*config);
  if (!live) return live.take_error();
  return json::Value(json::Object{{"live", *live}});
}

Outcome save(Request& request) {
  State& state = request.state;
  // One save at a time: pending has room for a single one, and a second would overwrite it.
  if (state.pending) return Error("A save is already in progress");
  if (!state.engine) return Error(std::string(kNotStarted));
  Clock::time_point started = request.services.now();
  FollowingControl& following = state.engine->following();
  // Taken before the save, over the buffered time plus 2 seconds: 30 buffered give 32.
  AppLists apps = following.recent_apps(state.engine->replay().buffered_seconds() + 2);
  Result<uint32_t> begun = state.engine->replay().begin_save();
  if (!begun) return begun.take_error();
  uint32_t seconds = *begun;
  Clock::time_point called = request.services.now();
  // After the save call, which fixes the clip's end: libobs is asked first.
  following.refresh_capture();
  std::string game = following.active_game();
  // The id is copied because the answer is written after this request has been handled.
  state.pending = PendingSave{.id = request_id(request.value),
                              .started = started,
                              .called = called,
                              .game = std::move(game),
                              .seconds = seconds,
                              .apps = std::move(apps)};
  return Deferred{};
}

Outcome replay_set(Request& request) {
  if (!request.state.engine) return Error(std::string(kNotStarted));
  const json::Value* enabled = request.value.find("enabled");
  // Only a JSON false switches it off; a missing or non-boolean value counts as true.
  bool on = enabled != nullptr && enabled->is_bool() ? enabled->as_bool() : true;
  if (Result<void> set = request.state.engine->replay().set_enabled(on); !set)
    return set.take_error();
  return request.state.engine->status();
}

Outcome record_start(Request& request) {
  if (!request.state.engine) return Error(std::string(kNotStarted));
  Result<std::string> path = request.state.engine->recording().start();
  if (!path) return path.take_error();
  log_line("recording started: " + *path);
  return json::Value(json::Object{{"path", *path}});
}

json::Value recording_reply(const AppLists& apps, const StoppedRecording& stopped) {
  return json::Object{{"apps", apps_value(apps)}, {"game", stopped.game}, {"path", stopped.path}};
}

Outcome record_stop(Request& request) {
  Session* engine = request.state.engine.get();
  if (engine == nullptr) return Error(std::string(kNotStarted));
  // Before the stop, which waits for the output: the bound runs from the request.
  Clock::time_point asked = request.services.now();
  // The applications are taken over the recording's span before it stops.
  uint32_t seconds = 2 + engine->recording().seconds().value_or(0);
  // 60 seconds recorded ask for a span of 62; when no length is known the span is 2.
  AppLists apps = engine->following().recent_apps(seconds);
  StoppedRecording stopped = engine->recording().stop();
  log_line("recording stopped: " + stopped.path);
  // No path means no file to wait for, so the answer goes out now.
  if (stopped.path.empty()) return recording_reply(apps, stopped);
  // The id is set even for a request without one, as null: finish_record_stop takes an unset id
  // for a stop that nobody asked for.
  request.state.record_stop = PendingRecordStop{.id = request_id(request.value),
                                                .apps = std::move(apps),
                                                .stopped = std::move(stopped),
                                                .asked = asked};
  return Deferred{};
}

Outcome stop(Request& request) {
  // Taking the session out first leaves the state without an engine whatever follows. A stop
  // without a session still succeeds.
  std::unique_ptr<Session> engine = std::move(request.state.engine);
  if (!engine) return json::Value(json::Object{{"stopped", true}});
  std::optional<StoppedRecording> recording;
  // Stopped before the shutdown, so that its game and path can go into the answer.
  if (engine->recording().active()) recording = engine->recording().stop();
  bool shut_down = engine->shutdown();
  // Its output is released now (or given up on): a "record.stop" still waiting for that is
  // answered first.
  finish_record_stop(request.state, *engine, request.services.output);
  drop_session(std::move(engine), shut_down);
  if (!recording) return json::Value(json::Object{{"stopped", true}});
  return json::Value(json::Object{
      {"game", recording->game}, {"recordingPath", recording->path}, {"stopped", true}});
}

Outcome run(Operation operation, Request& request) {
  switch (operation) {
    case Operation::ping:
      return ping(request);
    case Operation::devices:
      return devices(request);
    case Operation::probe:
      return probe(request);
    case Operation::start:
      return start(request);
    case Operation::status:
      return status(request);
    case Operation::configure:
      return configure(request);
    case Operation::save:
      return save(request);
    case Operation::replay_set:
      return replay_set(request);
    case Operation::record_start:
      return record_start(request);
    case Operation::record_stop:
      return record_stop(request);
    case Operation::stop:
      return stop(request);
  }
  // Reached only by a value outside the cases above, so a new operation needs its own case or ends
  // here.
  return Error("Unknown op " + std::string(name_of(operation)));
}

}  // namespace

json::Value request_id(const json::Value& request) {
  const json::Value* id = request.find("id");
  return id != nullptr ? *id : json::Value();
}

std::string request_op(const json::Value& request) {
  const json::Value* op = request.find("op");
  return op != nullptr && op->is_string() ? op->as_string() : std::string();
}

// Keeps empty slots as empty arrays, so positions hold: a slot with a and b, then one with no
// names, gives [["a","b"],[]].
json::Value apps_value(const AppLists& apps) {
  json::Array slots;
  for (const auto& names : apps) {
    json::Array slot;
    for (const auto& name : names)
      slot.emplace_back(name);
    slots.emplace_back(std::move(slot));
  }
  return slots;
}

void finish_record_stop(State& state, Session& engine, Output& output) {
  // Cleared before anything is written, so a second call answers nothing. Call it once the output
  // is released or given up on, since it reads the final result of writing the file.
  std::optional<PendingRecordStop> pending = std::exchange(state.record_stop, std::nullopt);
  if (!pending) return;
  Result<void> written = engine.recording().written();
  if (!written) log_line("the recording failed: " + written.error().text());
  // Without an id the recording ended unasked, so an event is sent; a write failure is then only
  // in the log.
  if (!pending->id) {
    output.emit(json::Object{{"active", false},
                             {"event", name_of(Event::recording)},
                             {"game", std::move(pending->stopped.game)},
                             {"path", std::move(pending->stopped.path)},
                             {"unexpected", true}});
  } else if (!written) {
    output.emit(json::Object{
        {"error", written.error().text()}, {"id", std::move(*pending->id)}, {"ok", false}});
  } else {
    output.emit(json::Object{{"id", std::move(*pending->id)},
                             {"ok", true},
                             {"result", recording_reply(pending->apps, pending->stopped)}});
  }
}

Outcome handle(State& state, Services& services, const json::Value& value) {
  std::string op = request_op(value);
  std::optional<Operation> operation = operation_named(op);
  if (!operation) return Error("Unknown op " + op);
  Request request{state, services, value};
  return run(*operation, request);
}

}  // namespace quenda::engine
