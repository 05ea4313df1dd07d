/*
 * Checks WavWriter and wav_header by their bytes: the tests that write create a file, append to
 * it, call finish() and read the file back whole. With the 40-byte format block the positions are
 * fixed: the RIFF size at 4, the block's size at 16, the block from 20, the data size at 64 and
 * the first data byte at 68. Other cases cover an odd block, a lowered cap, a partial write and a
 * folder that does not exist.
 */
#include "app/audiocap/wav_writer.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include "app/audiocap/record_stream.hpp"
#include "app/audiocap/tests/wav_file.hpp"

namespace quenda::audiocap {
namespace {

using testing::read_file;
using testing::u32_at;

using WavWriterTest = testing::WavFileTest;

TEST_F(WavWriterTest, ExtensibleBlockGivesA68ByteHeaderAndSizesAtTheEnd) {
  const std::string block = float_format_block(48000, 2);
  ASSERT_EQ(block.size(), 40u);
  auto writer = WavWriter::create(file, block, 8);
  ASSERT_TRUE(writer.ok());
  EXPECT_EQ(writer->header_length(), 68u);
  EXPECT_EQ(u32_at(read_file(file), 4), 0u);  // sizes stay 0 until the end
  writer->append(std::string(8000, 'x'));
  writer->append_silence(16);
  ASSERT_TRUE(writer->finish().ok());
  const std::string bytes = read_file(file);
  ASSERT_EQ(bytes.size(), 68u + 8016u);
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  // The RIFF size leaves out the 8 bytes of its own tag and size: 8,084 - 8 = 8,076.
  EXPECT_EQ(u32_at(bytes, 4), 68u + 8016u - 8u);
  EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(u32_at(bytes, 16), 40u);
  EXPECT_EQ(u32_at(bytes, 24), 48000u);
  EXPECT_EQ(bytes.substr(60, 4), "data");
  EXPECT_EQ(u32_at(bytes, 64), 8016u);
  EXPECT_EQ(bytes.substr(68 + 8000), std::string(16, '\0'));
}

TEST_F(WavWriterTest, OddBlockGetsAPadByteWhileItsSizeStaysOdd) {
  const std::string block(19, '\x01');
  const std::string header = wav_header(block);
  // The 28 fixed bytes are 20 before the block and 8 for the data tag and size; the pad at 39
  // moves that tag to 40.
  ASSERT_EQ(header.size(), 28u + 19u + 1u);
  EXPECT_EQ(u32_at(header, 16), 19u);
  EXPECT_EQ(header[20 + 19], '\0');
  EXPECT_EQ(header.substr(40, 4), "data");
}

TEST_F(WavWriterTest, CapKeepsWholeFramesAndStopsAppending) {
  // The cap of 805 is lowered to 800. The silence takes 720 of it, so 80 of the 160 'a' bytes fit
  // and the 'b' frame is dropped.
  auto writer = WavWriter::create(file, float_format_block(48000, 2), 8, 8 * 100 + 5);
  ASSERT_TRUE(writer.ok());
  writer->append_silence(8 * 90);
  writer->append(std::string(8 * 20, 'a'));
  writer->append(std::string(8, 'b'));
  ASSERT_TRUE(writer->finish().ok());
  const std::string bytes = read_file(file);
  EXPECT_EQ(u32_at(bytes, 64), 800u);
  EXPECT_EQ(bytes.size(), 68u + 800u);
  EXPECT_EQ(bytes.back(), 'a');
}

// The file-size limit makes the system take only part of a write, then refuse the rest.
TEST_F(WavWriterTest, PartialWriteCountsWhatLandedAndAppendsNothingAfter) {
  ::signal(SIGXFSZ, SIG_IGN);
  auto writer = WavWriter::create(file, float_format_block(48000, 2), 8);
  ASSERT_TRUE(writer.ok());
  rlimit previous{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
  rlimit limited = previous;
  limited.rlim_cur = 68 + 10'000;
  // With SIGXFSZ ignored, a write at the limit returns an error instead of ending the process.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  writer->append(std::string(16'384, 'a'));  // two buffers: the second lands only in part
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &previous), 0);
  EXPECT_TRUE(writer->failed());
  writer->append(std::string(8'192, 'b'));  // would land, but after a gap
  // The failed flush emptied the buffer, so finish() has only the sizes left to write, and
  // succeeds.
  ASSERT_TRUE(writer->finish().ok());
  const std::string bytes = read_file(file);
  EXPECT_EQ(bytes.size(), 68u + 10'000u);
  EXPECT_EQ(u32_at(bytes, 64), 10'000u);
  EXPECT_EQ(bytes.find('b'), std::string::npos);
}

TEST_F(WavWriterTest, UnwritableFolderIsRefusedWithTheSystemsText) {
  auto writer = WavWriter::create("/nonexistent-folder/x.wav", "0123456789abcdef01", 2);
  ASSERT_FALSE(writer.ok());
  EXPECT_NE(writer.error().text().find("No such file"), std::string::npos);
}

}  // namespace
}  // namespace quenda::audiocap
