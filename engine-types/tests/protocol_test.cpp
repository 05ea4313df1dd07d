/*
 * Checks the protocol's names in both directions, enumerator to name and name to enumerator, and
 * that near misses find nothing. Operations and events have separate lookups, which is why
 * "status" can belong to both.
 */
#include "engine-types/protocol.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace quenda::engine {
namespace {

TEST(ProtocolNames, EveryOperationAndEventHasItsWireName) {
  // Written out by hand, so a new enumerator is covered only once it is added here.
  const std::vector<std::pair<Operation, std::string_view>> operations = {
      {Operation::ping, "ping"},
      {Operation::devices, "devices"},
      {Operation::probe, "probe"},
      {Operation::start, "start"},
      {Operation::status, "status"},
      {Operation::configure, "configure"},
      {Operation::save, "save"},
      {Operation::replay_set, "replay.set"},
      {Operation::record_start, "record.start"},
      {Operation::record_stop, "record.stop"},
      {Operation::stop, "stop"},
  };
  for (const auto& [operation, name] : operations) {
    EXPECT_EQ(name_of(operation), name);
    // Also guards the numbering: the lookup stops at the first value without a name, so a gap
    // would make the names after it unfindable.
    EXPECT_EQ(operation_named(name), operation) << name;
  }
  const std::vector<std::pair<Event, std::string_view>> events = {
      {Event::ready, "ready"}, {Event::status, "status"},       {Event::source, "source"},
      {Event::saved, "saved"}, {Event::recording, "recording"}, {Event::fault, "fault"},
      {Event::log, "log"},
  };
  for (const auto& [event, name] : events) {
    EXPECT_EQ(name_of(event), name);
    EXPECT_EQ(event_named(name), event) << name;
  }
}

// Names are compared exactly: another letter case or a near name is no operation at all.
TEST(ProtocolNames, OtherNamesAreNone) {
  // "replay_set" is the enumerator's spelling, while the wire name has a dot. "record" only begins
  // two real names, "save " has a trailing space and "ready" is an event.
  for (std::string_view name : {"", "Ping", "STOP", "replay_set", "record", "save ", "ready"}) {
    EXPECT_EQ(operation_named(name), std::nullopt) << name;
  }
  // "stop" is an operation and "logs" only begins with an event's name.
  for (std::string_view name : {"", "Saved", "stop", "logs"}) {
    EXPECT_EQ(event_named(name), std::nullopt) << name;
  }
}

}  // namespace
}  // namespace quenda::engine
