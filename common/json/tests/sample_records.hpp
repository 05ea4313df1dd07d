/*
 * Defines sample records and, next to each, a declaration overload that ties JSON keys to struct
 * members. The overloads are told apart by the record::of tag, and each builds its table once in a
 * function-local static and returns a reference to it. Since their return type is deduced, a body
 * has to be visible before its first use. The order of the fields in a declaration sets the order
 * in compact and pretty output and the positions in the array form.
 */
#pragma once

// Records that use every field type and missing-key rule, for the record core's tests.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json/record.hpp"
#include "common/json/value.hpp"

namespace quenda::samples {

// The shape of a clip's highlight marker: three required keys.
struct Event {
  double t = 0;  // seconds from the start of the clip
  std::string kind;
  std::string label;
  friend bool operator==(const Event&, const Event&) = default;
};

// The tag's template argument brings this namespace into argument-dependent lookup, so an
// unqualified call can find the overload. All three keys must be present: a text without label is
// refused.
inline const auto& declaration(record::of<Event>) {
  static const auto declared = record::with_required_keys<Event>(
      "Event", record::field("t", &Event::t), record::field("kind", &Event::kind),
      record::field("label", &Event::label));
  return declared;
}

// The member initializers double as the values for missing keys, so an empty object reads as an
// empty id, volume 100 and not muted. Changing them changes what is read.
struct Target {
  std::string id;
  std::uint32_t volume = 100;
  bool muted = false;
  friend bool operator==(const Target&, const Target&) = default;
};

inline const auto& declaration(record::of<Target>) {
  static const auto declared = record::with_defaults<Target>(
      "Target", record::field("id", &Target::id), record::field("volume", &Target::volume),
      record::field("muted", &Target::muted));
  return declared;
}

// Mixes a nested record, a list of records, a fixed-size array and several integer widths. The
// initializers here are not the defaults for reading; those come from default_mixer.
struct Mixer {
  bool enabled = false;
  std::string view;
  Target speakers;
  std::vector<Target> devices;
  std::array<float, 6> eq{};
  std::uint64_t monitor = 0;
  std::int32_t offset = 0;
  std::uint32_t revision = 0;
  friend bool operator==(const Mixer&, const Mixer&) = default;
};

// Counts its calls: the default record is made once per read.
inline int mixer_defaults_made = 0;

// Each call raises a counter that is shared by every source file including this header and is not
// reset here, so a test should compare the difference around its read rather than the total.
inline Mixer default_mixer() {
  ++mixer_defaults_made;
  Mixer mixer;
  mixer.view = "simple";
  mixer.speakers.id = "speakers";
  mixer.eq = {1, 1, 1, 1, 1, 1};
  mixer.revision = 2;
  return mixer;
}

// default_mixer is handed over as a function, not as a finished record, so that its calls can be
// counted.
inline const auto& declaration(record::of<Mixer>) {
  static const auto declared = record::with_defaults_from<Mixer>(
      "Config", default_mixer, record::field("enabled", &Mixer::enabled),
      record::field("view", &Mixer::view), record::field("speakers", &Mixer::speakers),
      record::field("devices", &Mixer::devices), record::field("eq", &Mixer::eq),
      record::field<record::usize>("monitor", &Mixer::monitor),
      record::field("offset", &Mixer::offset),
      record::field("revision", &Mixer::revision).when_missing(0u));
  return declared;
}

// Member order matters beyond layout: tests build Event and Target by position. The defaulted
// comparison covers every member, so a new one takes part in the round-trip check at once.
struct Request {
  std::string input;
  double start = 0;
  std::uint64_t index = 0;
  float gain = 0;
  bool precise = false;
  std::optional<std::string> name;
  std::vector<Event> events;
  json::Value probe;
  std::uint64_t size = 0;
  friend bool operator==(const Request&, const Request&) = default;
};

inline const auto& declaration(record::of<Request>) {
  static const auto declared = record::with_required_keys<Request>(
      "Request", record::field("input", &Request::input), record::field("start", &Request::start),
      record::field<record::usize>("index", &Request::index), record::field("gain", &Request::gain),
      record::field("precise", &Request::precise), record::field("name", &Request::name),
      record::field("events", &Request::events), record::field("probe", &Request::probe),
      record::field("size", &Request::size).when_missing(std::uint64_t{7}));
  return declared;
}

}  // namespace quenda::samples
