#pragma once

// JSON text in: the value form, and the strict streaming reader that record readers are built on.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/json/value.hpp"

namespace quenda::json {

// Deepest nesting of arrays and objects in one value: the 128th level is refused.
inline constexpr int max_nesting = 127;

// Parses one JSON value; only whitespace may follow it. A repeated key keeps its last occurrence.
// Refusals end with " at line L column C".
Result<Value> parse(std::string_view text);

// A cursor over JSON text that reads one piece at a time, straight into the caller's storage.
// Every step returns false (or Step::refused) once the text is refused; error() then holds the
// message with its line and column, and the reader must not be used further.
class TextReader {
 public:
  explicit TextReader(std::string_view text)
      : begin_(text.data()), at_(begin_), end_(begin_ + text.size()) {}

  enum class Step { item, end, refused };
  enum class Form { object, array };

  // Scalars; `expected` names the field type in a type refusal ("a string", "u32").
  bool read_bool(bool& out, std::string_view expected);
  bool read_number(Number& out, std::string_view expected);
  bool read_string(std::string& out, std::string_view expected);
  // Consumes a null if one comes next and tells whether it did.
  bool read_null(bool& was_null);
  // Any JSON value; its levels count on top of the records and lists open around it, so a text
  // is refused at the same depth as when it is parsed into a value.
  bool read_value(Value& out);
  // Any JSON value, checked (well-formed, nesting limit) and dropped.
  bool skip_value();

  // "{" or "[" opening a record; anything else is refused as a wrong type.
  bool open_record(Form& form, std::string_view expected);
  // "[" opening a list.
  bool open_array(std::string_view expected);
  // The next member's key, or Step::end once the closing "}" is consumed. `first` is true for the
  // first call after the opening bracket. The key view lasts until the next read.
  Step next_key(bool first, std::string_view& key);
  bool read_colon();
  // The next element, or Step::end once the closing "]" is consumed.
  Step next_element(bool first);
  // The closing "]" after the last value an array may hold: a comma there is refused as a trailing
  // comma when only "]" follows it, else as trailing characters.
  bool close_full_array();
  // Only whitespace may follow.
  bool finish();

  // Refuses at the last byte consumed (records' own refusals: missing field, invalid value...).
  bool refuse(std::string message);
  // Refuses the value ahead as a wrong type, reading it to say what was found.
  bool refuse_type(std::string_view expected);

  const std::string& error() const { return error_; }

 private:
  int peek();
  // Consumes the "{" or "[" ahead as one more open level, or refuses past the nesting limit.
  bool enter_level();
  // next_key and next_element without counting the level closed (values count their own).
  Step step_key(bool first, std::string_view& key);
  Step step_element(bool first);
  bool refuse_ahead(std::string message);
  bool refuse_at(std::size_t consumed, std::string message);
  bool read_ident(std::string_view rest);
  bool read_number_token(Number& out);
  bool skip_plain();
  bool scan_string(std::string_view& text);
  bool read_hex4(std::uint32_t& out);
  bool read_escape(std::string& into);
  template <bool keep>
  bool read_any(Value* out, int depth);
  template <bool keep>
  bool read_array(Value* out, int depth);
  template <bool keep>
  bool read_object(Value* out, int depth);

  const char* begin_;
  const char* at_;
  const char* end_;
  int depth_ = 0;  // records and lists opened and not yet closed
  std::string scratch_;
  std::vector<Array> array_scratch_;                 // per nesting level
  std::vector<std::vector<Member>> object_scratch_;  // per nesting level
  std::string error_;
};

}  // namespace quenda::json
