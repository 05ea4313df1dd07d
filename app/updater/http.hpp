#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "app/updater/endpoint.hpp"
#include "common/error.hpp"
#include "platform/https.hpp"

namespace quenda::updater {

inline constexpr std::size_t kManifestLimit = 8 * 1024 * 1024;
inline constexpr std::size_t kSignatureLimit = 1024;

// The agent of every updater request: "Quenda/{version}", 15 s to connect, 60 s without data,
// five redirects, TLS 1.2 or later.
Result<std::unique_ptr<platform::HttpsAgent>> update_http_agent(platform::HttpsClient& client,
                                                                const UpdateEndpoint& endpoint);

// One GET; the body up to `limit` bytes (the rest is not read).
Result<std::string> http_get_limited(platform::HttpsAgent& agent, const std::string& url,
                                     std::size_t limit);

// The error's whole chain joined by ": ", or the connection hint for a failed request.
std::string update_error_text(const Error& error);

}  // namespace quenda::updater
