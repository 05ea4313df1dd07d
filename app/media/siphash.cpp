/*
 * Hashes a byte string to 64 bits: whole 8-byte words are mixed into a four-word state, then a
 * last word of leftover bytes and length, and the mixed state is folded into one value.
 */
#include "app/media/siphash.hpp"

#include <bit>

namespace quenda::media {
namespace {

struct State {
  std::uint64_t v0 = 0x736f6d6570736575ULL;
  std::uint64_t v1 = 0x646f72616e646f6dULL;
  std::uint64_t v2 = 0x6c7967656e657261ULL;
  std::uint64_t v3 = 0x7465646279746573ULL;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  void compress(std::uint64_t block) {
    v3 ^= block;
    round();
    v0 ^= block;
  }
};

// The first byte is the lowest: bytes 01 02 give 0x0201. A count of 0 gives 0, and 8 is the most
// that fits.
std::uint64_t load_little_endian(const unsigned char* bytes, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < count; ++i)
    value |= std::uint64_t{bytes[i]} << (8 * i);
  return value;
}

}  // namespace

std::uint64_t siphash13_zero_key(std::string_view bytes) {
  // With zero keys the key words XORed into the initial state change nothing.
  State state;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t whole_blocks = bytes.size() / 8;
  for (std::size_t i = 0; i < whole_blocks; ++i)
    state.compress(load_little_endian(data + 8 * i, 8));
  const std::size_t tail = bytes.size() % 8;
  std::uint64_t last = load_little_endian(data + 8 * whole_blocks, tail);
  // The tail has at most 7 bytes, so the top byte is free for the length modulo 256. This word is
  // compressed even when the tail is empty.
  last |= std::uint64_t{static_cast<unsigned char>(bytes.size() & 0xff)} << 56;
  state.compress(last);
  state.v2 ^= 0xff;
  for (int i = 0; i < 3; ++i)
    state.round();
  return state.v0 ^ state.v1 ^ state.v2 ^ state.v3;
}

}  // namespace quenda::media
