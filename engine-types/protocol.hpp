#pragma once

// The names of the engine's request protocol: the operations a request's "op" names and the
// events an event line's "event" names, for the engine and the main program alike.

#include <optional>
#include <string_view>

namespace quenda::engine {

// Listed from 0 without values of their own: the lookups by name walk them in order.
enum class Operation {
  ping,
  devices,
  probe,
  start,
  status,
  configure,
  save,
  replay_set,
  record_start,
  record_stop,
  stop,
};

enum class Event {
  ready,
  status,
  source,
  saved,
  recording,
  fault,
  log,
};

// What an operation or event is called on the wire; empty for a value no enumerator has.
std::string_view name_of(Operation operation);
std::string_view name_of(Event event);

// The operation or event of that name, compared exactly; nothing for any other name.
std::optional<Operation> operation_named(std::string_view name);
std::optional<Event> event_named(std::string_view name);

}  // namespace quenda::engine
