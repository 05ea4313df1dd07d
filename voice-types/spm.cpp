#include "voice-types/spm.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <bit>
#include <cstdint>

namespace voice_types {
namespace {

enum WireType : std::uint64_t { kVarint = 0, kFixed64 = 1, kLengthDelimited = 2, kFixed32 = 5 };

struct Tag {
  std::uint64_t field;
  std::uint64_t wire_type;
};

// Reads protocol-buffers wire format. Every read is bounded by the end of the data; a read that
// would pass it fails and leaves the reader where it was.
class WireReader {
 public:
  explicit WireReader(std::string_view data) : data_(data) {}

  bool at_end() const { return position_ == data_.size(); }

  // Little-endian base 128, at most ten bytes; the tenth gives only bit 63.
  std::optional<std::uint64_t> varint() {
    std::uint64_t value = 0;
    std::size_t at = position_;
    for (int index = 0; index < 10; ++index) {
      if (at == data_.size()) return std::nullopt;
      const auto byte = static_cast<std::uint8_t>(data_[at++]);
      if (index == 9) {
        if (byte & 0x80) return std::nullopt;
        value |= std::uint64_t{byte & 1u} << 63;
        position_ = at;
        return value;
      }
      value |= std::uint64_t{byte & 0x7fu} << (7 * index);
      if (!(byte & 0x80)) {
        position_ = at;
        return value;
      }
    }
    return std::nullopt;
  }

  std::optional<Tag> tag() {
    const auto value = varint();
    if (!value) return std::nullopt;
    return Tag{*value >> 3, *value & 7};
  }

  // Compared against what is left, so a huge length cannot overflow the position.
  std::optional<std::string_view> bytes(std::uint64_t length) {
    if (length > data_.size() - position_) return std::nullopt;
    const std::string_view taken = data_.substr(position_, length);
    position_ += length;
    return taken;
  }

  std::optional<std::string_view> length_delimited() {
    const auto length = varint();
    if (!length) return std::nullopt;
    return bytes(*length);
  }

  std::optional<float> fixed32() {
    const auto raw = bytes(4);
    if (!raw) return std::nullopt;
    std::uint32_t bits = 0;
    for (int i = 3; i >= 0; --i)
      bits = (bits << 8) | static_cast<std::uint8_t>((*raw)[i]);
    return std::bit_cast<float>(bits);
  }

  // Groups (wire types 3 and 4) and the undefined types 6 and 7 are refused.
  bool skip(std::uint64_t wire_type) {
    switch (wire_type) {
      case kVarint:
        return varint().has_value();
      case kFixed64:
        return bytes(8).has_value();
      case kLengthDelimited:
        return length_delimited().has_value();
      case kFixed32:
        return bytes(4).has_value();
      default:
        return false;
    }
  }

 private:
  std::string_view data_;
  std::size_t position_ = 0;
};

// Field numbers of the model file: the model's repeated pieces, and a piece's own fields.
constexpr std::uint64_t kModelPiece = 1;
constexpr std::uint64_t kPieceText = 1;
constexpr std::uint64_t kPieceScore = 2;
constexpr std::uint64_t kPieceType = 3;

// Piece types kept: normal, user-defined and unused. Unknown, control and byte pieces are not
// text a word can be written with.
bool is_kept_type(std::uint64_t type) {
  return type == 1 || type == 4 || type == 5;
}

struct Piece {
  std::string_view text;
  float score = 0.0f;
  std::uint64_t type = 1;
};

// A repeated field replaces the earlier value.
std::optional<Piece> read_piece(std::string_view message) {
  WireReader reader(message);
  Piece piece;
  while (!reader.at_end()) {
    const auto tag = reader.tag();
    if (!tag) return std::nullopt;
    if (tag->field == kPieceText && tag->wire_type == kLengthDelimited) {
      const auto text = reader.length_delimited();
      if (!text) return std::nullopt;
      piece.text = *text;
    } else if (tag->field == kPieceScore && tag->wire_type == kFixed32) {
      const auto score = reader.fixed32();
      if (!score) return std::nullopt;
      piece.score = *score;
    } else if (tag->field == kPieceType && tag->wire_type == kVarint) {
      const auto type = reader.varint();
      if (!type) return std::nullopt;
      piece.type = *type;
    } else if (!reader.skip(tag->wire_type)) {
      return std::nullopt;
    }
  }
  return piece;
}

// Each invalid sequence becomes U+FFFD.
std::string valid_utf8(std::string_view bytes) {
  std::string text;
  icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size())))
      .toUTF8String(text);
  return text;
}

