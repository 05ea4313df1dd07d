#pragma once

// A reader of RIFF WAVE files: the format, then the samples of the data chunk.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "common/error.hpp"

namespace voice {

struct WavFormat {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::uint16_t bits_per_sample = 0;
  bool is_float = false;
};

class WavReader {
 public:
  // Reads the header up to the data chunk.
  static quenda::Result<WavReader> open(const std::filesystem::path& path);

  const WavFormat& format() const { return format_; }
  // Samples of all channels in the data chunk, as its header says.
  std::uint64_t sample_count() const { return data_bytes_ / (format_.bits_per_sample / 8); }
  // The 16-bit samples; fails when the data chunk is shorter than its header says.
  quenda::Result<std::vector<std::int16_t>> read_i16();

 private:
  struct Close {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  std::unique_ptr<std::FILE, Close> file_;
  WavFormat format_;
  std::uint64_t data_bytes_ = 0;
};

}  // namespace voice
