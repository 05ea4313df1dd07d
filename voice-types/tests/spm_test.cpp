/*
 * Tests the loading of model files, the splitting of phrases into words and the encoding of words
 * into pieces. The loading tests build files byte by byte and look at the pieces kept; the
 * encoding tests load tiny vocabularies whose best split can be worked out by hand. A phrase goes
 * through split_words first, and encode then covers each word, led by the word-start mark, with
 * pieces.
 */
#include "voice-types/spm.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "voice-types/tests/model_builder.hpp"

namespace voice_types {
namespace {

using Words = std::vector<std::string>;

using namespace testing_model;

// The list needs at least one piece, since load refuses a file that leaves none and the result is
// dereferenced here.
SpmModel model_of(const std::vector<std::pair<std::string, float>>& scored) {
  auto model = SpmModel::load(pieces(scored));
  EXPECT_TRUE(model.has_value());
  return *model;
}

TEST(SpmModelLoad, RefusesDamagedData) {
  // Put before most of the damaged endings, so that a refusal comes from the damage and not from a
  // lack of pieces.
  const std::string good = piece(piece_message(kMark + "a", -1.0f));
  struct Case {
    const char* what;
    std::string bytes;
  };
  // Each entry breaks one reading rule. A length of 2^64 - 1 would wrap if added to the position,
  // so it has to be compared with the bytes that remain; the fixed64 has 7 of its 8 bytes; the
  // byte 85 in a length announces another that never comes.
  const Case cases[] = {
      {"empty", ""},
      {"cut inside the tag", good + "\x80"},
      {"cut inside the length", good + "\x0a\x85"},
      {"cut inside a piece's score", piece(tag(2, 5) + "\x00\x00")},
      {"piece past the end", good + "\x0a\x05" + "ab"},
      {"length that overflows the position", good + "\x0a" + varint(~std::uint64_t{0})},
      {"text past the end of its piece", piece(tag(1, 2) + "\x09" + "ab")},
      {"group start", good + tag(7, 3)},
      {"group end", good + tag(7, 4)},
      {"wire type 6", good + tag(7, 6)},
      {"wire type 7", good + tag(7, 7)},
      {"group inside a piece", piece(piece_message("x", -1.0f) + tag(9, 3))},
      {"fixed64 past the end", good + tag(4, 1) + "1234567"},
      {"ten-byte varint with the top bit set", good + tag(4, 0) + std::string(9, '\xff') + "\x81"},
      {"eleven-byte varint", good + tag(4, 0) + std::string(10, '\x80') + "\x00"},
  };
  for (const auto& c : cases)
    EXPECT_FALSE(SpmModel::load(c.bytes).has_value()) << c.what;
  EXPECT_TRUE(SpmModel::load(good).has_value());
}

TEST(SpmModelLoad, KeepsNormalUserDefinedAndUnusedPiecesOnly) {
  const std::string dropped =
      piece(piece_message("<unk>", 0.0f, 2)) + piece(piece_message("<s>", 0.0f, 3)) +
      piece(piece_message("<0x41>", 0.0f, 6)) + piece(piece_message("odd", 0.0f, 7));
  // Types 2, 3, 6 and 7 are not kept, and a file without a kept piece is refused like a damaged
  // one.
  EXPECT_FALSE(SpmModel::load(dropped).has_value());

  // The four kept pieces have no type, type 4, type 5 and type 1, so a missing type counts as 1.
  const auto model = SpmModel::load(
      dropped + piece(piece_message("a", -1.5f)) + piece(piece_message("b", -2.0f, 4)) +
      piece(piece_message("c", -3.0f, 5)) + piece(piece_message("d", -4.0f, 1)));
  ASSERT_TRUE(model.has_value());
  EXPECT_EQ(model->pieces(),
            (SpmModel::Pieces{{"a", -1.5f}, {"b", -2.0f}, {"c", -3.0f}, {"d", -4.0f}}));
}

TEST(SpmModelLoad, ReadsTheTypeAsAFullSixtyFourBitValue) {
  // 1 written in ten bytes is type 1; 2^63 + 1 is not.
  const std::string padded_one = std::string("\x81") + std::string(8, '\x80') + '\x00';
  const auto kept = SpmModel::load(piece(piece_message("a", -1.0f) + tag(3, 0) + padded_one));
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->pieces().size(), 1u);
  // Cut to 32 bits this value would be 1 and the piece would be kept. Read in full it is an
  // unknown type, no piece remains and the load fails.
  EXPECT_FALSE(SpmModel::load(piece(piece_message("a", -1.0f, (std::uint64_t{1} << 63) | 1))));
}

TEST(SpmModelLoad, LaterValuesWin) {
  // The same text twice: held once, with the later score.
  const auto twice =
      SpmModel::load(piece(piece_message("ab", -2.0f)) + piece(piece_message("ab", -1.0f)));
  ASSERT_TRUE(twice.has_value());
  EXPECT_EQ(twice->pieces(), (SpmModel::Pieces{{"ab", -1.0f}}));

  // Within one piece the last text, score and type stand.
  const auto repeated = SpmModel::load(
      piece(piece_message("x", -5.0f, 2) + piece_message("y", -0.25f) + tag(3, 0) + varint(1)));
  // Had the earlier type 2 stood, the only piece would have been dropped and nothing loaded.
  ASSERT_TRUE(repeated.has_value());
  EXPECT_EQ(repeated->pieces(), (SpmModel::Pieces{{"y", -0.25f}}));
}

TEST(SpmModelLoad, TakesDefaultsForMissingFields) {
  // A piece without any fields is kept, with empty text, score 0 and the normal type.
  const auto empty_piece = SpmModel::load(piece(""));
  ASSERT_TRUE(empty_piece.has_value());
  EXPECT_EQ(empty_piece->pieces(), (SpmModel::Pieces{{"", 0.0f}}));
}

TEST(SpmModelLoad, SkipsOtherFieldsByWireType) {
  // Some of these use field 1, the number of the pieces, but with a varint or fixed32 wire type.
  // The number alone must not make them pieces.
  const std::string other_fields = tag(2, 2) + varint(3) + "abc" + tag(3, 0) + varint(300) +
                                   tag(4, 1) + "12345678" + tag(5, 5) + "1234" + tag(1, 0) +
                                   varint(10) + tag(1, 5) + "wxyz";
  // Text, score and type appear again with wrong wire types and must not replace the proper values
  // before them.
  const std::string piece_extras = tag(4, 2) + varint(1) + "z" + tag(1, 0) + varint(5) + tag(2, 1) +
                                   "abcdefgh" + tag(3, 5) + "abcd";
  // The extra fields stand on both sides, so skipping must end exactly where the next field
  // starts.
  const auto model =
      SpmModel::load(other_fields + piece(piece_message("a", -1.0f) + piece_extras) + other_fields);
  ASSERT_TRUE(model.has_value());
  EXPECT_EQ(model->pieces(), (SpmModel::Pieces{{"a", -1.0f}}));
}

TEST(SpmModelLoad, ReplacesInvalidUtf8) {
  const auto model =
      SpmModel::load(piece(piece_message("a\xff"
                                         "b\xe2\x96",
                                         -1.0f)));
  ASSERT_TRUE(model.has_value());
  // The lone FF and the cut-off sequence E2 96 each become one U+FFFD. The literals are split
  // because a hex escape would otherwise take in the following b.
  EXPECT_EQ(model->pieces(), (SpmModel::Pieces{{"a\xef\xbf\xbd"
                                                "b\xef\xbf\xbd",
                                                -1.0f}}));
}

TEST(SplitWords, LowerCasesAndCutsAtEverythingButLettersDigitsAndApostrophes) {
  // The Greek word shows that lower-casing looks at the position: the same capital sigma becomes
  // CF 83 at the start and CF 82 at the end of the word.
  const std::pair<std::string, Words> cases[] = {
      {"Clip that, chat!", {"clip", "that", "chat"}},
      {"It's 9 o'clock", {"it's", "9", "o'clock"}},
      {"\xc3\x89"
       "CLAIR",
       {"\xc3\xa9"
        "clair"}},                         // ÉCLAIR
      {"don\xe2\x80\x99t", {"don", "t"}},  // typographic apostrophe
      {"well-known\tCLIP\nnow", {"well", "known", "clip", "now"}},
      {"\xce\xa3\xce\x9f\xce\xa6\xce\x9f\xce\xa3", {"\xcf\x83\xce\xbf\xcf\x86\xce\xbf\xcf\x82"}},
      {"\xe2\x85\xab and \xc2\xb2 and \xd9\xa3",
       {"\xe2\x85\xbb", "and", "\xc2\xb2", "and", "\xd9\xa3"}},  // Ⅻ, ², Arabic-Indic 3
      {"Stra\xc3\x9f"
       "e",
       {"stra\xc3\x9f"
        "e"}},  // ß stays one letter
      {"ab\xff"
       "cd",
       {"ab", "cd"}},  // invalid byte separates
      {" , ,, ", {}},
      {"", {}},
  };
  for (const auto& [phrase, words] : cases)
    EXPECT_EQ(split_words(phrase), words) << phrase;
}

TEST(SpmModelEncode, PicksTheBestScoreAndTheLongerLastPieceOnATie) {
  // Both ways to cover the word score -1.0, as -0.5 and -0.5 add up to the whole piece. The tie
  // goes to the way whose last piece is longer.
  const SpmModel model = model_of({{kMark + "ab", -1.0f}, {kMark + "a", -0.5f}, {"b", -0.5f}});
  EXPECT_EQ(model.encode(Words{"ab"}), (Words{kMark + "ab"}));

  // At -1.5 the whole piece loses to the two parts at -1.0. The second word is encoded on its own
  // and gets its own mark.
  const SpmModel cheaper = model_of({{kMark + "ab", -1.5f}, {kMark + "a", -0.5f}, {"b", -0.5f}});
  EXPECT_EQ(cheaper.encode(Words{"ab", "a"}), (Words{kMark + "a", "b", kMark + "a"}));
}

TEST(SpmModelEncode, YieldsNothingWhenAnyWordCannotBeCovered) {
  const SpmModel model = model_of({{kMark + "a", -1.0f}, {"b", -1.0f}});
  EXPECT_EQ(model.encode(Words{"ab"}), (Words{kMark + "a", "b"}));
  // The word is looked up with the mark in front, and no piece here starts with the mark and b.
  EXPECT_FALSE(model.encode(Words{"ba"}).has_value());
  // One word without a cover voids the whole result; the pieces of the good word are not returned.
  EXPECT_FALSE(model.encode(Words{"ab", "ba"}).has_value());
  // No words is a success with an empty list, which differs from the empty optional above.
  EXPECT_EQ(model.encode(Words{}), Words{});
  EXPECT_EQ(model.encode(split_words(" ,, ")), Words{});
}

TEST(SpmModelEncode, UsesNoPieceLongerThanTwentyFourCharacters) {
  const std::string word(30, 'x');
  // With the mark this piece has 31 characters, so it is never used even though it matches the
  // word exactly.
  const SpmModel whole = model_of({{kMark + word, -1.0f}});
  EXPECT_FALSE(whole.encode(Words{word}).has_value());

  // The mark and 23 letters make exactly 24 characters, the longest piece allowed, and the second
  // piece covers the other 7.
  const SpmModel halves = model_of({{kMark + word.substr(0, 23), -1.0f}, {word.substr(23), -1.0f}});
  EXPECT_EQ(halves.encode(Words{word}), (Words{kMark + word.substr(0, 23), word.substr(23)}));
}

TEST(SpmModelEncode, CountsCharactersNotBytes) {
  // The mark and 23 two-byte letters are 24 characters in 49 bytes: one piece may hold them.
  std::string word;
  for (int i = 0; i < 23; ++i)
    word += "\xc3\xa9";
  const SpmModel model = model_of({{kMark + word, -1.0f}});
  EXPECT_EQ(model.encode(Words{word}), (Words{kMark + word}));
  // One more letter makes 25 characters, and the vocabulary has no piece for the letter left over.
  EXPECT_FALSE(model.encode(Words{word + "\xc3\xa9"}).has_value());
}

}  // namespace
}  // namespace voice_types