// Letters and digits by their Unicode properties, and the ASCII apostrophe of "it's".
bool is_word_character(UChar32 c) {
  return c == '\'' || u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(c) & U_GC_N_MASK);
}

// Byte offsets of every character boundary of a UTF-8 text, from 0 to its size.
std::vector<std::size_t> character_boundaries(std::string_view text) {
  std::vector<std::size_t> boundaries = {0};
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t at = 0; at < length;) {
    UChar32 c;
    U8_NEXT(text.data(), at, length, c);
    boundaries.push_back(static_cast<std::size_t>(at));
  }
  return boundaries;
}

// The word-start mark U+2581 that leads every word's first piece.
constexpr std::string_view kWordStart = "\xe2\x96\x81";

// No piece longer than this, the mark included, is ever used.
constexpr std::size_t kMaxPieceCharacters = 24;

}  // namespace

std::vector<std::string> split_words(std::string_view phrase) {
  std::string lowered;
  icu::UnicodeString::fromUTF8(icu::StringPiece(phrase.data(), static_cast<int32_t>(phrase.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(lowered);

  std::vector<std::string> words;
  std::string word;
  const auto length = static_cast<int32_t>(lowered.size());
  for (int32_t at = 0; at < length;) {
    const int32_t start = at;
    UChar32 c;
    U8_NEXT(lowered.data(), at, length, c);
    if (is_word_character(c)) {
      word.append(lowered, static_cast<std::size_t>(start), static_cast<std::size_t>(at - start));
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::optional<SpmModel> SpmModel::load(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  WireReader reader(bytes);
  Pieces pieces;
  while (!reader.at_end()) {
    const auto tag = reader.tag();
    if (!tag) return std::nullopt;
    if (tag->field == kModelPiece && tag->wire_type == kLengthDelimited) {
      const auto message = reader.length_delimited();
      if (!message) return std::nullopt;
      const auto piece = read_piece(*message);
      if (!piece) return std::nullopt;
      // The later of two pieces with the same text wins.
      if (is_kept_type(piece->type)) pieces.insert_or_assign(valid_utf8(piece->text), piece->score);
    } else if (!reader.skip(tag->wire_type)) {
      return std::nullopt;
    }
  }
  if (pieces.empty()) return std::nullopt;
  return SpmModel(std::move(pieces));
}

std::optional<std::vector<std::string>> SpmModel::encode(std::span<const std::string> words) const {
  std::vector<std::string> pieces;
  for (const std::string& word : words) {
    if (!encode_word(word, pieces)) return std::nullopt;
  }
  return pieces;
}

// Best total score over all ways of writing the word with pieces, summed in single precision.
// Starts are tried from the earliest, so of two equal scores the longer last piece wins.
bool SpmModel::encode_word(std::string_view word, std::vector<std::string>& out) const {
  std::string text(kWordStart);
  text += word;
  const std::vector<std::size_t> boundaries = character_boundaries(text);
  const std::size_t n = boundaries.size() - 1;

  struct Best {
    bool set = false;
    float score = 0.0f;
    std::size_t start = 0;
  };
  std::vector<Best> best(n + 1);
  best[0].set = true;
  for (std::size_t end = 1; end <= n; ++end) {
    for (std::size_t start = end - std::min(end, kMaxPieceCharacters); start < end; ++start) {
      if (!best[start].set) continue;
      const std::string_view piece =
          std::string_view(text).substr(boundaries[start], boundaries[end] - boundaries[start]);
      const auto found = pieces_.find(piece);
      if (found == pieces_.end()) continue;
      const float candidate = best[start].score + found->second;
      if (!best[end].set || candidate > best[end].score) best[end] = {true, candidate, start};
    }
  }
  if (!best[n].set) return false;

  const std::size_t first = out.size();
  for (std::size_t end = n; end > 0; end = best[end].start) {
    const std::size_t start = best[end].start;
    out.emplace_back(text, boundaries[start], boundaries[end] - boundaries[start]);
  }
  std::reverse(out.begin() + static_cast<std::ptrdiff_t>(first), out.end());
  return true;
}

}  // namespace voice_types
