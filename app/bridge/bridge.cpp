/*
 * Turns a page's call into one run of a command body and one reply. handle() looks up the name and
 * starts the body at once or as a task; run() decodes the arguments, calls the body and gives its
 * outcome to the responder. Tasks keep references into the command map, so the commands must be in
 * place before calls arrive.
 */
#include "app/bridge/bridge.hpp"

#include <exception>
#include <utility>

#include "common/json/parse.hpp"
#include "common/log.hpp"

namespace quenda::app {

CommandCall::CommandCall(std::string name, std::string label, json::Object args,
                         std::optional<std::string> raw_body,
                         std::map<std::string, std::string> headers)
    : name_(std::move(name)),
      label_(std::move(label)),
      args_(std::move(args)),
      raw_body_(raw_body ? std::make_shared<const std::string>(std::move(*raw_body)) : nullptr),
      headers_(std::move(headers)) {}

// A null pointer in a successful result means the key is missing: required() refuses that,
// optional() takes it as not given.
Result<const json::Value*> CommandCall::argument(std::string_view key) const {
  if (raw_body_) {
    return refuse(key, "command " + name_ + " expected a value for key " + std::string(key) +
                           " but the IPC call used a bytes payload");
  }
  return args_.find(key);
}

Error CommandCall::refuse(std::string_view key, const std::string& reason) const {
  return Error("invalid args `" + std::string(key) + "` for command `" + name_ + "`: " + reason);
}

std::string error_reply(const Error& error) {
  std::string out;
  json::write_string(out, error.text());
  return out;
}

// A second add under the same name replaces the first.
void CommandBridge::add(std::string name, CommandKind kind, CommandBody body) {
  commands_.insert_or_assign(std::move(name), Command{kind, std::move(body)});
}

bool CommandBridge::handle(platform::Invocation call) {
  log::debug("command " + call.name + " from " + call.label);
  auto found = commands_.find(call.name);
  if (found == commands_.end()) {
    call.responder->fail(error_reply(Error("Command " + call.name + " not found")));
    return false;
  }
  const Command& command = found->second;
  switch (command.kind) {
    case CommandKind::sync:
      run(command, call);
      break;
    case CommandKind::task:
      // The task owns the call but only refers to the command, so the map entry must outlive the
      // task.
      runtime_.spawn([&command, call = std::move(call)]() mutable { run(command, call); });
      break;
  }
  return true;
}

void CommandBridge::run(const Command& command, platform::Invocation& call) {
  Result<JsonText> outcome = Error("Command " + call.name + " failed");
  try {
    json::Object args;
    if (!call.raw_body) {
      // The shell hands over what the page's JSON.stringify wrote: an object, or nothing.
      auto parsed = json::parse(call.args_json);
      // Text that is not a JSON object leaves args empty, so required keys are then refused as
      // missing.
      if (parsed.ok() && parsed->is_object()) args = std::move(parsed->as_object());
    }
    CommandCall decoded(call.name, call.label, std::move(args), std::move(call.raw_body),
                        std::move(call.headers));
    outcome = command.body(decoded);
  } catch (const std::exception& failure) {
    // A body that throws still gets its one reply.
    outcome = Error("Command " + call.name + " failed").because(failure.what());
  } catch (...) {
    outcome = Error("Command " + call.name + " failed");
  }
  // The reply is sent outside the try block, so an exception thrown while replying does not lead
  // to a second reply.
  if (outcome.ok()) {
    call.responder->succeed(std::move(outcome.value().text));
  } else {
    call.responder->fail(error_reply(outcome.error()));
  }
}

}  // namespace quenda::app
