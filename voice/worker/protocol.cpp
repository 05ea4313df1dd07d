/*
 * Writes JSON values as single lines to standard output and picks fields out of incoming requests.
 * Replies and state events both leave through write_line, so threads that share the output cannot
 * mix their lines.
 */
#include "voice/worker/protocol.hpp"

#include <cstdio>
#include <mutex>
#include <string>

#include "common/json/record.hpp"
#include "common/json/write.hpp"

namespace voice {

namespace json = quenda::json;

void write_line(const json::Value& value) {
  static std::mutex output_lock;
  // The text is complete before the lock is taken, so the lock covers only the output itself.
  std::string line = json::to_compact(value);
  line += '\n';
  std::lock_guard lock(output_lock);
  std::fwrite(line.data(), 1, line.size(), stdout);
  // Standard output to a pipe is block-buffered, so without the flush a reply could sit here
  // unseen.
  std::fflush(stdout);
}

void send_response(const json::Value& id, const quenda::Result<json::Value>& outcome) {
  if (outcome.ok()) {
    write_line(json::Object{{"id", id}, {"ok", true}, {"result", outcome.value()}});
    return;
  }
  write_line(json::Object{{"error", outcome.error().text()}, {"id", id}, {"ok", false}});
}

void send_state(std::string_view state, const voice_types::Config& config,
                std::string_view message) {
  write_line(json::Object{{"config", config_value(config)},
                          {"event", "state"},
                          {"message", message},
                          {"state", state}});
}

json::Value request_id(const json::Value& request) {
  const json::Value* id = request.find("id");
  return id != nullptr ? *id : json::Value();
}

// The view points into the request, which has to outlive it.
std::string_view request_op(const json::Value& request) {
  const json::Value* op = request.find("op");
  if (op == nullptr || !op->is_string()) return {};
  return op->as_string();
}

quenda::Result<voice_types::Config> parse_config(const json::Value& request) {
  const json::Value* given = request.find("config");
  // A missing config is handed on as null, which leaves its meaning to the record reader.
  auto config =
      quenda::record::read_value<voice_types::Config>(given != nullptr ? *given : json::Value());
  if (!config.ok()) return config.take_error();
  return voice_types::sanitize_config(std::move(config).value());
}

json::Value config_value(const voice_types::Config& config) {
  return quenda::record::to_value(config);
}

}  // namespace voice
