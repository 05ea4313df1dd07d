/*
 * Implements the sorted object and the conversions between Number and Value. Members live in a
 * vector ordered by key without repeats; the constructors set up that order, set preserves it, and
 * the binary searches in find and set depend on it.
 */
#include "common/json/value.hpp"

#include <algorithm>

namespace quenda::json {

namespace {

// Strings compare as unsigned bytes, so non-ASCII keys come after ASCII ones.
bool key_less(const Member& a, const Member& b) {
  return a.key < b.key;
}

}  // namespace

Object::Object(std::vector<Member> members) : members_(std::move(members)) {
  // Objects built by the program usually arrive sorted already.
  bool sorted_unique =
      std::adjacent_find(members_.begin(), members_.end(), [](const Member& a, const Member& b) {
        // Not less covers both a wrong order and an equal key, so one pass finds either.
        return !(a.key < b.key);
      }) == members_.end();
  if (sorted_unique) return;
  // The sort must be stable, or the last of equal keys could no longer be told. From b=1, a, b=2
  // it makes a, b=1, b=2, and the loop drops b=1.
  std::stable_sort(members_.begin(), members_.end(), key_less);
  // Of equal keys the last one stands: keep the last of each run.
  std::vector<Member> kept;
  kept.reserve(members_.size());
  for (std::size_t i = 0; i < members_.size(); ++i) {
    if (i + 1 < members_.size() && members_[i + 1].key == members_[i].key) continue;
    kept.push_back(std::move(members_[i]));
  }
  members_ = std::move(kept);
}

Object::Object(std::initializer_list<Member> members)
    : Object(std::vector<Member>(members.begin(), members.end())) {}

const Value* Object::find(std::string_view key) const {
  auto at = std::lower_bound(members_.begin(), members_.end(), key,
                             [](const Member& m, std::string_view k) { return m.key < k; });
  if (at == members_.end() || at->key != key) return nullptr;
  return &at->value;
}

Value* Object::find(std::string_view key) {
  return const_cast<Value*>(static_cast<const Object&>(*this).find(key));
}

// An insertion shifts later members and may reallocate, so pointers from find must not be kept
// across it.
void Object::set(std::string key, Value value) {
  auto at = std::lower_bound(members_.begin(), members_.end(), key,
                             [](const Member& m, const std::string& k) { return m.key < k; });
  if (at != members_.end() && at->key == key) {
    at->value = std::move(value);
    return;
  }
  members_.insert(at, Member{std::move(key), std::move(value)});
}

bool operator==(const Object& a, const Object& b) {
  return a.members_ == b.members_;
}

double Number::to_double() const {
  switch (kind) {
    case Kind::unsigned_integer:
      // Above 2^53 a double cannot hold every integer, so the result may be rounded.
      return double(unsigned_value);
    case Kind::negative_integer:
      return double(negative_value);
    case Kind::floating:
      return floating_value;
  }
  return floating_value;
}

Value::Value(Number n) {
  switch (n.kind) {
    case Number::Kind::unsigned_integer:
      data_ = n.unsigned_value;
      return;
    case Number::Kind::negative_integer:
      data_ = n.negative_value;
      return;
    case Number::Kind::floating:
      data_ = n.floating_value;
      return;
  }
}

Value::Kind Value::kind() const {
  // The cases follow the order of the alternatives in Data; reordering those means changing these
  // numbers. Indexes 2 to 4 are the three number kinds.
  switch (data_.index()) {
    case 0:
      return Kind::null;
    case 1:
      return Kind::boolean;
    case 2:
    case 3:
    case 4:
      return Kind::number;
    case 5:
      return Kind::string;
    case 6:
      return Kind::array;
    default:
      return Kind::object;
  }
}

// A value that is not a number reaches the last branch, where std::get throws.
Number Value::as_number() const {
  Number n;
  if (is_unsigned()) {
    n.unsigned_value = as_unsigned();
  } else if (is_negative()) {
    n.kind = Number::Kind::negative_integer;
    n.negative_value = as_negative();
  } else {
    n.kind = Number::Kind::floating;
    n.floating_value = as_floating();
  }
  return n;
}

const Value* Value::find(std::string_view key) const {
  return is_object() ? as_object().find(key) : nullptr;
}

}  // namespace quenda::json
