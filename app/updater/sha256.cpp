/*
 * Computes SHA-256 digests through OpenSSL, either piece by piece or over a whole file. A sum
 * takes any number of add() calls and then one finish_hex(), after which it can't be used again.
 */
#include "app/updater/sha256.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "app/updater/manifest_checks.hpp"

namespace quenda::updater {
namespace {

constexpr std::size_t kReadBytes = 256 * 1024;

Error file_error(const std::string& what, const std::filesystem::path& path) {
  return Error(what + " " + path.string()).because(std::strerror(errno));
}

}  // namespace

Sha256::Sha256() : context_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
  // Fails only without memory, which every later step then reports by a wrong digest.
  (void)EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr);
}

void Sha256::add(std::span<const char> bytes) {
  (void)EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size());
}

std::string Sha256::finish_hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // A failed finish gives an empty text, which can't equal a digest of 64 digits.
  if (EVP_DigestFinal_ex(context_.get(), digest, &length) != 1) length = 0;
  return encode_hex(std::string_view(reinterpret_cast<const char*>(digest), length));
}

Result<std::string> file_sha256_hex(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return file_error("Couldn't open", path);
  Sha256 sum;
  std::vector<char> buffer(kReadBytes);
  for (;;) {
    ssize_t got = ::read(fd, buffer.data(), buffer.size());
    // A signal can interrupt the read before any data has come, so it is simply repeated.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // The error is built before close(), which could overwrite errno.
      auto error = file_error("Couldn't read", path);
      ::close(fd);
      return error;
    }
    if (got == 0) break;
    sum.add(std::span<const char>(buffer.data(), static_cast<std::size_t>(got)));
  }
  ::close(fd);
  return sum.finish_hex();
}

}  // namespace quenda::updater
