/*
 * Checks the cache keys and the hash beneath them against Python as an independent oracle. A
 * helper sends the input to a Python child and reads back the hashes it prints, which the tests
 * compare with the C++ results. Other tests cover where the tools and the cache folder lie and how
 * arguments for the media programs are built.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "app/media/siphash.hpp"
#include "app/media/tests/media_fixtures.hpp"
#include "app/media/tools.hpp"
#include "platform/fake/process.hpp"
#include "platform/tests/temporary_folder.hpp"

namespace quenda::media {
namespace {

namespace fs = std::filesystem;

// CPython's hash of bytes with PYTHONHASHSEED=0 is SipHash-1-3 with zero keys: the hashes of
// every prefix of the bytes, one a line.
std::vector<std::uint64_t> python_prefix_hashes(std::string_view bytes) {
  // The seed is set through env because Python reads it when it starts. The modulo turns Python's
  // signed hash into the unsigned value. Prefixes start at length 1, as CPython gives empty bytes
  // the hash 0 without running SipHash.
  std::string printed =
      testing::run_program("/usr/bin/env",
                           {"PYTHONHASHSEED=0", "python3", "-c",
                            "import sys\n"
                            "data = sys.stdin.buffer.read()\n"
                            "for n in range(1, len(data) + 1): print(hash(data[:n]) % 2**64)"},
                           bytes);
  std::vector<std::uint64_t> hashes;
  std::istringstream lines(printed);
  for (std::uint64_t hash; lines >> hash;)
    hashes.push_back(hash);
  return hashes;
}

// The key as Python computes it: its str.lower() is the full Unicode mapping too.
std::string python_key(const std::string& path, std::uint64_t size, std::uint64_t ms) {
  // The hashed bytes are the lower-case path in UTF-8, a 0xff byte, the size in 8 bytes and the
  // milliseconds in 16, both little-endian. The three inputs travel split by newlines, so the path
  // must not contain one.
  std::string printed = testing::run_program(
      "/usr/bin/env",
      {"PYTHONHASHSEED=0", "python3", "-c",
       "import sys\n"
       "path, size, ms = sys.stdin.buffer.read().split(b'\\n')\n"
       "data = path.decode().lower().encode() + b'\\xff' + int(size).to_bytes(8, 'little')"
       " + int(ms).to_bytes(16, 'little')\n"
       "print('%016x' % (hash(data) % 2**64))"},
      path + "\n" + std::to_string(size) + "\n" + std::to_string(ms));
  // Keeps the 16 hex digits and drops the newline that print adds.
  return printed.substr(0, 16);
}

// Members are built in the order they are declared, so `tools` comes after the folder and the
// launcher it is given.
class CacheKeyTest : public ::testing::Test {
 protected:
  platform::testing::TemporaryFolder folder;
  platform::fake::FakeProcessLauncher launcher;
  MediaTools tools{folder / "runtime", folder / "data", platform::real_files(), launcher};
};

TEST(SipHashTest, MatchesPythonForEveryTailLength) {
  std::string bytes;
  // Multiples of 7 run through all 256 byte values within 256 steps, as 7 is odd, so bytes above
  // 127 are hashed too.
  for (int length = 1; length <= 300; ++length)
    bytes.push_back(static_cast<char>(length * 7));
  const auto expected = python_prefix_hashes(bytes);
  ASSERT_EQ(expected.size(), bytes.size());
  // Lengths 1 to 300 meet each tail of 0 to 7 bytes and also pass 255, where the length byte of
  // the last block wraps round.
  for (std::size_t length = 1; length <= bytes.size(); ++length) {
    EXPECT_EQ(siphash13_zero_key(bytes.substr(0, length)), expected[length - 1]) << length;
  }
}

TEST_F(CacheKeyTest, MissingFileIsHashedWithZeroSizeAndTime) {
  const std::string path = (folder / "Clips" / "Replay_ÄÖ.MP4").string();
  EXPECT_EQ(tools.cache_key(path), python_key(path, 0, 0));
  const std::string other_case = (folder / "CLIPS" / "replay_äÖ.mp4").string();
  EXPECT_EQ(tools.cache_key(path), tools.cache_key(other_case));
  // This letter becomes two code points in lower case, so a mapping of one character to one would
  // give another key.
  EXPECT_EQ(tools.cache_key("/V/İ.mp4"), python_key("/V/İ.mp4", 0, 0));
}

TEST_F(CacheKeyTest, FollowsTheFileSizeAndModificationTime) {
  const fs::path path = folder / "clip.mp4";
  const std::string missing = tools.cache_key(path.string());
  std::ofstream(path) << "12345";
  // The odd 123 milliseconds show that the key follows more than whole seconds.
  const auto when =
      std::chrono::file_clock::from_sys(std::chrono::sys_time<std::chrono::milliseconds>(
          std::chrono::milliseconds(1'700'000'000'123)));
  fs::last_write_time(path, when);
  const std::string present = tools.cache_key(path.string());
  EXPECT_NE(present, missing);

  auto info = platform::real_files().info(path);
  ASSERT_TRUE(info.ok());
  // The time is read back from the file and counted from its own clock's epoch, which need not be
  // the 1970 epoch used to set it.
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(info->modified.time_since_epoch())
          .count();
  // The size is 5, the bytes of "12345".
  EXPECT_EQ(present, python_key(path.string(), 5, static_cast<std::uint64_t>(ms)));

  // Touching keeps the content and still makes a new key.
  fs::last_write_time(path, when + std::chrono::seconds(1));
  EXPECT_NE(tools.cache_key(path.string()), present);
  EXPECT_EQ(tools.cache_key(path.string()).size(), 16u);
}

TEST_F(CacheKeyTest, ToolsLieInTheRuntimeFolderAndCacheIsCreated) {
  EXPECT_EQ(tools.ffmpeg_path(), folder / "runtime" / "ffmpeg" / "ffmpeg");
  EXPECT_EQ(tools.ffprobe_path(), folder / "runtime" / "ffmpeg" / "ffprobe");
  EXPECT_EQ(tools.cache_dir(), folder / "data" / "cache");
  EXPECT_TRUE(fs::is_directory(folder / "data" / "cache"));
}

// Made absolute, a name that looks like a URL, an option or a protocol can only be read as a file.
TEST(MediaArgumentTest, EveryPathBecomesAnAbsoluteLocalPath) {
  const fs::path here = fs::current_path();
  EXPECT_EQ(local_media_argument("/videos/a.mp4"), "/videos/a.mp4");
  EXPECT_EQ(local_media_argument("http://example.com/x.mp4"),
            (here / "http://example.com/x.mp4").string());
  EXPECT_EQ(local_media_argument("-i"), (here / "-i").string());
  EXPECT_EQ(local_media_argument("concat:a|b"), (here / "concat:a|b").string());
}

TEST(CommandLineTest, MediaChildrenStartQuietly) {
  EXPECT_EQ(
      ffmpeg_arguments({"-i", "x"}),
      (std::vector<std::string>{"-nostdin", "-hide_banner", "-loglevel", "error", "-i", "x"}));
  EXPECT_EQ(ffprobe_arguments({"x"}), (std::vector<std::string>{"-v", "error", "x"}));
}

}  // namespace
}  // namespace quenda::media
