#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace quenda {

// An error is a value: the sentence the user reads, with the causes behind it.
class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  // Adds a cause below the ones already given (outermost first).
  Error because(std::string cause) && {
    causes_.push_back(std::move(cause));
    return std::move(*this);
  }
  Error because(const Error& cause) && {
    causes_.push_back(cause.message_);
    causes_.insert(causes_.end(), cause.causes_.begin(), cause.causes_.end());
    return std::move(*this);
  }

  const std::string& message() const { return message_; }
  const std::vector<std::string>& causes() const { return causes_; }

  // The message followed by each cause, joined by ": ".
  std::string text() const {
    std::string joined = message_;
    for (const auto& cause : causes_) {
      joined += ": ";
      joined += cause;
    }
    return joined;
  }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string message_;
  std::vector<std::string> causes_;
};

// Thrown by Result::value() on an error: a caller's fault, told with the error's sentence.
class ValueOfError : public std::logic_error {
 public:
  explicit ValueOfError(const Error& error) : std::logic_error(error.text()) {}
};

// A value or the error that stopped it.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    expect_value();
    return std::get<0>(state_);
  }
  const T& value() const& {
    expect_value();
    return std::get<0>(state_);
  }
  // By value, so that iterating over a temporary's value does not dangle.
  T value() && {
    expect_value();
    return std::get<0>(std::move(state_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const { return std::get<1>(state_); }
  Error&& take_error() { return std::get<1>(std::move(state_)); }

 private:
  void expect_value() const {
    if (!ok()) [[unlikely]] {
      throw ValueOfError(error());
    }
  }

  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *error_; }
  Error&& take_error() { return std::move(*error_); }

 private:
  std::optional<Error> error_;
};

}  // namespace quenda
