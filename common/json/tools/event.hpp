#pragma once

// A clip's highlight marker: the sample record of the record core and its tool.

#include <string>

#include "common/json/record.hpp"

namespace quenda::records {

struct Event {
  double t = 0;  // seconds from the start of the clip
  std::string kind;
  std::string label;
  friend bool operator==(const Event&, const Event&) = default;
};

inline const auto& declaration(record::of<Event>) {
  static const auto declared = record::with_required_keys<Event>(
      "Event", record::field("t", &Event::t), record::field("kind", &Event::kind),
      record::field("label", &Event::label));
  return declared;
}

}  // namespace quenda::records
