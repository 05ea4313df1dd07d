#pragma once

// Field types of records: how one C++ member crosses JSON. Each field type says what it expects in
// refusals and reads (from text and from a value) and writes (compact, indented, value) its member.
// record.hpp picks the field type from the member's C++ type; name one only where the C++ type
// alone does not say it (`usize`).

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "common/json/parse.hpp"
#include "common/json/value.hpp"
#include "common/json/write.hpp"

namespace quenda::record {

using json::TextReader;

// "invalid type: {found}, expected {expected}" for a value reader.
std::string type_refusal(const json::Value& found, std::string_view expected);
// "invalid length {n}, expected {expected}".
std::string length_refusal(std::size_t length, std::string_view expected);
// "missing field `{key}`".
std::string missing_field_refusal(std::string_view key);

// What a field holds, so that a record's type can be written out for another language.
struct Shape {
  enum class Kind { boolean, number, string, any, list, fixed, optional, record };
  Kind kind = Kind::any;
  // The record a Kind::record field holds.
  std::optional<std::type_index> record;
  // The element count of a Kind::fixed field.
  std::size_t length = 0;
  // The element of a list, fixed or optional field.
  std::vector<Shape> element;
};

// A field-type word usable as a template argument: integer<std::uint64_t, "usize">.
template <std::size_t N>
struct Word {
  char text[N];
  constexpr Word(const char (&word)[N]) { std::copy_n(word, N, text); }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

struct boolean {
  using type = bool;
  static constexpr std::string_view expected = "a boolean";

  static bool read_text(TextReader& reader, bool& out) { return reader.read_bool(out, expected); }
  static bool read_value(const json::Value& value, bool& out, std::string& error) {
    if (!value.is_bool()) {
      error = type_refusal(value, expected);
      return false;
    }
    out = value.as_bool();
    return true;
  }
  static void write_compact(std::string& out, bool value) { out += value ? "true" : "false"; }
  static Shape shape() { return {Shape::Kind::boolean}; }
  static json::Value to_value(bool value) { return value; }
};

// Number fields share their reading: the number is read whole, then converted or refused.
template <class Field>
struct number_field {
  // Templates, so that Field is complete by the time they are used.
  template <class Out>
  static bool read_text(TextReader& reader, Out& out) {
    json::Number number;
    if (!reader.read_number(number, Field::expected)) return false;
    std::string refusal;
    if (!Field::convert(number, out, refusal)) return reader.refuse(std::move(refusal));
    return true;
  }
  template <class Out>
  static bool read_value(const json::Value& value, Out& out, std::string& error) {
    if (!value.is_number()) {
      error = type_refusal(value, Field::expected);
      return false;
    }
    return Field::convert(value.as_number(), out, error);
  }
  static Shape shape() { return {Shape::Kind::number}; }
};

// An integer of the C++ type Int: only numbers written without fraction or exponent; a negative
// number in an unsigned field and one beyond the type are invalid values, one beyond the double
// range (an infinity) is out of range.
template <class Int, Word word>
struct integer : number_field<integer<Int, word>> {
  using type = Int;
  static constexpr std::string_view expected = word.view();

  static bool convert(const json::Number& number, Int& out, std::string& refusal) {
    using Kind = json::Number::Kind;
    if (number.kind == Kind::floating && std::isinf(number.floating_value)) {
      refusal = "number out of range";  // written beyond the double range
      return false;
    }
    if (number.kind == Kind::floating) {
      refusal = "invalid type: " + json::found_text(number) + ", expected " + std::string(expected);
      return false;
    }
    bool fits = number.kind == Kind::unsigned_integer
                    ? number.unsigned_value <= std::uint64_t(std::numeric_limits<Int>::max())
                    : std::is_signed_v<Int> &&
                          number.negative_value >= std::int64_t(std::numeric_limits<Int>::min());
    if (!fits) {
      refusal =
          "invalid value: " + json::found_text(number) + ", expected " + std::string(expected);
      return false;
    }
    out = number.kind == Kind::unsigned_integer ? Int(number.unsigned_value)
                                                : Int(number.negative_value);
    return true;
  }
  static void write_compact(std::string& out, Int value) {
    if constexpr (std::is_signed_v<Int>) {
      json::write_i64(out, value);
    } else {
      json::write_u64(out, value);
    }
  }
  static json::Value to_value(Int value) { return value; }
};

using u32 = integer<std::uint32_t, "u32">;
using u64 = integer<std::uint64_t, "u64">;
// An index: the same C++ type as u64, named "usize" in refusals.
using usize = integer<std::uint64_t, "usize">;
using i32 = integer<std::int32_t, "i32">;

// The nearest F to a double; beyond F's range an infinity (a plain conversion would be undefined).
template <class F>
F narrow(double value) {
  if constexpr (sizeof(F) < sizeof(double)) {
    constexpr double largest = std::numeric_limits<F>::max();
    if (std::isfinite(value) && std::fabs(value) > largest) {
      // Halfway between the largest F and the next power of two rounds up (to even): infinity.
      const double halfway = largest + std::ldexp(1.0, std::numeric_limits<F>::max_exponent -
                                                           std::numeric_limits<F>::digits - 1);
      F magnitude = std::fabs(value) >= halfway ? std::numeric_limits<F>::infinity() : F(largest);
      return std::signbit(value) ? -magnitude : magnitude;
    }
  }
  return F(value);
}

// A float of the C++ type F: any number, taken to the nearest F (beyond its range, an infinity).
template <class F, Word word>
struct floating : number_field<floating<F, word>> {
  using type = F;
  static constexpr std::string_view expected = word.view();

