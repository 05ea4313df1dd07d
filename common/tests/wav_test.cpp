/*
 * Builds small WAV files from chunk helpers, writes them to a private folder and checks what the
 * reader makes of them. Well-formed and damaged files go through read_wav, which opens and reads
 * in one step; the last test uses WavFile directly to look between the two steps.
 */
#include "common/wav.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "common/testing/wav_chunks.hpp"
#include "platform/testing/test_services.hpp"

namespace quenda {
namespace {

using namespace quenda::testing;
namespace fs = std::filesystem;

class WavFiles : public ::testing::Test {
 protected:
  // Each call overwrites the same f.wav, so a test reads one file before it writes the next. The
  // temporary stream closes at the end of its statement, which puts the bytes in the file before
  // the path is returned.
  fs::path write(const std::string& bytes) {
    const fs::path path = folder_ / "f.wav";
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // The body runs before the members are destroyed, so folder_ still holds the path to delete.
  ~WavFiles() override { fs::remove_all(folder_); }

  fs::path folder_ = make_private_folder("quenda-wav");
};

TEST_F(WavFiles, WalksChunksToTheLastFormatAndData) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string data;
  };
  // "odd" has a 3-byte chunk, so the walk must step over a padding byte to find the data.
  // "truncated" claims 1000 bytes and holds 3, and those 3 are what comes back.
  const std::vector<Case> cases = {
      {"list", riff(chunk("LIST", "INFOabcd", 8) + fmt_chunk(1) + chunk("data", "abcd", 4)),
       "abcd"},
      {"odd", riff(fmt_chunk(1) + chunk("junk", "xyz", 3) + chunk("data", "ab", 2)), "ab"},
      {"two data", riff(fmt_chunk(1) + chunk("data", "ab", 2) + chunk("data", "cdef", 4)), "cdef"},
      {"data first", riff(chunk("data", "ab", 2) + fmt_chunk(1)), "ab"},
      {"truncated", riff(fmt_chunk(1) + "data" + le32(1000) + "abc"), "abc"},
      {"huge size", riff(fmt_chunk(1) + "data" + le32(0xffffffffu) + "abcd"), "abcd"},
  };
  for (const Case& c : cases) {
    const auto wav = read_wav(write(c.bytes));
    ASSERT_TRUE(wav) << c.name << ": " << wav.error().text();
    // The numbers agree with each other: 2 channels of 16 bits make a 4-byte block, and 48000
    // blocks a second make 192000 bytes. The sub-format tag is left out and so expected to be 0.
    EXPECT_EQ(*wav, (Wav{1, 2, 48000, 192000, 4, 16, c.data})) << c.name;
  }
}

TEST_F(WavFiles, RefusesWithASentence) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string error;
  };
  // "not wave" is exactly the 12 bytes of a RIFF header, so it gets past the first tag and fails
  // on the second.
  const std::vector<Case> cases = {
      {"no data", riff(fmt_chunk(1)), "Missing data chunk"},
      {"no fmt", riff(chunk("data", "ab", 2)), "Missing fmt chunk"},
      {"short fmt", riff(chunk("fmt ", "abcd", 4) + chunk("data", "ab", 2)),
       "The WAV fmt chunk is too short"},
      {"not riff", "RIFX" + std::string(20, '\0'), "No RIFF tag found"},
      {"not wave", "RIFF" + le32(4) + "AVI ", "No WAVE tag found"},
      {"text", "not a wave file at all", "No RIFF tag found"},
  };
  for (const Case& c : cases) {
    const auto wav = read_wav(write(c.bytes));
    ASSERT_FALSE(wav) << c.name;
    EXPECT_EQ(wav.error().text(), c.error) << c.name;
  }
  const auto missing = read_wav(folder_ / "missing.wav");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "No such file or directory");
}

// An extensible header keeps its tag as written and names its samples' encoding by its sub-format.
TEST_F(WavFiles, AnExtensibleFormatNamesItsSubFormat) {
  // Drops the chunk's 8-byte header and keeps the 16 bytes of basic fields.
  std::string body = fmt_chunk(kWavExtensible).substr(8, 16);
  // The sub-format tag must start at offset 24, where the reader looks for it: 16 basic bytes,
  // then 4, then the 4 from le32(3).
  body += std::string("\x16\x00\x10\x00", 4) + le32(3) + "\x03\x00" + std::string(14, '\0');
  const auto wav = read_wav(write(riff(chunk("fmt ", body, 40) + chunk("data", "abcd", 4))));
  ASSERT_TRUE(wav) << wav.error().text();
  EXPECT_EQ(wav->format_tag, kWavExtensible);
  EXPECT_EQ(wav->encoding(), kWavFloat);
  const auto plain = read_wav(write(riff(fmt_chunk(kWavPcm) + chunk("data", "abcd", 4))));
  EXPECT_EQ(plain->encoding(), kWavPcm);
}

// The header is read without the samples: a file may be refused by its claimed length alone.
TEST_F(WavFiles, TellsTheClaimedLengthBeforeReading) {
  auto file = WavFile::open(write(riff(fmt_chunk(1) + "data" + le32(1'000'000) + "abcd")));
  ASSERT_TRUE(file) << file.error().text();
  EXPECT_EQ(file->claimed_data_bytes(), 1'000'000u);
  EXPECT_TRUE(file->format().data.empty());
  // read() may only be called on an rvalue, hence the move: it uses up the WavFile.
  EXPECT_EQ(std::move(file).value().read()->data, "abcd");
}

}  // namespace
}  // namespace quenda
