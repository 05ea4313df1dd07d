#pragma once

// Records declared once, read and written in every form from that one declaration.
//
// A record is a plain struct with a declaration found by argument-dependent lookup:
//
//   struct Event {
//     double t = 0;
//     std::string kind;
//     std::string label;
//     friend bool operator==(const Event&, const Event&) = default;
//   };
//   inline const auto& declaration(record::of<Event>) {
//     static const auto fields = record::with_required_keys<Event>(
//         "Event", record::field("t", &Event::t), record::field("kind", &Event::kind),
//         record::field("label", &Event::label));
//     return fields;
//   }
//
// The field type follows from the member's C++ type (bool, std::uint32_t, std::uint64_t,
// std::int32_t, float, double, std::string, std::vector, std::array, std::optional, json::Value,
// or another record); name it where the C++ type does not say it:
// record::field<record::usize>("monitorIndex", &Settings::monitor_index).
//
// What a missing key gives:
//  - with_defaults: the record's default, a default-constructed record or one that a function
//    makes once per read (with_defaults_from<Settings>("Settings", default_settings, ...));
//  - with_required_keys: "missing field `key`", except optional members (left empty);
//  - in both, a field's own value when it has one: field(...).when_missing(0u).
//
// Then: read_text<Event>(text), read_value<Event>(value), to_compact(event), to_pretty(event),
// to_value(event); the same for lists of records (read_value<std::vector<KeyRule>>(value)).
//
// A record shared by several files is compiled once: its header declares only
//
//   const record::Codec<Event>& record_codec(record::of<Event>);
//
// and its own .cpp file holds the declaration above and
//
//   const record::Codec<Event>& record_codec(record::of<Event>) {
//     return record::compiled<Event>;
//   }
//
// so the readers and writers of a large record are not made again in every file that uses it.

#include <bitset>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "common/error.hpp"
#include "common/json/parse.hpp"
#include "common/json/record_fields.hpp"
#include "common/json/value.hpp"
#include "common/json/write.hpp"

namespace quenda::record {

// The tag a record's declaration is looked up by.
template <class R>
struct of {};

// One field of a record as another language sees it: its key and what it holds.
struct FieldShape {
  std::string_view key;
  Shape shape;
};

// A record's readers and writers, made once where its declaration is, and its fields' shapes.
template <class R>
struct Codec {
  bool (*read_text)(TextReader& reader, R& out);
  bool (*read_value)(const json::Value& value, R& out, std::string& error);
  void (*write_compact)(std::string& out, const R& value);
  void (*write_pretty)(json::Pretty& pretty, const R& value);
  json::Value (*to_value)(const R& value);
  std::vector<FieldShape> (*fields)();
};

// Declared in the record's header, defined beside its declaration.
template <class R>
concept Compiled = requires {
  record_codec(of<R>{});
};

// A record whose declaration is seen here (one used by a single file needs no codec).
template <class R>
concept Declared = requires {
  declaration(of<R>{});
};

template <class R>
concept Record = Compiled<R> || Declared<R>;

// The field type of a C++ member type.
template <class M>
struct field_type_of;

template <class M>
using field_type = typename field_type_of<M>::type;

enum class Kind { with_defaults, with_required_keys };

// One entry of a record's table: the key, the member, its field type and what a missing key gives.
template <class R, class M, class FieldType>
struct Field {
  static_assert(std::is_same_v<typename FieldType::type, M>,
                "the field type does not hold this member's C++ type");
  using type = FieldType;

  std::string_view key;
  M R::*member;
  std::optional<M> missing_value;  // the field's own default, when it has one
  std::string quoted_key;          // the key as written: "\"key\""

  Field when_missing(M value) const {
    Field copy = *this;
    copy.missing_value = std::move(value);
    return copy;
  }
};

template <class Explicit = void, class R, class M>
auto field(std::string_view key, M R::*member) {
  using FieldType = std::conditional_t<std::is_void_v<Explicit>, field_type<M>, Explicit>;
  std::string quoted;
  json::write_string(quoted, key);
  return Field<R, M, FieldType>{key, member, std::nullopt, std::move(quoted)};
}

template <class R, class... Fields>
struct Declaration {
  Kind kind;
  std::string expected;        // "struct Event"
  std::string expected_array;  // "struct Event with 3 elements"
  R (*make_default)();
  std::tuple<Fields...> fields;

