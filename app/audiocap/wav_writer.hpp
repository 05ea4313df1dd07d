#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace quenda::audiocap {

// The largest data size a WAV file states, so that its RIFF size stays within 32 bits.
inline constexpr std::uint64_t kWavDataCap = 4'294'967'231;

// The header of a WAV file around a format block: "RIFF", "WAVE", "fmt " with the block (and one
// zero byte after an odd one), "data"; both sizes 0.
std::string wav_header(std::string_view format_block);

// A WAV file being written: the header first, the frames appended through a buffer of 8,192
// bytes, both sizes written by finish(). Counts only the data bytes that reached the file; after
// a failed write it appends nothing more, so a partial write never shifts the frames after it.
class WavWriter {
 public:
  // Creates (or truncates) the file and writes the header. `block_align` keeps the data a whole
  // number of frames when the cap is reached; `cap` is lowered only by tests.
  static Result<WavWriter> create(const std::filesystem::path& path, std::string_view format_block,
                                  std::uint32_t block_align, std::uint64_t cap = kWavDataCap);

  WavWriter(WavWriter&& other) noexcept;
  WavWriter& operator=(WavWriter&& other) = delete;
  WavWriter(const WavWriter&) = delete;
  ~WavWriter();

  void append(std::string_view bytes);
  // Appends that many zero bytes.
  void append_silence(std::uint64_t byte_count);
  // Flushes, writes the RIFF size and the data size, and closes the file.
  Result<void> finish();

  std::uint64_t header_length() const { return header_length_; }
  // Data bytes in the file so far (not those still in the buffer).
  std::uint64_t data_written() const { return data_written_; }
  // Whether a write failed; nothing has been appended since.
  bool failed() const { return failed_; }
  // The system's reason for the failed write.
  const std::string& failure() const { return failure_; }

 private:
  WavWriter(int fd, std::uint64_t header_length, std::uint32_t block_align, std::uint64_t cap);
  // Writes the buffer out; false after a failed write.
  bool flush();

  int fd_ = -1;
  std::uint64_t header_length_ = 0;
  std::uint64_t cap_ = 0;
  std::uint64_t data_written_ = 0;
  // Data bytes taken, buffered or written, so that the cap is kept before the buffer fills.
  std::uint64_t data_taken_ = 0;
  std::vector<char> buffer_;
  bool failed_ = false;
  std::string failure_;
};

}  // namespace quenda::audiocap
