/*
 * Judges a finished recording from its container structure, without decoding a frame. An MP4 is
 * walked box by box until the top-level boxes exactly fill the file; the walk then goes into
 * "moov" for "mvhd", whose duration divided by its time scale gives the seconds. A GIF has its
 * first four bytes and its last byte compared. The file's extension picks the path, and a failure
 * comes back as an Error that words the reason.
 */
#include "app/recorder/output_check.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <system_error>

namespace quenda::recorder {

namespace fs = std::filesystem;

namespace {

constexpr double kLengthTolerance = 1.0;

struct Box {
  std::string type;
  std::uint64_t start = 0;
  std::uint64_t header = 0;
  std::uint64_t size = 0;
};

// The first byte is the highest: 00 00 01 2C gives 300. `count` may be at most 8.
std::uint64_t big_endian(const unsigned char* bytes, int count) {
  std::uint64_t value = 0;
  for (int at = 0; at < count; ++at)
    value = (value << 8) | bytes[at];
  return value;
}

// The box at `at`, bounded by `end`; nothing when its header does not fit.
std::optional<Box> read_box(std::ifstream& in, std::uint64_t at, std::uint64_t end) {
  std::array<unsigned char, 16> head{};
  // Unsigned subtraction, so `at` must not lie past `end`; both walks keep `at < end`.
  if (end - at < 8) return std::nullopt;
  in.seekg(static_cast<std::streamoff>(at));
  if (!in.read(reinterpret_cast<char*>(head.data()), 8)) return std::nullopt;
  Box box{std::string(reinterpret_cast<const char*>(head.data()) + 4, 4), at, 8,
          big_endian(head.data(), 4)};
  // Size 1 says that the real size is in the 8 bytes after the type; the stream already stands
  // there, so no seek is needed.
  if (box.size == 1) {
    if (end - at < 16 || !in.read(reinterpret_cast<char*>(head.data()) + 8, 8)) return std::nullopt;
    box.header = 16;
    box.size = big_endian(head.data() + 8, 8);
  } else if (box.size == 0) {
    // Size 0 means that the box runs to the end of what holds it.
    box.size = end - at;
  }
  // With at least 8 bytes per box the walks always advance; a size of 4, say, would otherwise put
  // the next read inside this header.
  if (box.size < box.header) return std::nullopt;
  return box;
}

// The movie header's length in seconds.
Result<double> header_seconds(std::ifstream& in, const Box& mvhd) {
  std::array<unsigned char, 32> body{};
  const std::uint64_t length = mvhd.size - mvhd.header;
  in.seekg(static_cast<std::streamoff>(mvhd.start + mvhd.header));
  // Version 0 needs 20 bytes and version 1 needs 32. The read is capped at the box's own length,
  // so a short version 0 header at the file's end still loads.
  if (length < 20 || !in.read(reinterpret_cast<char*>(body.data()),
                              static_cast<std::streamsize>(std::min<std::uint64_t>(length, 32)))) {
    return Error("The saved recording's index is damaged");
  }
  const bool wide = body[0] == 1;
  if (wide && length < 32) return Error("The saved recording's index is damaged");
  // Version 1 stores its two dates in 8 bytes each, which moves the scale from 12 to 20 and widens
  // the duration. Scale 1000 with duration 12500 gives 12.5 s.
  const std::uint64_t scale = big_endian(body.data() + (wide ? 20 : 12), 4);
  const std::uint64_t duration = big_endian(body.data() + (wide ? 24 : 16), wide ? 8 : 4);
  if (scale == 0) return Error("The saved recording's index is damaged");
  return static_cast<double>(duration) / static_cast<double>(scale);
}

std::optional<Box> find_child(std::ifstream& in, const Box& parent, std::string_view type) {
  const std::uint64_t end = parent.start + parent.size;
  for (std::uint64_t at = parent.start + parent.header; at < end;) {
    auto box = read_box(in, at, end);
    if (!box || box->size > end - at) return std::nullopt;
    if (box->type == type) return box;
    at += box->size;
  }
  return std::nullopt;
}

Result<void> check_gif(const fs::path& file, std::uint64_t size) {
  std::ifstream in(file, std::ios::binary);
  std::array<char, 4> magic{};
  char last = 0;
  in.read(magic.data(), magic.size());
  // The caller has checked for at least 8 bytes, so `size - 1` cannot wrap.
  in.seekg(static_cast<std::streamoff>(size - 1));
  in.get(last);
  if (!in || std::string_view(magic.data(), magic.size()) != "GIF8" || last != ';') {
    return Error("The saved GIF is cut short");
  }
  return {};
}

}  // namespace

Result<double> mp4_seconds(const fs::path& file) {
  std::error_code error;
  const std::uint64_t size = fs::file_size(file, error);
  if (error || size == 0) return Error("The saved recording is empty");
  std::ifstream in(file, std::ios::binary);
  if (!in) return Error("The saved recording cannot be read");
  std::optional<Box> movie;
  for (std::uint64_t at = 0; at < size;) {
    auto box = read_box(in, at, size);
    if (!box || box->size > size - at) return Error("The saved recording is cut short");
    // The walk goes on after the index, so a later box that runs past the end is still found.
    if (box->type == "moov") movie = box;
    at += box->size;
  }
  if (!movie) return Error("The saved recording has no index");
  auto header = find_child(in, *movie, "mvhd");
  if (!header) return Error("The saved recording's index is damaged");
  return header_seconds(in, *header);
}

Result<void> check_recording_file(const fs::path& file, std::optional<double> expected) {
  if (file.extension() == ".gif") {
    std::error_code error;
    const std::uint64_t size = fs::file_size(file, error);
    if (error || size < 8) return Error("The saved GIF is empty");
    return check_gif(file, size);
  }
  auto seconds = mp4_seconds(file);
  if (!seconds) return seconds.take_error();
  // Exactly 1 s off still passes. With 10 s expected, a file of 8.7 s fails and is reported as 9 s
  // instead of 10 s.
  if (expected && std::abs(*seconds - *expected) > kLengthTolerance) {
    return Error("The saved recording is " + std::to_string(std::lround(*seconds)) +
                 " s long instead of " + std::to_string(std::lround(*expected)) + " s");
  }
  return {};
}

}  // namespace quenda::recorder
