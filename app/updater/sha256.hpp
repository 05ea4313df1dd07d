#pragma once

#include <sodium.h>

#include <filesystem>
#include <span>
#include <string>

#include "common/error.hpp"

namespace quenda::updater {

// A running SHA-256.
class Sha256 {
 public:
  Sha256();
  void add(std::span<const char> bytes);
  // The digest as 64 lower-case hexadecimal digits; the sum is used up.
  std::string finish_hex();

 private:
  crypto_hash_sha256_state state_;
};

// Streams the whole file through SHA-256.
Result<std::string> file_sha256_hex(const std::filesystem::path& path);

}  // namespace quenda::updater
