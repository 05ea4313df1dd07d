#pragma once

// RIFF WAVE files: the format of the "fmt " chunk and the bytes of the "data" chunk.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "common/error.hpp"

namespace quenda {

inline constexpr std::uint16_t kWavPcm = 1;
inline constexpr std::uint16_t kWavFloat = 3;
inline constexpr std::uint16_t kWavExtensible = 0xFFFE;

// A WAV in memory: the six fields of the 16-byte "fmt " chunk, the samples, and for
// WAVE_FORMAT_EXTENSIBLE the tag its sub-format names.
struct Wav {
  // As written: 1 integer PCM, 3 IEEE float, 0xFFFE extensible.
  std::uint16_t format_tag = 0;
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint32_t bytes_per_second = 0;
  std::uint16_t block_size = 0;
  std::uint16_t bits_per_sample = 0;
  std::string data;
  std::uint16_t sub_format_tag = 0;

  // How the samples are encoded: the format tag, or an extensible format's sub-format tag.
  std::uint16_t encoding() const {
    return format_tag == kWavExtensible ? sub_format_tag : format_tag;
  }

  friend bool operator==(const Wav&, const Wav&) = default;
};

// A WAV file whose chunks are found and whose samples are read only when asked. The last "fmt "
// and "data" chunks count; a data chunk that claims more than the file holds keeps what it holds.
class WavFile {
 public:
  static Result<WavFile> open(const std::filesystem::path& path);

  // The format, with no data.
  const Wav& format() const { return format_; }
  // The size its data chunk's header gives, in bytes.
  std::uint64_t claimed_data_bytes() const { return claimed_bytes_; }
  // The format with the data the file holds.
  Result<Wav> read() &&;

 private:
  struct Close {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  std::unique_ptr<std::FILE, Close> file_;
  Wav format_;
  std::uint64_t data_offset_ = 0;
  std::uint64_t claimed_bytes_ = 0;
  std::uint64_t held_bytes_ = 0;
};

// The whole file as a Wav.
Result<Wav> read_wav(const std::filesystem::path& path);

}  // namespace quenda
