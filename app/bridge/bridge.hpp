#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/runtime/task_runtime.hpp"
#include "common/error.hpp"
#include "common/json/record.hpp"
#include "common/json/value.hpp"
#include "common/json/write.hpp"
#include "platform/webview.hpp"

namespace quenda::app {

// A command's reply value, already written as JSON text: bodies that return records keep their
// declared key order, values built on the fly come out with sorted keys.
struct JsonText {
  std::string text;
};

inline JsonText null_reply() {
  return JsonText{"null"};
}
inline JsonText value_reply(const json::Value& value) {
  return JsonText{json::to_compact(value)};
}
template <class R>
JsonText record_reply(const R& record) {
  return JsonText{record::to_compact(record)};
}

// One call as its body sees it: the name, the calling window and the arguments, decoded on
// demand with the bridge's refusal sentences.
class CommandCall {
 public:
  CommandCall(std::string name, std::string label, json::Object args,
              std::optional<std::string> raw_body, std::map<std::string, std::string> headers);

  const std::string& name() const { return name_; }
  const std::string& label() const { return label_; }
  // The bytes of a raw call, shared so that a body can keep them past the call without a copy;
  // null for a JSON call.
  const std::shared_ptr<const std::string>& raw_body() const { return raw_body_; }
  const std::map<std::string, std::string>& headers() const { return headers_; }

  // A required argument: missing (or a raw call) is refused, as is a value of the wrong shape.
  template <class T>
  Result<T> required(std::string_view key) const {
    auto value = argument(key);
    if (!value.ok()) return value.take_error();
    if (!*value)
      return refuse(key, "command " + name_ + " missing required key " + std::string(key));
    return read<T>(key, **value);
  }

  // A required path: a string, refused with the command's own `refusal` when it holds a NUL
  // byte, which would cut the path short at the system (naming another file).
  Result<std::string> required_path(std::string_view key, std::string_view refusal) const {
    auto path = required<std::string>(key);
    if (path.ok() && path->find('\0') != std::string::npos) return Error(std::string(refusal));
    return path;
  }

  // An optional argument: a missing key and null both mean not given.
  template <class T>
  Result<std::optional<T>> optional(std::string_view key) const {
    auto value = argument(key);
    if (!value.ok()) return value.take_error();
    if (!*value || (*value)->is_null()) return std::optional<T>();
    auto read_value = read<T>(key, **value);
    if (!read_value.ok()) return read_value.take_error();
    return std::optional<T>(std::move(read_value).value());
  }

 private:
  // The argument's value when present; null pointer when missing; an error for a raw call.
  Result<const json::Value*> argument(std::string_view key) const;
  Error refuse(std::string_view key, const std::string& reason) const;

  template <class T>
  Result<T> read(std::string_view key, const json::Value& value) const {
    auto decoded = record::read_value<T>(value);
    if (!decoded.ok()) return refuse(key, decoded.error().text());
    return decoded;
  }

  std::string name_;
  std::string label_;
  json::Object args_;
  std::shared_ptr<const std::string> raw_body_;
  std::map<std::string, std::string> headers_;
};

enum class CommandKind {
  // Runs to its end on the main thread before the handler returns; must stay short.
  sync,
  // Runs as a task on the task runtime; may block on locks, children and blocking work.
  task,
};

using CommandBody = std::function<Result<JsonText>(const CommandCall&)>;

// Dispatches each page call by its exact name to the body a module registered, and answers it
// exactly once: the body's value, or its error sentence unchanged.
class CommandBridge {
 public:
  explicit CommandBridge(TaskRuntime& runtime) : runtime_(runtime) {}

  // Registered once at start-up, before the first window exists.
  void add(std::string name, CommandKind kind, CommandBody body);

  // The shell's invoke handler, called on the main thread. An unknown name is answered with
  // "Command {name} not found"; returns whether the name was known.
  bool handle(platform::Invocation call);

 private:
  struct Command {
    CommandKind kind;
    CommandBody body;
  };
  static void run(const Command& command, platform::Invocation& call);

  TaskRuntime& runtime_;
  std::map<std::string, Command, std::less<>> commands_;
};

// The JSON string of an error sentence, as a failed reply carries it.
std::string error_reply(const Error& error);

}  // namespace quenda::app
