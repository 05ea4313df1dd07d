/*
 * Turns JSON values into text appended to a caller's string, either without whitespace or
 * indented, and words the short descriptions of what kind of value was found. Both layouts recurse
 * through arrays and objects and share the number and string writers, so a scalar reads the same
 * in each. The indented walk keeps its depth in a Pretty and hands scalars and empty containers to
 * the compact writer. The writers append and don't clear the string, so calls can be chained on
 * one buffer.
 */
#include "common/json/write.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "common/json/utf8.hpp"

namespace quenda::json {

namespace {

// Shortest round-trip digits, laid out positionally when the first digit's decimal exponent lies
// within [lowest, highest], else as d.ddde±x.
template <class F>
void write_float(std::string& out, F value, int lowest, int highest) {
  // JSON has no literal for NaN or infinity, and the digit loop below stops at an 'e' that their
  // text lacks.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char shortest[48];
  // The type F picks the digits: 0.1f gives "1e-01", while the same value widened to double would
  // give "1.0000000149011612e-01".
  auto [last, ec] =
      std::to_chars(shortest, shortest + sizeof shortest, value, std::chars_format::scientific);
  (void)ec;  // the buffer always suffices
  const char* at = shortest;
  char text[64];
  char* put = text;
  if (*at == '-') {
    *put++ = '-';
    ++at;
  }
  // "d[.ddd]e±xx": gather the digits and the exponent.
  char digits[24];
  int count = 0;
  for (; *at != 'e'; ++at) {
    if (*at != '.') digits[count++] = *at;
  }
  ++at;  // 'e'
  bool negative_exponent = *at == '-';
  // The sign is stepped over by hand because from_chars accepts no '+'. A padded exponent such as
  // "03" still reads as 3.
  ++at;
  int exponent = 0;
  std::from_chars(at, last, exponent);
  if (negative_exponent) exponent = -exponent;

  // 1500.0 arrives as "1.5e+03": digits "15" and exponent 3 make whole 4, so two zeros fill the
  // missing places and the result is "1500.0". The ".0" keeps a floating value distinct from an
  // integer.
  if (exponent >= lowest && exponent <= highest) {
    if (exponent >= 0) {
      int whole = exponent + 1;
      for (int i = 0; i < whole; ++i)
        *put++ = i < count ? digits[i] : '0';
      *put++ = '.';
      if (count > whole) {
        for (int i = whole; i < count; ++i)
          *put++ = digits[i];
      } else {
        *put++ = '0';
      }
    } else {
      *put++ = '0';
      *put++ = '.';
      // 0.00015 has digits "15" and exponent -4, so three zeros go between the point and the
      // digits.
      for (int i = 0; i < -exponent - 1; ++i)
        *put++ = '0';
      for (int i = 0; i < count; ++i)
        *put++ = digits[i];
    }
  } else {
    *put++ = digits[0];
    if (count > 1) {
      *put++ = '.';
      for (int i = 1; i < count; ++i)
        *put++ = digits[i];
    }
    *put++ = 'e';
    *put++ = negative_exponent ? '-' : '+';
    // Written without padding, so "1.5e-07" comes out as "1.5e-7".
    put = std::to_chars(put, text + sizeof text, std::abs(exponent)).ptr;
  }
  out.append(text, put);
}

void write_value_pretty(const Value& value, Pretty& pretty);

}  // namespace

void write_f64(std::string& out, double value) {
  write_float(out, value, -5, 15);
}

void write_f32(std::string& out, float value) {
  write_float(out, value, -6, 12);
}

void write_u64(std::string& out, std::uint64_t value) {
  char text[24];
  out.append(text, std::to_chars(text, text + sizeof text, value).ptr);
}

void write_i64(std::string& out, std::int64_t value) {
  char text[24];
  out.append(text, std::to_chars(text, text + sizeof text, value).ptr);
}

void write_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  const char* run = text.data();
  const char* end = run + text.size();
  // Bytes that need no change pile up between `run` and `at` and are copied in one append once
  // something has to be replaced; the append after the loop copies the tail.
  for (const char* at = run; at < end; ++at) {
    auto c = static_cast<unsigned char>(*at);
    if (c >= 0x80) {
      // Text from outside (file names above all) may be no UTF-8: each ill-formed part becomes
      // U+FFFD, so the output is always valid JSON.
      std::size_t subpart;
      const std::size_t length =
          utf8_sequence(reinterpret_cast<const unsigned char*>(at),
                        reinterpret_cast<const unsigned char*>(end), subpart);
      // A well-formed sequence stays in the run. The step is one short because the loop adds the
      // last one, and the same holds for `subpart` below, which must be at least 1 here for the
      // loop to advance.
      if (length > 0) {
        at += length - 1;
        continue;
      }
      out.append(run, at);
      out += "\xEF\xBF\xBD";
      at += subpart - 1;
      run = at + 1;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(run, at);
    run = at + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0xF];
    }
  }
  out.append(run, end);
  out += '"';
}