  static bool convert(const json::Number& number, F& out, std::string&) {
    using Kind = json::Number::Kind;
    // Integers convert directly, so a large one is rounded once.
    switch (number.kind) {
      case Kind::unsigned_integer:
        out = F(number.unsigned_value);
        return true;
      case Kind::negative_integer:
        out = F(number.negative_value);
        return true;
      case Kind::floating:
        out = narrow<F>(number.floating_value);
        return true;
    }
    return true;
  }
  static void write_compact(std::string& out, F value) {
    if constexpr (sizeof(F) == sizeof(float)) {
      json::write_f32(out, value);
    } else {
      json::write_f64(out, value);
    }
  }
  static json::Value to_value(F value) {
    if (!std::isfinite(value)) return nullptr;
    return double(value);
  }
};

using f32 = floating<float, "f32">;
using f64 = floating<double, "f64">;

struct string {
  using type = std::string;
  static constexpr std::string_view expected = "a string";

  static bool read_text(TextReader& reader, std::string& out) {
    return reader.read_string(out, expected);
  }
  static bool read_value(const json::Value& value, std::string& out, std::string& error) {
    if (!value.is_string()) {
      error = type_refusal(value, expected);
      return false;
    }
    out = value.as_string();
    return true;
  }
  static void write_compact(std::string& out, const std::string& value) {
    json::write_string(out, value);
  }
  static json::Value to_value(const std::string& value) { return value; }
  static Shape shape() { return {Shape::Kind::string}; }
};

// Any JSON value, kept as it is.
struct raw {
  using type = json::Value;

  static bool read_text(TextReader& reader, json::Value& out) { return reader.read_value(out); }
  static bool read_value(const json::Value& value, json::Value& out, std::string&) {
    out = value;
    return true;
  }
  static void write_compact(std::string& out, const json::Value& value) {
    json::write_compact(value, out);
  }
  static void write_pretty(json::Pretty& pretty, const json::Value& value) {
    json::write_pretty(value, pretty);
  }
  static json::Value to_value(const json::Value& value) { return value; }
  static Shape shape() { return {Shape::Kind::any}; }
};

// Indented writing of a field type: its own when it has one, else its compact form (scalars).
template <class Field>
void write_pretty_as(json::Pretty& pretty, const typename Field::type& value) {
  if constexpr (requires { Field::write_pretty(pretty, value); }) {
    Field::write_pretty(pretty, value);
  } else {
    Field::write_compact(pretty.out, value);
  }
}

// Arrays written element by element, shared by lists and fixed-length arrays.
template <class Element, class Container>
void write_array_compact(std::string& out, const Container& values) {
  out += '[';
  bool first = true;
  for (const auto& value : values) {
    if (!first) out += ',';
    first = false;
    Element::write_compact(out, value);
  }
  out += ']';
}

template <class Element, class Container>
void write_array_pretty(json::Pretty& pretty, const Container& values) {
  pretty.out += '[';
  if (values.empty()) {
    pretty.out += ']';
    return;
  }
  ++pretty.level;
  bool first = true;
  for (const auto& value : values) {
    if (!first) pretty.out += ',';
    first = false;
    pretty.new_line();
    write_pretty_as<Element>(pretty, value);
  }
  --pretty.level;
  pretty.new_line();
  pretty.out += ']';
}

template <class Element, class Container>
json::Value array_to_value(const Container& values) {
  json::Array array;
  array.reserve(values.size());
  for (const auto& value : values)
    array.push_back(Element::to_value(value));
  return array;
}

// A list of any length, empty included; only an array is accepted (null too is refused).
template <class Element>
struct list {
  using type = std::vector<typename Element::type>;
  static constexpr std::string_view expected = "a sequence";

