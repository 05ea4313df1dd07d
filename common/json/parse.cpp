/*
 * Reads JSON text through a cursor, at_, that moves forward over the input. Callers either take a
 * whole Value with parse, or open a record or array and ask for each key or element until the end
 * step. A failing method stores its message and position in error_ and returns false or
 * Step::refused, which its caller passes up at once. depth_ counts the levels opened step by step,
 * while read_any carries its own depth as an argument, starting from depth_. Strings with escapes
 * are decoded into the shared scratch_.
 */
#include "common/json/parse.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <limits>

#include "common/json/utf8.hpp"
#include "common/json/write.hpp"

namespace quenda::json {

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Bytes a string holds as they are: printable ASCII other than the quotation mark and backslash.
constexpr std::array<bool, 256> plain_bytes = [] {
  std::array<bool, 256> plain{};
  // 0x7F counts as plain. Bytes below 0x20 stay false so that scan_string can refuse them, and
  // bytes from 0x80 up stay false so that skip_plain checks them as UTF-8.
  for (int c = 0x20; c < 0x80; ++c)
    plain[c] = c != '"' && c != '\\';
  return plain;
}();

// The lead byte carries the top bits and each further byte six more: 0x20AC becomes E2 82 AC.
// Surrogates are not checked here; read_escape has combined or refused them before the call.
void append_utf8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out += char(code_point);
  } else if (code_point < 0x800) {
    out += char(0xC0 | (code_point >> 6));
    out += char(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += char(0xE0 | (code_point >> 12));
    out += char(0x80 | ((code_point >> 6) & 0x3F));
    out += char(0x80 | (code_point & 0x3F));
  } else {
    out += char(0xF0 | (code_point >> 18));
    out += char(0x80 | ((code_point >> 12) & 0x3F));
    out += char(0x80 | ((code_point >> 6) & 0x3F));
    out += char(0x80 | (code_point & 0x3F));
  }
}

// Whether a number text that overflowed the double range is too large (not too small): the
// decimal exponent of its first significant digit is positive.
bool is_too_large(std::string_view number) {
  std::size_t at = number[0] == '-' ? 1 : 0;
  long exponent = -1;
  bool significant = false;
  for (; at < number.size() && is_digit(number[at]); ++at) {
    significant = significant || number[at] != '0';
    if (significant) ++exponent;
  }
  if (at < number.size() && number[at] == '.') {
    for (++at; at < number.size() && is_digit(number[at]); ++at) {
      // Digits after the first significant one do not move its exponent; the loop below only steps
      // over them.
      if (significant) break;
      if (number[at] != '0') significant = true;
      --exponent;
    }
    while (at < number.size() && is_digit(number[at]))
      ++at;
  }
  if (at < number.size()) {  // 'e' or 'E'
    ++at;
    bool negative = number[at] == '-';
    if (number[at] == '+' || number[at] == '-') ++at;
    long written = 0;
    // The cap keeps an exponent of many digits from overflowing long.
    for (; at < number.size(); ++at)
      written = std::min(written * 10 + (number[at] - '0'), 100000L);
    exponent += negative ? -written : written;
  }
  return exponent > 0;
}

}  // namespace

// Succeeds only if one value fills the text, apart from white space around it; finish refuses
// whatever else follows.
Result<Value> parse(std::string_view text) {
  TextReader reader(text);
  Value value;
  if (!reader.read_value(value) || !reader.finish()) return Error(reader.error());
  return value;
}

// Skips white space for good, then returns the next byte without consuming it. The cast to
// unsigned char keeps a byte of 0xFF apart from the -1 that marks the end.
int TextReader::peek() {
  while (at_ < end_ && is_space(*at_))
    ++at_;
  return at_ < end_ ? static_cast<unsigned char>(*at_) : -1;
}

