/*
 * Checks the text helpers at their edges: white space beyond ASCII, bytes that are not valid
 * UTF-8, and case folding limited to ASCII letters. The trim table also serves is_blank, which
 * must be true exactly where the trimmed text is empty.
 */
#include "app/settings/text.hpp"

#include <gtest/gtest.h>

namespace quenda::records {
namespace {

TEST(TrimUnicodeSpace, TrimsEveryWhiteSpaceButNoOtherCharacter) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"\u00a0\u2003a b\u3000\u2029", "a b"},
      {"\u0085x\u202f", "x"},
      {"\x01x\x01", "\x01x\x01"},  // control characters are not white space
      {"\u200bx", "\u200bx"},      // nor is the zero-width space
      {"\xa0x\xff", "\xa0x\xff"},  // bytes that are not UTF-8 stay
      {"\xe3\x80x", "\xe3\x80x"},  // a cut-off sequence stays
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trim_unicode_space(c.text), c.trimmed) << c.text;
    EXPECT_EQ(is_blank(c.text), c.trimmed.empty()) << c.text;
  }
}

TEST(NextCodePoint, DecodesAndStepsOverBadBytesOneByOne) {
  // After four valid characters of one to four bytes come an overlong slash (c0 af) and an encoded
  // surrogate (ed a0 80). Their five bytes give five U+FFFD, not two.
  const std::string text = "a\u00e9\u20ac\U0001f600\xc0\xaf\xed\xa0\x80";
  std::vector<char32_t> decoded;
  for (std::size_t pos = 0; pos < text.size();)
    decoded.push_back(next_code_point(text, pos));
  const std::vector<char32_t> expected = {'a',    0xe9,   0x20ac, 0x1f600, 0xfffd,
                                          0xfffd, 0xfffd, 0xfffd, 0xfffd};
  EXPECT_EQ(decoded, expected);
}

TEST(EqualIgnoringAsciiCase, OnlyAsciiLettersFold) {
  EXPECT_TRUE(equal_ignoring_ascii_case("Clip That", "cLIP tHAT"));
  EXPECT_FALSE(equal_ignoring_ascii_case("\u00e9", "\u00c9"));
  EXPECT_FALSE(equal_ignoring_ascii_case("a", "a "));
  // These two differ by 32, as upper and lower case letters do, but are not letters.
  EXPECT_FALSE(equal_ignoring_ascii_case("@", "`"));
}

}  // namespace
}  // namespace quenda::records