  static constexpr std::size_t size = sizeof...(Fields);
};

namespace detail {

// The field type of a table entry.
template <class F>
using field_type_in = typename std::remove_cvref_t<F>::type;

template <class R>
R value_initialized() {
  return R{};
}

template <class R, class... Fields>
Declaration<R, Fields...> declare(Kind kind, std::string_view name, R (*make_default)(),
                                  Fields... fields) {
  std::string expected = "struct " + std::string(name);
  std::string expected_array =
      expected + " with " + std::to_string(sizeof...(Fields)) + " elements";
  return {kind, std::move(expected), std::move(expected_array), make_default,
          std::tuple<Fields...>(std::move(fields)...)};
}

}  // namespace detail

template <class R, class... Fields>
auto with_defaults(std::string_view name, Fields... fields) {
  return detail::declare<R>(Kind::with_defaults, name, &detail::value_initialized<R>,
                            std::move(fields)...);
}

template <class R, class... Fields>
auto with_defaults_from(std::string_view name, R (*make_default)(), Fields... fields) {
  return detail::declare<R>(Kind::with_defaults, name, make_default, std::move(fields)...);
}

template <class R, class... Fields>
auto with_required_keys(std::string_view name, Fields... fields) {
  return detail::declare<R>(Kind::with_required_keys, name, &detail::value_initialized<R>,
                            std::move(fields)...);
}

namespace detail {

template <class R>
const auto& declaration_of() {
  return declaration(of<R>{});
}

// Calls visit(field, index) for each field in declared order while it returns true.
template <class Fields, class Visit>
bool each_field(const Fields& fields, Visit&& visit) {
  return std::apply(
      [&](const auto&... field) {
        std::size_t index = 0;
        return (visit(field, index++) && ...);
      },
      fields);
}

// Calls visit(field, index) for the field with this key; false when no field has it.
template <class Fields, class Visit>
bool with_key(const Fields& fields, std::string_view key, Visit&& visit) {
  return !each_field(fields, [&](const auto& field, std::size_t index) {
    if (field.key != key) return true;
    visit(field, index);
    return false;
  });
}

template <class M>
struct is_optional : std::false_type {};
template <class M>
struct is_optional<std::optional<M>> : std::true_type {};

enum class Gap { filled, refused };

// Fills a field whose key was missing (object form) or whose value the array did not hold.
template <class R, class F>
Gap fill_missing(Kind kind, const F& field, R& out, bool array_form) {
  if (field.missing_value) {
    out.*field.member = *field.missing_value;
    return Gap::filled;
  }
  if (kind == Kind::with_defaults) return Gap::filled;  // out started as the default record
  if constexpr (is_optional<std::remove_cvref_t<decltype(out.*field.member)>>::value) {
    if (!array_form) {
      (out.*field.member).reset();
      return Gap::filled;
    }
  }
  return Gap::refused;
}

// Fills the fields whose keys did not occur in an object; the key of the first that may not be
// missing, if any.
template <class Declared, class Seen, class R>
std::optional<std::string_view> fill_unseen(const Declared& declared, const Seen& seen, R& out) {
  std::optional<std::string_view> refused;
  each_field(declared.fields, [&](const auto& field, std::size_t index) {
    if (seen[index] || fill_missing(declared.kind, field, out, false) == Gap::filled) return true;
    refused = field.key;
    return false;
  });
  return refused;
}

template <class R>
bool read_text_record(TextReader& reader, R& out) {
  const auto& declared = declaration_of<R>();
  using Declared = std::remove_cvref_t<decltype(declared)>;
  TextReader::Form form;
  if (!reader.open_record(form, declared.expected)) return false;
  out = declared.make_default();

  if (form == TextReader::Form::array) {
    bool ok = true;
    bool ended = false;
    each_field(declared.fields, [&](const auto& field, std::size_t index) {
      if (!ended) {
        switch (reader.next_element(index == 0)) {
          case TextReader::Step::refused:
            ok = false;
            return false;
          case TextReader::Step::end:
            ended = true;
            break;
          case TextReader::Step::item:
            ok = field_type_in<decltype(field)>::read_text(reader, out.*field.member);
            return ok;
        }
      }
      // The length named is the position of the first field that may not be missing, so fields
      // with defaults of their own before it count as read.
      if (fill_missing(declared.kind, field, out, true) == Gap::refused) {
        ok = reader.refuse(length_refusal(index, declared.expected_array));
      }
      return ok;
    });
    if (!ok) return false;
    return ended || reader.close_full_array();
  }

  std::bitset<Declared::size> seen;
  for (bool first = true;; first = false) {
    std::string_view key;
    switch (reader.next_key(first, key)) {
      case TextReader::Step::refused:
        return false;
      case TextReader::Step::end:
        if (auto key = fill_unseen(declared, seen, out)) {
          return reader.refuse(missing_field_refusal(*key));
        }
        return true;
      case TextReader::Step::item:
        break;
    }
    bool ok = true;
    bool known = with_key(declared.fields, key, [&](const auto& field, std::size_t index) {
      if (seen[index]) {
        ok = reader.refuse("duplicate field `" + std::string(field.key) + '`');
        return;
      }
      seen.set(index);
      ok = reader.read_colon() &&
           field_type_in<decltype(field)>::read_text(reader, out.*field.member);
    });
    if (!known) ok = reader.read_colon() && reader.skip_value();
    if (!ok) return false;
  }
}

template <class R>
bool read_value_record(const json::Value& value, R& out, std::string& error) {
  const auto& declared = declaration_of<R>();
  using Declared = std::remove_cvref_t<decltype(declared)>;
  if (value.is_array()) {
    const json::Array& items = value.as_array();
    out = declared.make_default();
    bool ok = each_field(declared.fields, [&](const auto& field, std::size_t index) {
      if (index < items.size()) {
        return field_type_in<decltype(field)>::read_value(items[index], out.*field.member, error);
      }
      if (fill_missing(declared.kind, field, out, true) == Gap::filled) return true;
      error = length_refusal(index, declared.expected_array);
      return false;
    });
    if (ok && items.size() > Declared::size) {
      error = length_refusal(items.size(), "fewer elements in array");
      return false;
    }
    return ok;
  }
  if (!value.is_object()) {
    error = type_refusal(value, declared.expected);
    return false;
  }
  out = declared.make_default();
  std::bitset<Declared::size> seen;
  for (const json::Member& member : value.as_object()) {
    bool ok = true;
    with_key(declared.fields, member.key, [&](const auto& field, std::size_t index) {
      seen.set(index);
      ok = field_type_in<decltype(field)>::read_value(member.value, out.*field.member, error);
    });
    if (!ok) return false;
  }
  if (auto key = fill_unseen(declared, seen, out)) {
    error = missing_field_refusal(*key);
    return false;
  }
  return true;
}

template <class R>
void write_compact_record(std::string& out, const R& record) {
  out += '{';
  each_field(declaration_of<R>().fields, [&](const auto& field, std::size_t index) {
    if (index > 0) out += ',';
    out += field.quoted_key;
    out += ':';
    field_type_in<decltype(field)>::write_compact(out, record.*field.member);
    return true;
  });
  out += '}';
}

template <class R>
void write_pretty_record(json::Pretty& pretty, const R& record) {
  const auto& declared = declaration_of<R>();
  pretty.out += '{';
  ++pretty.level;
  each_field(declared.fields, [&](const auto& field, std::size_t index) {
    if (index > 0) pretty.out += ',';
    pretty.new_line();
    pretty.out += field.quoted_key;
    pretty.out += ": ";
    write_pretty_as<field_type_in<decltype(field)>>(pretty, record.*field.member);
    return true;
  });
  --pretty.level;
  if (declared.size > 0) pretty.new_line();
  pretty.out += '}';
}

template <class R>
json::Value record_to_value(const R& record) {
  const auto& declared = declaration_of<R>();
  std::vector<json::Member> members;
  members.reserve(declared.size);
  each_field(declared.fields, [&](const auto& field, std::size_t) {
    members.push_back(
        {std::string(field.key), field_type_in<decltype(field)>::to_value(record.*field.member)});
    return true;
  });
  return json::Object(std::move(members));
}

template <class R>
std::vector<FieldShape> record_fields() {
  const auto& declared = declaration_of<R>();
  std::vector<FieldShape> shapes;
  each_field(declared.fields, [&](const auto& field, std::size_t) {
    shapes.push_back({field.key, field_type_in<decltype(field)>::shape()});
    return true;
  });
  return shapes;
}

}  // namespace detail

// The readers and writers made from a record's declaration, for its record_codec.
template <Declared R>
inline constexpr Codec<R> compiled{
    &detail::read_text_record<R>,     &detail::read_value_record<R>,
    &detail::write_compact_record<R>, &detail::write_pretty_record<R>,
    &detail::record_to_value<R>,      &detail::record_fields<R>};

namespace detail {

template <class R>
const Codec<R>& codec_of() {
  if constexpr (Compiled<R>) {
    return record_codec(of<R>{});
  } else {
    return compiled<R>;
  }
}

}  // namespace detail

// A nested record: its object form or its array form, written as its object.
template <Record R>
struct nested {
  using type = R;

