#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace quenda::updater {

// Where updates come from: "{base_url}/latest.json", its signature and "objects/{sha256}.gz".
struct UpdateEndpoint {
  // Empty: this build has no update address.
  std::string base_url;
  // The signer's Ed25519 public key, 64 hexadecimal digits.
  std::string public_key_hex;
  // Empty: the system's certificate store.
  std::filesystem::path ca_file;
};

// Time as the updater sees it, so that tests can run its waits instantly.
class UpdaterClock {
 public:
  virtual ~UpdaterClock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual void sleep_for(std::chrono::steady_clock::duration span) = 0;
};

UpdaterClock& real_updater_clock();

}  // namespace quenda::updater
