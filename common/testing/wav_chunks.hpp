#pragma once

// WAV files written chunk by chunk, for tests of what reads them.

#include <cstdint>
#include <string>

namespace quenda::testing {

inline std::string le32(std::uint32_t v) {
  return {static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff),
          static_cast<char>((v >> 16) & 0xff), static_cast<char>(v >> 24)};
}

// A chunk that claims `size` bytes, padded to an even length.
inline std::string chunk(const std::string& id, const std::string& body, std::uint32_t size) {
  std::string out = id + le32(size) + body;
  if (body.size() % 2) out.push_back('\0');
  return out;
}

// A 16-byte "fmt " chunk of 48 kHz stereo 16-bit samples with this format tag.
inline std::string fmt_chunk(std::uint16_t tag) {
  std::string body;
  body += std::string{static_cast<char>(tag & 0xff), static_cast<char>(tag >> 8)};
  body +=
      std::string("\x02\x00", 2) + le32(48000) + le32(192000) + std::string("\x04\x00\x10\x00", 4);
  return chunk("fmt ", body, 16);
}

inline std::string riff(const std::string& chunks) {
  return "RIFF" + le32(static_cast<std::uint32_t>(chunks.size() + 4)) + "WAVE" + chunks;
}

}  // namespace quenda::testing