void Pretty::new_line() {
  out += '\n';
  for (int i = 0; i < level; ++i)
    out += unit;
}

void write_compact(const Value& value, std::string& out) {
  switch (value.kind()) {
    case Value::Kind::null:
      out += "null";
      return;
    case Value::Kind::boolean:
      out += value.as_bool() ? "true" : "false";
      return;
    case Value::Kind::number:
      // Integers keep their own writers, so large 64-bit ones lose no digits by passing through a
      // double and get no ".0".
      if (value.is_unsigned()) {
        write_u64(out, value.as_unsigned());
      } else if (value.is_negative()) {
        write_i64(out, value.as_negative());
      } else {
        write_f64(out, value.as_floating());
      }
      return;
    case Value::Kind::string:
      write_string(out, value.as_string());
      return;
    case Value::Kind::array: {
      out += '[';
      bool first = true;
      for (const Value& item : value.as_array()) {
        if (!first) out += ',';
        first = false;
        write_compact(item, out);
      }
      out += ']';
      return;
    }
    case Value::Kind::object: {
      out += '{';
      bool first = true;
      for (const Member& member : value.as_object()) {
        if (!first) out += ',';
        first = false;
        write_string(out, member.key);
        out += ':';
        write_compact(member.value, out);
      }
      out += '}';
      return;
    }
  }
}

std::string to_compact(const Value& value) {
  std::string out;
  write_compact(value, out);
  return out;
}

namespace {

// An empty container fails both tests and falls through to the compact writer, so it prints as []
// or {} with no line break inside.
void write_value_pretty(const Value& value, Pretty& pretty) {
  if (value.is_array() && !value.as_array().empty()) {
    pretty.out += '[';
    ++pretty.level;
    bool first = true;
    for (const Value& item : value.as_array()) {
      if (!first) pretty.out += ',';
      first = false;
      pretty.new_line();
      write_value_pretty(item, pretty);
    }
    // The level drops before the line break so that the closing bracket lines up with the line
    // that opened it: [1] at level 0 gives "[", "  1" and "]" on three lines.
    --pretty.level;
    pretty.new_line();
    pretty.out += ']';
  } else if (value.is_object() && !value.as_object().empty()) {
    pretty.out += '{';
    ++pretty.level;
    bool first = true;
    for (const Member& member : value.as_object()) {
      if (!first) pretty.out += ',';
      first = false;
      pretty.new_line();
      write_string(pretty.out, member.key);
      pretty.out += ": ";
      write_value_pretty(member.value, pretty);
    }
    --pretty.level;
    pretty.new_line();
    pretty.out += '}';
  } else {
    write_compact(value, pretty.out);  // scalars, [] and {}
  }
}

}  // namespace

void write_pretty(const Value& value, Pretty& pretty) {
  write_value_pretty(value, pretty);
}

std::string to_pretty(const Value& value) {
  std::string out;
  // Pretty refers to `out` and holds no text itself, so the finished text is in `out` when it is
  // returned.
  Pretty pretty{out};
  write_pretty(value, pretty);
  return out;
}

std::string found_text_of_string(std::string_view text) {
  std::string out = "string ";
  write_string(out, text);
  return out;
}

std::string found_text(const Number& number) {
  std::string out;
  switch (number.kind) {
    case Number::Kind::unsigned_integer:
      out = "integer `";
      write_u64(out, number.unsigned_value);
      break;
    case Number::Kind::negative_integer:
      out = "integer `";
      write_i64(out, number.negative_value);
      break;
    case Number::Kind::floating:
      out = "floating point `";
      write_f64(out, number.floating_value);
      break;
  }
  // Closes the backquote that each case opened.
  out += '`';
  return out;
}

std::string found_text(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::null:
      return "null";
    case Value::Kind::boolean:
      return value.as_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Kind::number:
      return found_text(value.as_number());
    case Value::Kind::string:
      return found_text_of_string(value.as_string());
    case Value::Kind::array:
      return "sequence";
    case Value::Kind::object:
      return "map";
  }
  return "map";
}

}  // namespace quenda::json
