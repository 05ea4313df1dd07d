// A stand-in for the capture engine in the link tests, played from a JSON script named by
// $QUENDA_FAKE_ENGINE_SCRIPT:
//   "log":     file that receives every request line as it came;
//   "startup": lines written at start;
//   "hold":    n: the replies to the first n requests are held and then written newest first;
//   "ops":     {op: action or [action...]}: the k-th request of an op takes the k-th action (the
//              last one repeats). An action holds, in the order they are carried out:
//              "before" (lines), then one of "reply" (result value), "error" (text),
//              "reply_line" (a line with "{id}" replaced) or "ignore", then "after" (lines),
//              then "exit" (exit code).
// A line is a string written as it is, or {"hex": "ff0a..."} for raw bytes. Without an action,
// "stop" replies {"stopped": true} and exits 0, and any other op replies null. The end of the
// input ends the program.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/json/parse.hpp"
#include "common/json/write.hpp"

namespace {

using quenda::json::Value;

std::string decode_hex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

void write_raw(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t wrote = ::write(1, bytes.data() + done, bytes.size() - done);
    if (wrote <= 0) return;
    done += static_cast<std::size_t>(wrote);
  }
}

void write_lines(const Value* lines) {
  if (!lines || !lines->is_array()) return;
  for (const Value& line : lines->as_array()) {
    if (line.is_string()) write_raw(line.as_string() + "\n");
    if (const Value* hex = line.find("hex"); hex && hex->is_string())
      write_raw(decode_hex(hex->as_string()));
  }
}

std::string replace_id(std::string text, std::uint64_t id) {
  for (std::size_t at; (at = text.find("{id}")) != std::string::npos;)
    text.replace(at, 4, std::to_string(id));
  return text;
}

std::string reply_to(std::uint64_t id, const Value& action, const std::string& op) {
  if (const Value* line = action.find("reply_line"); line && line->is_string())
    return replace_id(line->as_string(), id) + "\n";
  if (action.find("ignore")) return "";
  quenda::json::Object reply{{"id", Value(id)}};
  if (const Value* error = action.find("error")) {
    reply.set("ok", Value(false));
    reply.set("error", *error);
  } else {
    reply.set("ok", Value(true));
    const Value* result = action.find("reply");
    Value fallback = op == "stop" ? Value(quenda::json::Object{{"stopped", Value(true)}}) : Value();
    reply.set("result", result ? *result : fallback);
  }
  return quenda::json::to_compact(Value(std::move(reply))) + "\n";
}

Value action_for(const Value& script, const std::string& op, std::map<std::string, int>& seen) {
  int index = seen[op]++;
  const Value* actions = script.find("ops") ? script.find("ops")->find(op) : nullptr;
  if (!actions) return op == "stop" ? Value(quenda::json::Object{{"exit", Value(0)}}) : Value();
  if (!actions->is_array()) return *actions;
  const auto& list = actions->as_array();
  if (list.empty()) return Value();
  return list[std::min<std::size_t>(index, list.size() - 1)];
}

}  // namespace

int main() {
  const char* script_path = std::getenv("QUENDA_FAKE_ENGINE_SCRIPT");
  if (!script_path) return 2;
  std::ifstream script_file(script_path);
  std::stringstream text;
  text << script_file.rdbuf();
  auto script = quenda::json::parse(text.str());
  if (!script) return 3;

  std::ofstream log;
  if (const Value* path = script->find("log"); path && path->is_string())
    log.open(path->as_string(), std::ios::app);
  write_lines(script->find("startup"));

  std::uint64_t hold = 0;
  if (const Value* held = script->find("hold"); held && held->is_unsigned())
    hold = held->as_unsigned();
  std::vector<std::string> held_replies;
  std::map<std::string, int> seen;

  for (std::string line; std::getline(std::cin, line);) {
    if (log.is_open()) log << line << std::endl;
    auto request = quenda::json::parse(line);
    if (!request) continue;
    const Value* id = request->find("id");
    const Value* op = request->find("op");
    if (!id || !id->is_unsigned() || !op || !op->is_string()) continue;
    Value action = action_for(*script, op->as_string(), seen);
    write_lines(action.find("before"));
    std::string reply = reply_to(id->as_unsigned(), action, op->as_string());
    if (held_replies.size() < hold) {
      held_replies.push_back(reply);
      if (held_replies.size() == hold)
        for (auto it = held_replies.rbegin(); it != held_replies.rend(); ++it)
          write_raw(*it);
    } else {
      write_raw(reply);
    }
    write_lines(action.find("after"));
    if (const Value* code = action.find("exit"); code && code->is_unsigned())
      return static_cast<int>(code->as_unsigned());
  }
  return 0;
}
