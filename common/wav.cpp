/*
 * Reads RIFF WAVE files in two stages. WavFile::open walks the chunk headers, decodes the format
 * and notes where the sample bytes lie; read then loads those bytes, and read_wav chains the two.
 * Each read seeks to an absolute offset first, so no step depends on where an earlier one left the
 * file position.
 */
#include "common/wav.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

namespace quenda {
namespace {

// Assembles the value byte by byte, so neither the host's byte order nor alignment matters.
// Widening before the shift keeps a top byte of 0x80 or more out of an int's sign bit.
std::uint32_t le32(const unsigned char* at) {
  return std::uint32_t(at[0]) | std::uint32_t(at[1]) << 8 | std::uint32_t(at[2]) << 16 |
         std::uint32_t(at[3]) << 24;
}
std::uint16_t le16(const unsigned char* at) {
  return std::uint16_t(at[0] | at[1] << 8);
}

// A short read counts as failure.
bool read_at(std::FILE* file, std::uint64_t offset, void* into, std::size_t size) {
  return ::fseeko(file, off_t(offset), SEEK_SET) == 0 && std::fread(into, 1, size, file) == size;
}

std::optional<std::uint64_t> size_of(std::FILE* file) {
  if (::fseeko(file, 0, SEEK_END) != 0) return std::nullopt;
  const off_t size = ::ftello(file);
  if (size < 0) return std::nullopt;
  return std::uint64_t(size);
}

// The fields of a "fmt " chunk of `size` bytes at `offset`, of which `held` are in the file.
Result<Wav> read_fmt(std::FILE* file, std::uint64_t offset, std::uint64_t held) {
  // 26 bytes reach just past the 2-byte sub-format tag at offset 24. A shorter chunk of 16 bytes
  // or more is accepted, with that tag set to 0.
  unsigned char fmt[26] = {};
  const std::size_t kept = std::size_t(std::min<std::uint64_t>(held, sizeof fmt));
  if (kept < 16) return Error("The WAV fmt chunk is too short");
  if (!read_at(file, offset, fmt, kept)) return Error("The WAV file ends early");
  // The values follow the member order of Wav; the empty braces are its data.
  return Wav{le16(fmt),
             le16(fmt + 2),
             le32(fmt + 4),
             le32(fmt + 8),
             le16(fmt + 12),
             le16(fmt + 14),
             {},
             kept >= 26 ? le16(fmt + 24) : std::uint16_t(0)};
}

}  // namespace

Result<WavFile> WavFile::open(const std::filesystem::path& path) {
  WavFile wav;
  wav.file_.reset(std::fopen(path.c_str(), "rb"));
  if (!wav.file_) return Error(std::strerror(errno));
  std::FILE* file = wav.file_.get();
  unsigned char riff[12];
  // A file shorter than 12 bytes gets this message too, whatever its first bytes are.
  if (!read_at(file, 0, riff, sizeof riff) || std::memcmp(riff, "RIFF", 4) != 0)
    return Error("No RIFF tag found");
  if (std::memcmp(riff + 8, "WAVE", 4) != 0) return Error("No WAVE tag found");
  const auto end = size_of(file);
  if (!end) return Error(std::strerror(errno));
  bool have_format = false;
  bool have_data = false;
  // Offsets are 64-bit, so no chunk size from the file can wrap them around.
  for (std::uint64_t at = 12; at + 8 <= *end;) {
    unsigned char header[8];
    if (!read_at(file, at, header, sizeof header)) return Error("The WAV file ends early");
    const std::string_view id(reinterpret_cast<const char*>(header), 4);
    const std::uint64_t size = le32(header + 4);
    const std::uint64_t body = at + 8;
    // The loop condition keeps body at or below the end, so the subtraction cannot wrap.
    const std::uint64_t held = std::min(size, *end - body);
    if (id == "fmt ") {
      auto format = read_fmt(file, body, held);
      if (!format) return format.take_error();
      wav.format_ = std::move(format).value();
      have_format = true;
    } else if (id == "data") {
      wav.data_offset_ = body;
      wav.claimed_bytes_ = size;
      wav.held_bytes_ = held;
      have_data = true;
    }
    // Chunks are padded to an even size.
    at = body + size + (size & 1);
  }
  if (!have_format) return Error("Missing fmt chunk");
  if (!have_data) return Error("Missing data chunk");
  return wav;
}

Result<Wav> WavFile::read() && {
  Wav wav = std::move(format_);
  // Sized by what the file holds, not by what the header claims, so a false 4 GB claim does not
  // allocate 4 GB.
  wav.data.resize(held_bytes_);
  if (held_bytes_ > 0 && !read_at(file_.get(), data_offset_, wav.data.data(), wav.data.size()))
    return Error("The WAV file ends early");
  return wav;
}

Result<Wav> read_wav(const std::filesystem::path& path) {
  auto file = WavFile::open(path);
  if (!file) return file.take_error();
  return std::move(file).value().read();
}

}  // namespace quenda
