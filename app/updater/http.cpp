/*
 * Gives the updater's requests a common HTTPS agent, a size-capped read and error texts fit for
 * the user.
 */
#include "app/updater/http.hpp"

#include <algorithm>

#include "app/shell/startup.hpp"

namespace quenda::updater {

Result<std::unique_ptr<platform::HttpsAgent>> update_http_agent(platform::HttpsClient& client,
                                                                const UpdateEndpoint& endpoint) {
  platform::HttpsSettings settings;
  settings.user_agent = std::string(app::kProductName) + "/" + app::kVersion;
  settings.ca_file = endpoint.ca_file;
  return client.make_agent(settings);
}

Result<std::string> http_get_limited(platform::HttpsAgent& agent, const std::string& url,
                                     std::size_t limit) {
  std::string body;
  auto got = agent.get(url, [&body, limit](std::span<const char> bytes) -> Result<bool> {
    // With a limit of 1024 and 1000 bytes held, a piece of 100 adds 24, and the false answer ends
    // the transfer. A body of exactly the limit ends it too.
    std::size_t room = limit - body.size();
    body.append(bytes.data(), std::min(room, bytes.size()));
    return body.size() < limit;
  });
  if (!got.ok()) return got.take_error();
  return body;
}

std::string update_error_text(const Error& error) {
  std::string text = error.text();
  // A match anywhere in the text replaces all of it, so the underlying cause is no longer shown.
  for (const char* hint : {"GET https://", "Dns", "Connection"}) {
    if (text.find(hint) != std::string::npos)
      return "Check your internet connection and try again.";
  }
  return text;
}

}  // namespace quenda::updater
