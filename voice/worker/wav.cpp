/*
 * Walks the chunks of a RIFF file until it meets the samples, keeping the format found on the way.
 * WavReader::open does the walking and leaves the file at the first sample, and read_i16 carries
 * on from that position, so the two share the file offset as state. Failures come back as Error
 * values.
 */
#include "voice/worker/wav.hpp"

#include <cerrno>
#include <cstring>
#include <string>

namespace voice {
namespace {

using quenda::Error;

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

// Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
// shifted into the sign bit.
std::uint32_t le32(const unsigned char* at) {
  return std::uint32_t(at[0]) | std::uint32_t(at[1]) << 8 | std::uint32_t(at[2]) << 16 |
         std::uint32_t(at[3]) << 24;
}
std::uint16_t le16(const unsigned char* at) {
  return std::uint16_t(at[0] | at[1] << 8);
}

bool read_exact(std::FILE* file, void* into, std::size_t size) {
  return std::fread(into, 1, size, file) == size;
}

Error truncated() {
  return Error("The WAV file ends early");
}

// Consumes the whole chunk with its padding, so the caller can read the next chunk header straight
// after.
quenda::Result<WavFormat> read_fmt(std::FILE* file, std::uint32_t size) {
  if (size < 16) return Error("The WAV fmt chunk is too short");
  unsigned char fmt[40] = {};
  // Extra bytes are skipped, not refused: a size of 41 keeps 40 and skips 1 plus 1 of padding.
  const std::size_t kept = size < sizeof fmt ? size : sizeof fmt;
  if (!read_exact(file, fmt, kept)) return truncated();
  // Chunks are padded to an even size.
  const std::uint64_t rest = std::uint64_t(size) - kept + (size & 1);
  if (rest > 0 && std::fseek(file, long(rest), SEEK_CUR) != 0) return truncated();
  std::uint16_t tag = le16(fmt);
  // The extensible form holds the real encoding in the first two bytes of its subformat, at 24 and
  // 25, hence the 26.
  if (tag == kFormatExtensible && kept >= 26) tag = le16(fmt + 24);
  WavFormat format{le32(fmt + 4), le16(fmt + 2), le16(fmt + 14), tag == kFormatFloat};
  if (tag != kFormatPcm && tag != kFormatFloat) return Error("Unsupported WAV sample encoding");
  // Whole, nonzero bytes per sample keep the divisions in open and sample_count from dividing by
  // zero.
  if (format.channels == 0 || format.bits_per_sample == 0 || format.bits_per_sample % 8 != 0)
    return Error("Invalid WAV format");
  return format;
}

}  // namespace

quenda::Result<WavReader> WavReader::open(const std::filesystem::path& path) {
  WavReader reader;
  reader.file_.reset(std::fopen(path.c_str(), "rb"));
  if (!reader.file_) return Error(std::strerror(errno));
  std::FILE* file = reader.file_.get();
  unsigned char riff[12];
  if (!read_exact(file, riff, 12) || std::memcmp(riff, "RIFF", 4) != 0)
    return Error("No RIFF tag found");
  if (std::memcmp(riff + 8, "WAVE", 4) != 0) return Error("No WAVE tag found");
  bool have_format = false;
  for (;;) {
    unsigned char header[8];
    // A skipped chunk that claims more than the file holds also ends here, since seeking past the
    // end succeeds.
    if (!read_exact(file, header, 8))
      return Error(have_format ? "Missing data chunk" : "Missing fmt chunk");
    const std::uint32_t size = le32(header + 4);
    if (std::memcmp(header, "fmt ", 4) == 0) {
      auto format = read_fmt(file, size);
      if (!format.ok()) return format.take_error();
      reader.format_ = *format;
      have_format = true;
    } else if (std::memcmp(header, "data", 4) == 0) {
      if (!have_format) return Error("Missing fmt chunk");
      // One sample of every channel: 16-bit stereo gives 4, so a size of 4002 is refused.
      const std::uint64_t block =
          std::uint64_t(reader.format_.channels) * (reader.format_.bits_per_sample / 8);
      if (size % block != 0) return Error("Invalid data chunk length");
      reader.data_bytes_ = size;
      return reader;
    } else if (std::fseek(file, long(std::uint64_t(size) + (size & 1)), SEEK_CUR) != 0) {
      return truncated();
    }
  }
}

// Pairs bytes without looking at the format, so the caller must first check for 16-bit integer
// samples. Works once per reader, as it uses up the data.
quenda::Result<std::vector<std::int16_t>> WavReader::read_i16() {
  std::vector<std::int16_t> samples(data_bytes_ / 2);
  std::vector<unsigned char> bytes(samples.size() * 2);
  if (!read_exact(file_.get(), bytes.data(), bytes.size())) return truncated();
  for (std::size_t n = 0; n < samples.size(); ++n)
    samples[n] = std::int16_t(le16(bytes.data() + 2 * n));
  return samples;
}

}  // namespace voice
