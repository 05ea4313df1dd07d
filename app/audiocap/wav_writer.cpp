/*
 * Writes a WAV file through one descriptor: create() writes a header with both sizes 0, appended
 * data passes through the buffer, and finish() goes back to fill in the sizes. data_taken_ counts
 * the bytes accepted and holds the cap, while data_written_ counts the bytes the file received and
 * gives the sizes. The writer owns fd_, which is -1 once the file is finished or the writer is
 * moved from.
 */
#include "app/audiocap/wav_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quenda::audiocap {

namespace {

constexpr std::size_t kBufferBytes = 8192;

// Appends the lowest byte first, as RIFF stores its numbers: 68 becomes the hexadecimal bytes 44
// 00 00 00.
void put_u32(std::string& out, std::uint32_t value) {
  for (int at = 0; at < 4; ++at)
    out.push_back(static_cast<char>((value >> (8 * at)) & 0xFF));
}

std::string system_text(int error_number) {
  return std::strerror(error_number);
}

// Writes as much as the system takes; the bytes written.
std::size_t write_all(int fd, const char* data, std::size_t size, std::string& failure) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t wrote = ::write(fd, data + done, size - done);
    if (wrote < 0 && errno == EINTR) continue;
    // A zero return counts as a failure too; otherwise the loop could repeat without progress.
    if (wrote <= 0) {
      failure = wrote < 0 ? system_text(errno) : "the disk took no more bytes";
      break;
    }
    done += static_cast<std::size_t>(wrote);
  }
  return done;
}

Result<void> write_u32_at(int fd, std::uint64_t offset, std::uint32_t value) {
  std::string bytes;
  put_u32(bytes, value);
  if (::pwrite(fd, bytes.data(), 4, static_cast<off_t>(offset)) != 4) {
    return Error("Could not complete the sound file: " + system_text(errno));
  }
  return {};
}

}  // namespace

std::string wav_header(std::string_view format_block) {
  std::string header = "RIFF";
  put_u32(header, 0);
  header += "WAVEfmt ";
  put_u32(header, static_cast<std::uint32_t>(format_block.size()));
  header += format_block;
  // RIFF chunks start at even offsets; the pad byte is not counted in the size stated above.
  if (format_block.size() % 2 == 1) header.push_back('\0');
  header += "data";
  put_u32(header, 0);
  return header;
}

Result<WavWriter> WavWriter::create(const std::filesystem::path& path,
                                    std::string_view format_block, std::uint32_t block_align,
                                    std::uint64_t cap) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Error("Could not create " + path.string() + ": " + system_text(errno));
  const std::string header = wav_header(format_block);
  std::string failure;
  if (write_all(fd, header.data(), header.size(), failure) != header.size()) {
    ::close(fd);
    return Error("Could not write " + path.string() + ": " + failure);
  }
  // A block_align of 0 becomes 1, as the constructor divides by it.
  return WavWriter(fd, header.size(), std::max<std::uint32_t>(block_align, 1), cap);
}

// Takes ownership of fd. The cap is rounded down to whole frames: 805 with frames of 8 bytes gives
// 800.
WavWriter::WavWriter(int fd, std::uint64_t header_length, std::uint32_t block_align,
                     std::uint64_t cap)
    : fd_(fd), header_length_(header_length), cap_(cap - cap % block_align) {
  buffer_.reserve(kBufferBytes);
}

// The source is left with fd_ at -1, so its destructor closes nothing, its append() returns at
// once and its finish() gives an error.
WavWriter::WavWriter(WavWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      header_length_(other.header_length_),
      cap_(other.cap_),
      data_written_(other.data_written_),
      data_taken_(other.data_taken_),
      buffer_(std::move(other.buffer_)),
      failed_(other.failed_),
      failure_(std::move(other.failure_)) {}

// Closes the descriptor and no more: without finish(), buffered bytes are dropped and the sizes
// stay 0.
WavWriter::~WavWriter() {
  if (fd_ >= 0) ::close(fd_);
}

bool WavWriter::flush() {
  if (failed_) return false;
  const std::size_t wrote = write_all(fd_, buffer_.data(), buffer_.size(), failure_);
  data_written_ += wrote;
  failed_ = wrote != buffer_.size();
  // Cleared after a failure too, so finish() does not try the unwritten rest again.
  buffer_.clear();
  return !failed_;
}

void WavWriter::append(std::string_view bytes) {
  if (failed_ || fd_ < 0) return;
  // Cuts the input to the room left under the cap. data_taken_ never exceeds cap_, so the
  // subtraction cannot wrap.
  bytes = bytes.substr(
      0, static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), cap_ - data_taken_)));
  data_taken_ += bytes.size();
  while (!bytes.empty()) {
    const std::size_t room = kBufferBytes - buffer_.size();
    const std::size_t take = std::min(room, bytes.size());
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
    bytes.remove_prefix(take);
    if (buffer_.size() == kBufferBytes && !flush()) return;
  }
}

void WavWriter::append_silence(std::uint64_t byte_count) {
  static const std::string zeros(kBufferBytes, '\0');
  while (byte_count > 0 && !failed_) {
    const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(byte_count, zeros.size()));
    append(std::string_view(zeros).substr(0, take));
    byte_count -= take;
    // At the cap append() takes nothing more, so going on would only count down a possibly huge
    // rest.
    if (data_taken_ >= cap_) return;
  }
}

Result<void> WavWriter::finish() {
  if (fd_ < 0) return Error("The sound file is already complete");
  const bool flushed = buffer_.empty() || flush();
  const std::uint64_t data = std::min(data_written_, cap_);
  Result<void> result;
  if (!flushed) result = Error("Could not write the sound file: " + failure_);
  // With a 68-byte header and 800 data bytes, 860 goes to offset 4 and 800 to offset 64. This runs
  // after a failed flush as well, so that the sizes match what landed.
  if (auto riff = write_u32_at(fd_, 4, static_cast<std::uint32_t>(header_length_ + data - 8));
      !riff) {
    if (result.ok()) result = riff;
  } else if (auto size = write_u32_at(fd_, header_length_ - 4, static_cast<std::uint32_t>(data));
             !size) {
    if (result.ok()) result = size;
  }
  // fd_ becomes -1 before the close, so the destructor cannot close the descriptor again. An
  // earlier error is kept over one from the close.
  if (::close(std::exchange(fd_, -1)) != 0 && result.ok()) {
    result = Error("Could not complete the sound file: " + system_text(errno));
  }
  return result;
}

}  // namespace quenda::audiocap
