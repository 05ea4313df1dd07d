#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "common/error.hpp"

namespace quenda::platform {

// How an HTTPS agent talks to servers. Only https addresses are fetched, redirects included;
// proxies named by the environment are ignored.
struct HttpsSettings {
  std::string user_agent;
  std::chrono::seconds connect_timeout{15};
  // The longest time without a byte arriving; there is no limit on the whole transfer.
  std::chrono::seconds read_timeout{60};
  int max_redirects = 5;
  // Empty: the system's certificate store.
  std::filesystem::path ca_file;
};

// Takes the body as it arrives, in pieces of at most 32 KiB. It returns false to stop reading
// (not an error) or an error that ends the request and is returned unchanged.
using BodySink = std::function<Result<bool>(std::span<const char> bytes)>;

// Sends GET requests with fixed settings (TLS 1.2 or later).
class HttpsAgent {
 public:
  virtual ~HttpsAgent() = default;
  // A failure before the body (transport, time-out, status 400 and above) reads "GET {url}"
  // followed by the kind of failure; a transport failure while the body arrives carries no
  // context. Kinds: "Dns" for names that do not resolve, "Connection" for connects, resets and
  // failed or cut receives.
  virtual Result<void> get(const std::string& url, const BodySink& sink) = 0;
};

// Makes agents.
class HttpsClient {
 public:
  virtual ~HttpsClient() = default;
  virtual Result<std::unique_ptr<HttpsAgent>> make_agent(const HttpsSettings& settings) = 0;
};

// The client over the system's TLS (libcurl).
HttpsClient& real_https_client();

}  // namespace quenda::platform
