#pragma once

// The worker's output lines and the reading of request fields. Every line is one compact JSON
// object with its keys in ascending byte order.

#include <string_view>

#include "common/error.hpp"
#include "common/json/value.hpp"
#include "voice-types/config.hpp"

namespace voice {

// One line on standard output under the output lock; write errors are ignored, since the host
// notices a broken pipe by the worker's exit.
void write_line(const quenda::json::Value& value);

// The reply to one request: its result, or its error with the causes joined by ": ".
void send_response(const quenda::json::Value& id,
                   const quenda::Result<quenda::json::Value>& outcome);

void send_state(std::string_view state, const voice_types::Config& config,
                std::string_view message);

// The request's "id" (null when absent or when the request is not an object).
quenda::json::Value request_id(const quenda::json::Value& request);
// The request's "op" when it is a string, else empty.
std::string_view request_op(const quenda::json::Value& request);

// The request's "config" read as a Config (null when absent) and sanitized.
quenda::Result<voice_types::Config> parse_config(const quenda::json::Value& request);

quenda::json::Value config_value(const voice_types::Config& config);

}  // namespace voice