  static bool read_text(TextReader& reader, R& out) {
    return detail::codec_of<R>().read_text(reader, out);
  }
  static bool read_value(const json::Value& value, R& out, std::string& error) {
    return detail::codec_of<R>().read_value(value, out, error);
  }
  static void write_compact(std::string& out, const R& value) {
    detail::codec_of<R>().write_compact(out, value);
  }
  static void write_pretty(json::Pretty& pretty, const R& value) {
    detail::codec_of<R>().write_pretty(pretty, value);
  }
  static json::Value to_value(const R& value) { return detail::codec_of<R>().to_value(value); }
  static Shape shape() { return {Shape::Kind::record, std::type_index(typeid(R))}; }
};

template <>
struct field_type_of<bool> {
  using type = boolean;
};
template <>
struct field_type_of<std::uint32_t> {
  using type = u32;
};
template <>
struct field_type_of<std::uint64_t> {
  using type = u64;
};
template <>
struct field_type_of<std::int32_t> {
  using type = i32;
};
template <>
struct field_type_of<float> {
  using type = f32;
};
template <>
struct field_type_of<double> {
  using type = f64;
};
template <>
struct field_type_of<std::string> {
  using type = string;
};
template <>
struct field_type_of<json::Value> {
  using type = raw;
};
template <class E>
struct field_type_of<std::vector<E>> {
  using type = list<field_type<E>>;
};
template <class E, std::size_t N>
struct field_type_of<std::array<E, N>> {
  using type = fixed<field_type<E>, N>;
};
template <class E>
struct field_type_of<std::optional<E>> {
  using type = optional<field_type<E>>;
};
template <Record R>
struct field_type_of<R> {
  using type = nested<R>;
};

// The record's fields in declared order, for writing its type out in another language.
template <Record R>
std::vector<FieldShape> fields_of() {
  return detail::codec_of<R>().fields();
}

// The strict text reader: the whole text holds one T (a record, a list of records, ...) and
// nothing but whitespace after it.
template <class T>
Result<T> read_text(std::string_view text) {
  TextReader reader(text);
  T out{};
  if (!field_type<T>::read_text(reader, out) || !reader.finish()) return Error(reader.error());
  return out;
}

// Reads a T from the reader's position (a member value of a larger text).
template <class T>
bool read_from(TextReader& reader, T& out) {
  return field_type<T>::read_text(reader, out);
}

// The reader of already-parsed values (command arguments): the same rules, no position.
template <class T>
Result<T> read_value(const json::Value& value) {
  T out{};
  std::string error;
  if (!field_type<T>::read_value(value, out, error)) return Error(std::move(error));
  return out;
}

// Compact text in declared order, appended to `out`.
template <class T>
void write_compact(const T& value, std::string& out) {
  field_type<T>::write_compact(out, value);
}

template <class T>
std::string to_compact(const T& value) {
  std::string out;
  write_compact(value, out);
  return out;
}

// Indented text in declared order, at the writer's level; no final line break.
template <class T>
void write_pretty(const T& value, json::Pretty& pretty) {
  write_pretty_as<field_type<T>>(pretty, value);
}

template <class T>
std::string to_pretty(const T& value) {
  std::string out;
  json::Pretty pretty{out};
  write_pretty(value, pretty);
  return out;
}

// The JSON value (objects hold their keys sorted).
template <class T>
json::Value to_value(const T& value) {
  return field_type<T>::to_value(value);
}

}  // namespace quenda::record
