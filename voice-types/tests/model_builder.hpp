/*
 * Builds model files from the inside out as byte strings: text, score and type go into a message,
 * piece wraps that as a field of the file, and files are made by joining such fields. Tests can
 * therefore append damaged bytes at any level.
 */
#pragma once

// Hand-built SentencePiece model files in protocol-buffers wire format, for the encoder's tests.

#include <bit>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace voice_types::testing_model {

// Seven bits per byte, lowest first, with the top bit set while more follow: 300 gives AC 02. Zero
// still takes one byte.
inline std::string varint(std::uint64_t value) {
  std::string out;
  do {
    const auto low = static_cast<char>(value & 0x7f);
    value >>= 7;
    out += static_cast<char>(low | (value ? 0x80 : 0));
  } while (value);
  return out;
}

inline std::string tag(std::uint64_t field, std::uint64_t wire_type) {
  return varint(field << 3 | wire_type);
}

inline std::string length_delimited(std::uint64_t field, const std::string& bytes) {
  return tag(field, 2) + varint(bytes.size()) + bytes;
}

inline std::string fixed32(std::uint64_t field, float value) {
  const auto bits = std::bit_cast<std::uint32_t>(value);
  std::string out = tag(field, 5);
  // Shifting writes the lowest byte first on any host.
  for (int i = 0; i < 4; ++i)
    out += static_cast<char>((bits >> (8 * i)) & 0xff);
  return out;
}

inline std::string piece_message(const std::string& text, float score) {
  return length_delimited(1, text) + fixed32(2, score);
}

// The type follows as a varint in field 3.
inline std::string piece_message(const std::string& text, float score, std::uint64_t type) {
  return piece_message(text, score) + tag(3, 0) + varint(type);
}

inline std::string piece(const std::string& message) {
  return length_delimited(1, message);
}

inline std::string pieces(const std::vector<std::pair<std::string, float>>& scored) {
  std::string file;
  for (const auto& [text, score] : scored)
    file += piece(piece_message(text, score));
  return file;
}

// The word-start mark U+2581.
inline const std::string kMark = "\xe2\x96\x81";

}  // namespace voice_types::testing_model
