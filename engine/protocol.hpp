#pragma once

#include <variant>

#include "common/error.hpp"
#include "common/json/value.hpp"
#include "engine/state.hpp"

namespace quenda::engine {

// The reply to "save" comes later, when libobs reports the file.
struct Deferred {};

using Outcome = std::variant<json::Value, Error, Deferred>;

// Carries out one request on the main thread: a result, an error or a deferred reply.
Outcome handle(State& state, Services& services, const json::Value& request);

// Once the stopped recording is released: its reply or event, with the file checked.
void finish_record_stop(State& state, Session& engine, Output& output);

// The request's "id" member when it is an object that has one, else null.
json::Value request_id(const json::Value& request);

// The request's "op" when it is a string, else the empty text.
std::string request_op(const json::Value& request);

json::Value apps_value(const AppLists& apps);

}  // namespace quenda::engine
