#pragma once

#include <string_view>

#include "common/error.hpp"

namespace quenda::updater {

// Checks the detached Ed25519 signature (hexadecimal text, white space around it allowed) of the
// manifest's exact bytes with the public key (64 hexadecimal digits). Every refusal reads "The
// update didn't pass its signature check" and the reason.
Result<void> verify_manifest_signature(std::string_view manifest, std::string_view signature_body,
                                       std::string_view public_key_hex);

}  // namespace quenda::updater
