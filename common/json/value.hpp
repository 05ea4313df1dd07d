#pragma once

// The program's JSON value: what command arguments, engine messages and raw record fields hold.

#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quenda::json {

class Value;
struct Member;

using Array = std::vector<Value>;

// Object members stay in ascending byte order of their keys, one member per key, so every object
// written from a value lists its keys sorted.
class Object {
 public:
  Object() = default;
  // Sorts the members; of members with the same key the last one stays.
  explicit Object(std::vector<Member> members);
  Object(std::initializer_list<Member> members);

  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  // Replaces the member with this key, or inserts it in its place.
  void set(std::string key, Value value);

  std::size_t size() const { return members_.size(); }
  bool empty() const { return members_.empty(); }
  const Member* begin() const;
  const Member* end() const;

  friend bool operator==(const Object&, const Object&);

 private:
  std::vector<Member> members_;
};

// A JSON number as read: integers without fraction or exponent keep their exact value, everything
// else (and integers beyond both integer ranges) is floating-point; beyond the double range it is
// the infinity of its sign.
struct Number {
  enum class Kind { unsigned_integer, negative_integer, floating };
  Kind kind = Kind::unsigned_integer;
  std::uint64_t unsigned_value = 0;  // kind unsigned_integer
  std::int64_t negative_value = 0;   // kind negative_integer, always below zero
  double floating_value = 0;         // kind floating

  double to_double() const;
};

class Value {
 public:
  enum class Kind { null, boolean, number, string, array, object };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : data_(b) {}
  template <std::integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, char>) Value(I i) : data_(integer(i)) {}
  Value(double d) : data_(d) {}
  Value(float f) : data_(static_cast<double>(f)) {}
  Value(Number n);
  Value(std::string s) : data_(std::move(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(Array a) : data_(std::move(a)) {}
  Value(Object o) : data_(std::move(o)) {}

  Kind kind() const;
  bool is_null() const { return data_.index() == 0; }
  bool is_bool() const { return std::holds_alternative<bool>(data_); }
  bool is_number() const { return is_unsigned() || is_negative() || is_floating(); }
  bool is_integer() const { return is_unsigned() || is_negative(); }
  bool is_unsigned() const { return std::holds_alternative<std::uint64_t>(data_); }
  bool is_negative() const { return std::holds_alternative<std::int64_t>(data_); }
  bool is_floating() const { return std::holds_alternative<double>(data_); }
  bool is_string() const { return std::holds_alternative<std::string>(data_); }
  bool is_array() const { return std::holds_alternative<Array>(data_); }
  bool is_object() const { return std::holds_alternative<Object>(data_); }

  // Accessors expect the kind asked for (check first).
  bool as_bool() const { return std::get<bool>(data_); }
  std::uint64_t as_unsigned() const { return std::get<std::uint64_t>(data_); }
  std::int64_t as_negative() const { return std::get<std::int64_t>(data_); }
  double as_floating() const { return std::get<double>(data_); }
  Number as_number() const;  // any number kind
  const std::string& as_string() const { return std::get<std::string>(data_); }
  std::string& as_string() { return std::get<std::string>(data_); }
  const Array& as_array() const { return std::get<Array>(data_); }
  Array& as_array() { return std::get<Array>(data_); }
  const Object& as_object() const { return std::get<Object>(data_); }
  Object& as_object() { return std::get<Object>(data_); }

  // The member under `key` when this is an object holding it, else null.
  const Value* find(std::string_view key) const;

  // Numbers of different kinds differ: 1 is not 1.0.
  friend bool operator==(const Value&, const Value&) = default;

 private:
  using Data = std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string,
                            Array, Object>;

  // Negative integers keep their sign; every other integer is unsigned. Made in the initializer:
  // assigned over the empty value, GCC 12 warns of reading the other alternatives.
  template <std::integral I>
  static Data integer(I i) {
    if constexpr (std::is_signed_v<I>)
      if (i < 0) return static_cast<std::int64_t>(i);
    return static_cast<std::uint64_t>(i);
  }

  Data data_;
};

struct Member {
  std::string key;
  Value value;
  friend bool operator==(const Member&, const Member&) = default;
};

inline const Member* Object::begin() const {
  return members_.data();
}
inline const Member* Object::end() const {
  return members_.data() + members_.size();
}

// Whether the object holds true under the key.
inline bool holds_true(const Value& object, std::string_view key) {
  const Value* found = object.find(key);
  return found && found->is_bool() && found->as_bool();
}

// A figure that may be infinite or not a number, which JSON cannot hold: those are null.
inline Value finite_or_null(double value) {
  return std::isfinite(value) ? Value(value) : Value();
}

}  // namespace quenda::json