  static bool read_text(TextReader& reader, type& out) {
    if (!reader.open_array(expected)) return false;
    out.clear();
    for (bool first = true;; first = false) {
      switch (reader.next_element(first)) {
        case TextReader::Step::end:
          return true;
        case TextReader::Step::refused:
          return false;
        case TextReader::Step::item:
          break;
      }
      typename Element::type element{};
      if (!Element::read_text(reader, element)) return false;
      out.push_back(std::move(element));
    }
  }
  static bool read_value(const json::Value& value, type& out, std::string& error) {
    if (!value.is_array()) {
      error = type_refusal(value, expected);
      return false;
    }
    out.clear();
    out.reserve(value.as_array().size());
    for (const auto& item : value.as_array()) {
      typename Element::type element{};
      if (!Element::read_value(item, element, error)) return false;
      out.push_back(std::move(element));
    }
    return true;
  }
  static void write_compact(std::string& out, const type& values) {
    write_array_compact<Element>(out, values);
  }
  static void write_pretty(json::Pretty& pretty, const type& values) {
    write_array_pretty<Element>(pretty, values);
  }
  static json::Value to_value(const type& values) { return array_to_value<Element>(values); }
  static Shape shape() { return {Shape::Kind::list, std::nullopt, 0, {Element::shape()}}; }
};

// Exactly N values: fewer are an invalid length, more are refused like a record's array form
// with too many values.
template <class Element, std::size_t N>
struct fixed {
  using type = std::array<typename Element::type, N>;
  // Made on first use, so that readers running during static initialisation find it.
  static const std::string& expected() {
    static const std::string text = "an array of length " + std::to_string(N);
    return text;
  }

  static bool read_text(TextReader& reader, type& out) {
    if (!reader.open_array(expected())) return false;
    for (std::size_t i = 0; i < N; ++i) {
      switch (reader.next_element(i == 0)) {
        case TextReader::Step::end:
          return reader.refuse(length_refusal(i, expected()));
        case TextReader::Step::refused:
          return false;
        case TextReader::Step::item:
          break;
      }
      if (!Element::read_text(reader, out[i])) return false;
    }
    return reader.close_full_array();
  }
  static bool read_value(const json::Value& value, type& out, std::string& error) {
    if (!value.is_array()) {
      error = type_refusal(value, expected());
      return false;
    }
    const json::Array& items = value.as_array();
    for (std::size_t i = 0; i < N && i < items.size(); ++i) {
      if (!Element::read_value(items[i], out[i], error)) return false;
    }
    if (items.size() < N) {
      error = length_refusal(items.size(), expected());
      return false;
    }
    if (items.size() > N) {
      error = length_refusal(items.size(), "fewer elements in array");
      return false;
    }
    return true;
  }
  static void write_compact(std::string& out, const type& values) {
    write_array_compact<Element>(out, values);
  }
  static void write_pretty(json::Pretty& pretty, const type& values) {
    write_array_pretty<Element>(pretty, values);
  }
  static json::Value to_value(const type& values) { return array_to_value<Element>(values); }
  static Shape shape() { return {Shape::Kind::fixed, std::nullopt, N, {Element::shape()}}; }
};

// null (no value) or the element.
template <class Element>
struct optional {
  using type = std::optional<typename Element::type>;

  static bool read_text(TextReader& reader, type& out) {
    bool was_null = false;
    if (!reader.read_null(was_null)) return false;
    if (was_null) {
      out.reset();
      return true;
    }
    return Element::read_text(reader, out.emplace());
  }
  static bool read_value(const json::Value& value, type& out, std::string& error) {
    if (value.is_null()) {
      out.reset();
      return true;
    }
    return Element::read_value(value, out.emplace(), error);
  }
  static void write_compact(std::string& out, const type& value) {
    if (value) {
      Element::write_compact(out, *value);
    } else {
      out += "null";
    }
  }
  static void write_pretty(json::Pretty& pretty, const type& value) {
    if (value) {
      write_pretty_as<Element>(pretty, *value);
    } else {
      pretty.out += "null";
    }
  }
  static json::Value to_value(const type& value) {
    return value ? Element::to_value(*value) : json::Value();
  }
  static Shape shape() { return {Shape::Kind::optional, std::nullopt, 0, {Element::shape()}}; }
};

}  // namespace quenda::record
