// Number text: the layout of the writers and an oracle over random values.

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <string>

#include "common/json/write.hpp"

namespace quenda {
namespace {

// The writer appends to the string it is given, so each call starts from an empty one.
std::string f64_text(double value) {
  std::string out;
  json::write_f64(out, value);
  return out;
}

std::string f32_text(float value) {
  std::string out;
  json::write_f32(out, value);
  return out;
}

// The pairs around the limits fix the layout: 0.00001 is plain but 0.000001 becomes 1e-6, and
// 9999999999999998.0 is plain but 1e16 becomes 1e+16. Plain text thus covers first-digit exponents
// -5 to 15.
TEST(NumberLayout, Doubles) {
  constexpr double infinity = std::numeric_limits<double>::infinity();
  const std::pair<double, const char*> cases[] = {
      {5, "5.0"},
      {0.25, "0.25"},
      {0, "0.0"},
      {-0.0, "-0.0"},
      {12, "12.0"},
      {100, "100.0"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {0.00001, "0.00001"},
      {0.000012345, "0.000012345"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {999999999999999.9, "999999999999999.9"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e+16"},
      {1.2345678901234568e17, "1.2345678901234568e+17"},
      {-1.5e300, "-1.5e+300"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {infinity, "null"},
      {-infinity, "null"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
  };
  for (auto [value, text] : cases)
    EXPECT_EQ(f64_text(value), text) << text;
}

// Floats have their own limits, with 0.000001 and 1e12 still plain and 1e-7 and 1e13 not, so
// exponents -6 to 12. Their digits are the shortest for a float: 0.1f gives 0.1, not the longer
// digits of its value as a double.
TEST(NumberLayout, Floats) {
  const std::pair<float, const char*> cases[] = {
      {0.1f, "0.1"},
      {0.3f, "0.3"},
      {0, "0.0"},
      {-2.5f, "-2.5"},
      {16777216.0f, "16777216.0"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e+13"},
      {0.000001f, "0.000001"},
      {1e-7f, "1e-7"},
      {std::numeric_limits<float>::max(), "3.4028235e+38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {std::numeric_limits<float>::infinity(), "null"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
  };
  for (auto [value, text] : cases)
    EXPECT_EQ(f32_text(value), text) << text;
}

TEST(NumberLayout, Integers) {
  std::string out;
  json::write_u64(out, std::numeric_limits<std::uint64_t>::max());
  // Both numbers go into one string, which also shows that the integer writers append.
  out += ' ';
  json::write_i64(out, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(out, "18446744073709551615 -9223372036854775808");
}

// The shortest digits (no leading or trailing zeros) and the first digit's decimal exponent of a
// number text in either layout.
struct Digits {
  std::string digits;
  // For 0.25 the digits are 25 and the exponent is -1; for 100.0 they are 1 and 2.
  int exponent = 0;
  bool positional = false;
};

// Joins the digits on both sides of the point and finds the first that is not zero. For 0.25 the
// joined text is 025, whole has size 1 and first is 1, so the exponent is 1 - 1 - 1 = -1. For
// 1.5e-7 it is 1 - 1 - 0 - 7 = -7.
Digits digits_of(std::string_view text) {
  // The sign is left out of Digits; the oracle check covers it by comparing bits.
  if (!text.empty() && text[0] == '-') text.remove_prefix(1);
  Digits out;
  auto e = text.find('e');
  out.positional = e == std::string_view::npos;
  std::string_view mantissa = text.substr(0, e);
  int written_exponent = 0;
  // from_chars accepts a minus but not a plus, so the plus of 1e+16 is stepped over.
  if (!out.positional)
    std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.end(), written_exponent);
  auto point = mantissa.find('.');
  std::string whole(mantissa.substr(0, point));
  std::string all =
      whole + std::string(point == std::string_view::npos ? "" : mantissa.substr(point + 1));
  auto first = all.find_first_not_of('0');
  // Zero has no first significant digit; it is given as digit 0 with exponent 0.
  if (first == std::string::npos) return {"0", 0, out.positional};
  out.exponent = int(whole.size()) - 1 - int(first) + written_exponent;
  out.digits = all.substr(first);
  // A nonzero digit is known to exist here, so the search for the last one succeeds.
  out.digits.erase(out.digits.find_last_not_of('0') + 1);
  return out;
}

// Writes the value with the given bits and compares the text with the oracle's digits and
// exponent. Bits must be as wide as F, since memcpy copies between them in both directions.
template <class F, class Bits>
void check_against_oracle(Bits bits, const std::string& digits, int exponent, int lowest,
                          int highest, int& failures) {
  F value;
  std::memcpy(&value, &bits, sizeof value);
  std::string text;
  if constexpr (sizeof(F) == sizeof(double)) {
    json::write_f64(text, value);
  } else {
    json::write_f32(text, value);
  }
  Digits ours = digits_of(text);
  F back;
  // The text must be read to its end and give the same bits. Comparing bits tells -0.0 from 0.0,
  // which == would not. A value written null fails here, so the oracle has to supply finite
  // values.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), back);
  Bits back_bits;
  std::memcpy(&back_bits, &back, sizeof back);
  // Both limits are included, and zero is plain whatever its exponent.
  bool positional = digits == "0" || (exponent >= lowest && exponent <= highest);
  bool ok = ec == std::errc() && end == text.data() + text.size() && back_bits == bits &&
            ours.digits == digits && ours.exponent == exponent && ours.positional == positional &&
            (!positional || text.find('.') != std::string::npos);
  // Each failure is counted, but only the first 20 are printed.
  if (!ok && ++failures <= 20) {
    ADD_FAILURE() << text << " for bits " << std::hex << bits << ": expected digits " << digits
                  << " exponent " << std::dec << exponent;
  }
}

TEST(NumberOracle, ShortestDigitsAndExactRoundTripOfRandomValues) {
  constexpr int count = 100000;
  // QUENDA_NUMBER_ORACLE must expand to a string literal, because it is joined to the literals
  // beside it.
  std::string command = "python3 " QUENDA_NUMBER_ORACLE " " + std::to_string(count) + " 20261215";
  std::unique_ptr<FILE, int (*)(FILE*)> oracle(popen(command.c_str(), "r"), pclose);
  ASSERT_TRUE(oracle) << command;
  std::string all;
  char buffer[1 << 16];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, oracle.get())) > 0;)
    all.append(buffer, n);
  // release() hands the pipe over, so that it is closed once and its exit status can be checked.
  // Until then the pointer closes it on an early return.
  ASSERT_EQ(pclose(oracle.release()), 0) << "the oracle failed";

  std::istringstream lines(all);
  int doubles = 0, floats = 0, failures = 0;
  std::string kind, bits_hex, digits;
  int exponent;
  // Extraction stops at the first line that does not fit the four fields; the counts checked at
  // the end reveal output that was cut short.
  while (lines >> kind >> bits_hex >> digits >> exponent) {
    if (kind == "d") {
      // The limits are those of the Doubles layout test.
      check_against_oracle<double>(std::stoull(bits_hex, nullptr, 16), digits, exponent, -5, 15,
                                   failures);
      ++doubles;
    } else {
      // unsigned long may be wider than a float, so the bits are narrowed to 32 first.
      check_against_oracle<float>(std::uint32_t(std::stoul(bits_hex, nullptr, 16)), digits,
                                  exponent, -6, 12, failures);
      ++floats;
    }
  }
  EXPECT_EQ(doubles, count);
  EXPECT_EQ(floats, count);
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace quenda