bool TextReader::refuse_at(std::size_t consumed, std::string message) {
  // The line and column of the last byte consumed (column 0 right after a line feed).
  std::size_t line = 1;
  std::size_t column = 0;
  for (const char* c = begin_; c < begin_ + consumed; ++c) {
    if (*c == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  error_ =
      std::move(message) + " at line " + std::to_string(line) + " column " + std::to_string(column);
  return false;
}

// For a fault in a byte already consumed: the position is that of the last byte taken.
bool TextReader::refuse(std::string message) {
  return refuse_at(at_ - begin_, std::move(message));
}

// For a fault in a byte only peeked at: it is counted as consumed so that the position names it.
// At the end of the text there is no such byte, hence the minimum.
bool TextReader::refuse_ahead(std::string message) {
  return refuse_at(std::min(at_ + 1, end_) - begin_, std::move(message));
}

// The caller has consumed the first letter. What follows the word is not examined: in "truex" the
// x is left for the next step to refuse.
bool TextReader::read_ident(std::string_view rest) {
  for (char expected : rest) {
    if (at_ == end_) return refuse("EOF while parsing a value");
    if (*at_++ != expected) return refuse("expected ident");
  }
  return true;
}

// The output is set from the first letter alone, so after a misspelt word it may have changed
// although the call returns false.
bool TextReader::read_bool(bool& out, std::string_view expected) {
  switch (peek()) {
    case -1:
      return refuse_ahead("EOF while parsing a value");
    case 't':
      ++at_;
      out = true;
      return read_ident("rue");
    case 'f':
      ++at_;
      out = false;
      return read_ident("alse");
    default:
      return refuse_type(expected);
  }
}

bool TextReader::read_number(Number& out, std::string_view expected) {
  int c = peek();
  if (c == -1) return refuse_ahead("EOF while parsing a value");
  if (c == '-' || is_digit(char(c))) return read_number_token(out);
  return refuse_type(expected);
}

// The cursor must stand on a minus sign or a digit. The token is checked against the grammar while
// its integer part is summed; a fraction, an exponent or an integer too large sends the whole
// token to from_chars instead.
bool TextReader::read_number_token(Number& out) {
  const char* start = at_;
  bool negative = *at_ == '-';
  if (negative) ++at_;
  if (at_ == end_) return refuse("EOF while parsing a value");
  char first = *at_++;
  std::uint64_t integer = 0;
  bool floating = false;  // fraction, exponent, or beyond the integer range
  if (first == '0') {
    // One leading zero only.
    if (at_ < end_ && is_digit(*at_)) return refuse_ahead("invalid number");
  } else if (first >= '1' && first <= '9') {
    integer = first - '0';
    for (; at_ < end_ && is_digit(*at_); ++at_) {
      unsigned digit = *at_ - '0';
      // Tests before multiplying, so the sum cannot wrap. With 1844674407370955161 so far, a digit
      // 5 still fits the unsigned 64-bit range and a 6 does not. Once floating is set, the
      // remaining digits are only stepped over.
      if (integer > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) floating = true;
      if (!floating) integer = integer * 10 + digit;
    }
  } else {
    return refuse("invalid number");
  }
  if (at_ < end_ && *at_ == '.') {
    ++at_;
    const char* digits = at_;
    while (at_ < end_ && is_digit(*at_))
      ++at_;
    // At least one digit must follow the point, so "1." is refused.
    if (at_ == digits) {
      return refuse_ahead(at_ < end_ ? "invalid number" : "EOF while parsing a value");
    }
    floating = true;
  }
  if (at_ < end_ && (*at_ == 'e' || *at_ == 'E')) {
    ++at_;
    if (at_ < end_ && (*at_ == '+' || *at_ == '-')) ++at_;
    if (at_ == end_) return refuse("EOF while parsing a value");
    if (!is_digit(*at_++)) return refuse("invalid number");
    while (at_ < end_ && is_digit(*at_))
      ++at_;
    floating = true;
  }
  if (!floating) {
    constexpr std::uint64_t most_negative = std::uint64_t(1) << 63;
    if (!negative) {
      out.kind = Number::Kind::unsigned_integer;
      out.unsigned_value = integer;
      return true;
    }
    // Zero goes to the unsigned kind, so negative_integer holds only values below zero.
    if (integer == 0) {  // -0 is the integer 0: it has no fraction and no exponent
      out.kind = Number::Kind::unsigned_integer;
      out.unsigned_value = 0;
      return true;
    }
    // Integers below the signed range are floating-point.
    if (integer <= most_negative) {
      out.kind = Number::Kind::negative_integer;
      // The magnitude 2^63 has no positive signed counterpart to negate, so the minimum is named
      // directly. One further down, -9223372036854775809, is read as floating-point.
      out.negative_value = integer == most_negative ? std::numeric_limits<std::int64_t>::min()
                                                    : -std::int64_t(integer);
      return true;
    }
  }
  out.kind = Number::Kind::floating;
  auto [end, ec] = std::from_chars(start, at_, out.floating_value);
  (void)end;
  // from_chars leaves its output untouched in this case, so a value must be set here: "1e400"
  // gives infinity and "-1e-400" gives -0.0.
  if (ec == std::errc::result_out_of_range) {
    // Beyond the double range: the infinity of its sign, which a float field sanitises and an
    // integer field refuses; below it, a zero of its sign.
    const double magnitude = is_too_large(std::string_view(start, at_ - start))
                                 ? std::numeric_limits<double>::infinity()
                                 : 0.0;
    out.floating_value = negative ? -magnitude : magnitude;
  }
  return true;
}

// Stops before a quotation mark, backslash or control byte, or at the end of the text, and leaves
// the caller to judge which. False means malformed UTF-8 only.
bool TextReader::skip_plain() {
  while (true) {
    while (at_ < end_ && plain_bytes[static_cast<unsigned char>(*at_)])
      ++at_;
    if (at_ == end_ || static_cast<unsigned char>(*at_) < 0x80) return true;
    std::size_t subpart;
    std::size_t length = utf8_sequence(reinterpret_cast<const unsigned char*>(at_),
                                       reinterpret_cast<const unsigned char*>(end_), subpart);
    if (length == 0) {
      at_ += subpart;
      return refuse("invalid unicode code point");
    }
    at_ += length;
  }
}

// The opening quotation mark is already consumed. Without escapes the result is a view of the
// input and nothing is copied; otherwise it is a view of scratch_, which the next string with an
// escape overwrites. Callers that keep the text must copy it first.
bool TextReader::scan_string(std::string_view& text) {
  const char* start = at_;
  if (!skip_plain()) return false;
  if (at_ < end_ && *at_ == '"') {  // nothing to decode: the text itself
    text = std::string_view(start, at_ - start);
    ++at_;
    return true;
  }
  scratch_.assign(start, at_);
  while (true) {
    // skip_plain has just stopped, so the next byte can only be a closing quotation mark, a
    // backslash or a control byte, if there is one.
    if (at_ == end_) return refuse("EOF while parsing a string");
    char c = *at_++;
    if (c == '"') break;
    if (c == '\\') {
      if (!read_escape(scratch_)) return false;
    } else {
      return refuse("control character (\\u0000-\\u001F) found while parsing a string");
    }
    const char* run = at_;
    if (!skip_plain()) return false;
    scratch_.append(run, at_);
  }
  text = scratch_;
  return true;
}

bool TextReader::read_hex4(std::uint32_t& out) {
  // Too few bytes remain for four digits; moving to the end makes the error name the end of the
  // text.
  if (end_ - at_ < 4) {
    at_ = end_;
    return refuse("EOF while parsing a string");
  }
  out = 0;
  for (int i = 0; i < 4; ++i) {
    char c = *at_++;
    unsigned digit;
    if (is_digit(c)) {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return refuse("invalid escape");
    }
    out = out * 16 + digit;
  }
  return true;
}

// Decodes one escape whose backslash is already consumed and appends the result as UTF-8.
bool TextReader::read_escape(std::string& into) {
  if (at_ == end_) return refuse("EOF while parsing a string");
  switch (char c = *at_++) {
    case '"':
    case '\\':
    case '/':
      into += c;
      return true;
    case 'b':
      into += '\b';
      return true;
    case 'f':
      into += '\f';
      return true;
    case 'n':
      into += '\n';
      return true;
    case 'r':
      into += '\r';
      return true;
    case 't':
      into += '\t';
      return true;
    case 'u':
      break;
    default:
      return refuse("invalid escape");
  }
  std::uint32_t code_point;
  if (!read_hex4(code_point)) return false;
  // A trailing surrogate cannot come first, so it is refused before a pair is looked for.
  if (code_point >= 0xDC00 && code_point <= 0xDFFF) {
    return refuse("lone leading surrogate in hex escape");
  }
  if (code_point >= 0xD800 && code_point <= 0xDBFF) {
    // A leading surrogate must be followed by an escaped trailing one.
    for (char expected : {'\\', 'u'}) {
      if (at_ == end_) return refuse("EOF while parsing a string");
      if (*at_++ != expected) return refuse("unexpected end of hex escape");
    }
    std::uint32_t trailing;
    if (!read_hex4(trailing)) return false;
    if (trailing < 0xDC00 || trailing > 0xDFFF) {
      return refuse("lone leading surrogate in hex escape");
    }
    // Each half gives ten bits: D83D and DE00 make 0x10000 + 0xF400 + 0x200 = 0x1F600.
    code_point = 0x10000 + ((code_point - 0xD800) << 10) + (trailing - 0xDC00);
  }
  append_utf8(into, code_point);
  return true;
}

bool TextReader::read_string(std::string& out, std::string_view expected) {
  int c = peek();
  if (c == -1) return refuse_ahead("EOF while parsing a value");
  if (c != '"') return refuse_type(expected);
  ++at_;
  std::string_view text;
  if (!scan_string(text)) return false;
  out.assign(text);
  return true;
}

// The return value tells whether reading may go on, and was_null whether a null was consumed. If
// the next byte is not an n, only white space is skipped and the value is still there to read.
bool TextReader::read_null(bool& was_null) {
  was_null = peek() == 'n';
  if (!was_null) return true;
  ++at_;
  return read_ident("ull");
}

bool TextReader::refuse_type(std::string_view expected) {
  std::string found;
  switch (int c = peek()) {
    case -1:
      return refuse_ahead("EOF while parsing a value");
    case 'n':
      ++at_;
      if (!read_ident("ull")) return false;
      found = "null";
      break;
    case 't':
    case 'f':
      ++at_;
      if (!read_ident(c == 't' ? "rue" : "alse")) return false;
      found = c == 't' ? "boolean `true`" : "boolean `false`";
      break;
    case '"': {
      ++at_;
      std::string_view text;
      if (!scan_string(text)) return false;
      found = found_text_of_string(text);
      break;
    }
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default: {
      if (c != '-' && !is_digit(char(c))) return refuse_ahead("expected value");
      Number number;
      if (!read_number_token(number)) return false;
      found = found_text(number);
    }
  }
  return refuse("invalid type: " + found + ", expected " + std::string(expected));
}

// Consumes the bracket its callers have peeked at. The level is given back when next_key or
// next_element reaches the end, or by close_full_array.
bool TextReader::enter_level() {
  if (depth_ == max_nesting) return refuse_ahead("recursion limit exceeded");
  ++depth_;
  ++at_;
  return true;
}

bool TextReader::open_record(Form& form, std::string_view expected) {
  switch (peek()) {
    case -1:
      return refuse_ahead("EOF while parsing a value");
    case '{':
      form = Form::object;
      return enter_level();
    case '[':
      form = Form::array;
      return enter_level();
    default:
      return refuse_type(expected);
  }
}

bool TextReader::open_array(std::string_view expected) {
  int c = peek();
  if (c == -1) return refuse_ahead("EOF while parsing a value");
  if (c != '[') return refuse_type(expected);
  return enter_level();
}

// Adds to step_key only the release of the level taken by enter_level. read_object calls step_key
// directly because its depth is an argument and depth_ was not raised for it.
TextReader::Step TextReader::next_key(bool first, std::string_view& key) {
  Step step = step_key(first, key);
  if (step == Step::end) --depth_;
  return step;
}

TextReader::Step TextReader::next_element(bool first) {
  Step step = step_element(first);
  if (step == Step::end) --depth_;
  return step;
}

// The cursor must stand after the opening brace if first is true, otherwise after a complete
// member value. In the refusals the comma operator records the error and then yields the step.
TextReader::Step TextReader::step_key(bool first, std::string_view& key) {
  int c = peek();
  if (c == -1) return refuse_ahead("EOF while parsing an object"), Step::refused;
  if (c == '}') {
    ++at_;
    return Step::end;
  }
  if (!first) {
    if (c != ',') return refuse_ahead("expected `,` or `}`"), Step::refused;
    ++at_;
    c = peek();
  }
  switch (c) {
    case -1:
      return refuse_ahead("EOF while parsing a value"), Step::refused;
    case '"':
      ++at_;
      return scan_string(key) ? Step::item : Step::refused;
    // A brace here follows a comma, since an empty object or a plain end has returned above. The
    // text {"a":1,} is refused at column 8.
    case '}':
      return refuse_ahead("trailing comma"), Step::refused;
    default:
      return refuse_ahead("key must be a string"), Step::refused;
  }
}

bool TextReader::read_colon() {
  int c = peek();
  if (c == -1) return refuse_ahead("EOF while parsing an object");
  if (c != ':') return refuse_ahead("expected `:`");
  ++at_;
  return true;
}

// An item step leaves the cursor on the element's first byte and does not judge it: in "[,1]" the
// comma is refused by whichever method reads the element.
TextReader::Step TextReader::step_element(bool first) {
  int c = peek();
  if (c == -1) return refuse_ahead("EOF while parsing a list"), Step::refused;
  if (c == ']') {
    ++at_;
    return Step::end;
  }
  if (first) return Step::item;
  if (c != ',') return refuse_ahead("expected `,` or `]`"), Step::refused;
  ++at_;
  c = peek();
  if (c == -1) return refuse_ahead("EOF while parsing a value"), Step::refused;
  if (c == ']') return refuse_ahead("trailing comma"), Step::refused;
  return Step::item;
}

// For a caller that has read as many elements as it wants: only the closing bracket is accepted.
// After two elements, "[1,2,]" is a trailing comma and "[1,2,3]" has trailing characters.
bool TextReader::close_full_array() {
  int c = peek();
  if (c == -1) return refuse_ahead("EOF while parsing a list");
  if (c == ']') {
    ++at_;
    --depth_;
    return true;
  }
  if (c == ',') {
    ++at_;
    return refuse_ahead(peek() == ']' ? "trailing comma" : "trailing characters");
  }
  return refuse_ahead("trailing characters");
}

bool TextReader::finish() {
  if (peek() != -1) return refuse_ahead("trailing characters");
  return true;
}

// Starts from depth_, so levels already opened step by step count towards max_nesting.
bool TextReader::read_value(Value& out) {
  return read_any<true>(&out, depth_);
}

bool TextReader::skip_value() {
  return read_any<false>(nullptr, depth_);
}

// One reader for values kept and values skipped, so both obey the same grammar and nesting limit.
template <bool keep>
bool TextReader::read_any(Value* out, int depth) {
  int c = peek();
  switch (c) {
    case -1:
      return refuse_ahead("EOF while parsing a value");
    case 'n':
      ++at_;
      if constexpr (keep) *out = Value();
      return read_ident("ull");
    case 't':
    case 'f':
      ++at_;
      if constexpr (keep) *out = Value(c == 't');
      return read_ident(c == 't' ? "rue" : "alse");
    case '"': {
      ++at_;
      std::string_view text;
      if (!scan_string(text)) return false;
      if constexpr (keep) *out = Value(std::string(text));
      return true;
    }
    case '[':
    case '{':
      // Bounds the recursion between read_any, read_array and read_object. The depth is passed by
      // value, so leaving a level needs no undoing.
      if (depth == max_nesting) return refuse_ahead("recursion limit exceeded");
      ++at_;
      return c == '[' ? read_array<keep>(out, depth + 1) : read_object<keep>(out, depth + 1);
    default: {
      if (c != '-' && !is_digit(char(c))) return refuse_ahead("expected value");
      Number number;
      if (!read_number_token(number)) return false;
      if constexpr (keep) *out = Value(number);
      return true;
    }
  }
}

// Containers are gathered in scratch storage kept per nesting level, then moved into storage of
// their exact size: one allocation each instead of one per growth step.
template <class Items>
Items& scratch_at(std::vector<Items>& levels, int depth) {
  // Depth starts at 1 for the outermost container, hence the index depth - 1. Growing the vector
  // may move its elements, so a reference into it must not be kept while deeper values are read.
  if (levels.size() < std::size_t(depth)) levels.resize(depth);
  Items& items = levels[depth - 1];
  items.clear();
  return items;
}

// Moves the elements out but leaves the emptied ones in the scratch, whose storage the next
// container at this level reuses after clearing it.
template <class Items>
Items take_exact(Items& items) {
  return Items(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
}

template <bool keep>
bool TextReader::read_array(Value* out, int depth) {
  if constexpr (keep) scratch_at(array_scratch_, depth);
  for (bool first = true;; first = false) {
    switch (step_element(first)) {
      case Step::refused:
        return false;
      case Step::end:
        // Siblings at one level can share a scratch because each container is taken out here
        // before the next one begins.
        if constexpr (keep) *out = Value(take_exact(array_scratch_[depth - 1]));
        return true;
      case Step::item:
        break;
    }
    if constexpr (keep) {
      Value element;
      if (!read_any<true>(&element, depth)) return false;
      // Indexed anew: deeper levels may have moved the scratch of this one.
      array_scratch_[depth - 1].push_back(std::move(element));
    } else {
      if (!read_any<false>(nullptr, depth)) return false;
    }
  }
}

// Members are gathered in text order, and this loop does not look for repeated keys.
template <bool keep>
bool TextReader::read_object(Value* out, int depth) {
  if constexpr (keep) scratch_at(object_scratch_, depth);
  for (bool first = true;; first = false) {
    std::string_view key;
    switch (step_key(first, key)) {
      case Step::refused:
        return false;
      case Step::end:
        if constexpr (keep) *out = Value(Object(take_exact(object_scratch_[depth - 1])));
        return true;
      case Step::item:
        break;
    }
    if constexpr (keep) {
      // The key is copied now because reading the value may overwrite the text it views.
      Member member{std::string(key), Value()};
      if (!read_colon() || !read_any<true>(&member.value, depth)) return false;
      object_scratch_[depth - 1].push_back(std::move(member));
    } else {
      if (!read_colon() || !read_any<false>(nullptr, depth)) return false;
    }
  }
}

}  // namespace quenda::json
