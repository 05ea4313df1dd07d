/*
 * Checks a manifest against its detached Ed25519 signature with libsodium and refuses it unless
 * every step passes. The inner function decodes the key and signature, checks them and returns the
 * exact reason; the outer one puts that reason behind one sentence meant for the user. Only the
 * signature text is cleaned and trimmed: the manifest goes in byte for byte.
 */
#include "app/updater/signature.hpp"

#include <sodium.h>

#include "app/settings/text.hpp"
#include "app/updater/manifest_checks.hpp"
#include "common/json/utf8.hpp"

namespace quenda::updater {
namespace {

Result<void> verify(std::string_view manifest, std::string_view signature_body,
                    std::string_view public_key_hex) {
  if (sodium_init() < 0) return Error("the signature library did not start");
  // The trimmed view points into this string, which must therefore outlive the decoding below.
  std::string text = json::sanitize_utf8(signature_body);
  std::string_view trimmed = records::trim_unicode_space(text);
  auto key = decode_hex(public_key_hex);
  if (!key.ok()) return key.take_error();
  // libsodium gets bare pointers without lengths, so a short key or signature would be read past
  // its end: 64 digits must give 32 bytes here, and 128 must give 64 below.
  if (key->size() != crypto_sign_PUBLICKEYBYTES) return Error("bad public key");
  auto signature = decode_hex(trimmed);
  if (!signature.ok()) return signature.take_error();
  if (signature->size() != crypto_sign_BYTES) return Error("bad signature");
  const auto* key_bytes = reinterpret_cast<const unsigned char*>(key->data());
  if (crypto_core_ed25519_is_valid_point(key_bytes) != 1)
    return Error("the public key is not a valid curve point");
  // libsodium refuses a signature whose scalar is not below the group order.
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature->data()),
                                  reinterpret_cast<const unsigned char*>(manifest.data()),
                                  manifest.size(), key_bytes) != 0)
    return Error("signature does not match");
  return {};
}

}  // namespace

Result<void> verify_manifest_signature(std::string_view manifest, std::string_view signature_body,
                                       std::string_view public_key_hex) {
  auto verified = verify(manifest, signature_body, public_key_hex);
  if (!verified.ok())
    return Error("The update didn't pass its signature check").because(verified.error());
  return {};
}

}  // namespace quenda::updater
