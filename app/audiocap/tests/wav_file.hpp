#pragma once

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

}  // namespace quenda::audiocap::testing
