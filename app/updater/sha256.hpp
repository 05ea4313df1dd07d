#pragma once

#include <openssl/types.h>

#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "common/error.hpp"

namespace quenda::updater {

// A running SHA-256, OpenSSL's: it uses the processor's SHA instructions where there are some.
class Sha256 {
 public:
  Sha256();
  void add(std::span<const char> bytes);
  // The digest as 64 lower-case hexadecimal digits; the sum is used up.
  std::string finish_hex();

 private:
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context_;
};

// Streams the whole file through SHA-256.
Result<std::string> file_sha256_hex(const std::filesystem::path& path);

}  // namespace quenda::updater
