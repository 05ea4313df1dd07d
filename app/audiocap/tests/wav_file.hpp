#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace quenda::audiocap::testing {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::uint32_t u32_at(const std::string& bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (int at = 3; at >= 0; --at)
    value = (value << 8) | static_cast<unsigned char>(bytes[offset + static_cast<std::size_t>(at)]);
  return value;
}

// A test with a .wav path of its own in the temporary folder, removed when the test ends.
class WavFileTest : public ::testing::Test {
 protected:
  std::filesystem::path file =
      std::filesystem::temp_directory_path() /
      ("quenda-wav-" + std::to_string(::getpid()) + "-" +
       ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".wav");
  void TearDown() override { std::filesystem::remove(file); }
};

}  // namespace quenda::audiocap::testing
