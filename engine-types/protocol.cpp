/*
 * Translates the protocol's enumerators to wire names and back. The name_of switches are the only
 * tables; the lookups by name search them in value order. A new enumerator therefore needs just
 * its case here, but without one it would end the search early and hide those after it.
 */
#include "engine-types/protocol.hpp"

namespace quenda::engine {
namespace {

// The enumerators run from 0 without a gap, so the first value past them is the one without a
// name.
template <class Enum>
std::optional<Enum> named(std::string_view name) {
  // For "probe" this tries 0 "ping" and 1 "devices", then returns at 2. Both enums have int as
  // their underlying type, so casting a value past the last enumerator is well defined.
  for (int value = 0;; ++value) {
    const std::string_view known = name_of(static_cast<Enum>(value));
    // Tested before the comparison, so that an empty name finds nothing instead of matching the
    // end mark.
    if (known.empty()) return std::nullopt;
    if (known == name) return static_cast<Enum>(value);
  }
}

}  // namespace

std::string_view name_of(Operation operation) {
  switch (operation) {
    case Operation::ping:
      return "ping";
    case Operation::devices:
      return "devices";
    case Operation::probe:
      return "probe";
    case Operation::start:
      return "start";
    case Operation::status:
      return "status";
    case Operation::configure:
      return "configure";
    case Operation::save:
      return "save";
    case Operation::replay_set:
      return "replay.set";
    case Operation::record_start:
      return "record.start";
    case Operation::record_stop:
      return "record.stop";
    case Operation::stop:
      return "stop";
  }
  // named() relies on this empty result to stop.
  return {};
}

std::string_view name_of(Event event) {
  switch (event) {
    case Event::ready:
      return "ready";
    case Event::status:
      return "status";
    case Event::source:
      return "source";
    case Event::saved:
      return "saved";
    case Event::recording:
      return "recording";
    case Event::fault:
      return "fault";
    case Event::log:
      return "log";
  }
  return {};
}

std::optional<Operation> operation_named(std::string_view name) {
  return named<Operation>(name);
}

std::optional<Event> event_named(std::string_view name) {
  return named<Event>(name);
}

}  // namespace quenda::engine
