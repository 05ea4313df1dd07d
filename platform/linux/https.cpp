/*
 * Fetches URLs over HTTPS with libcurl and streams the body to a sink. make_agent sets a handle up
 * once; get reuses it and sets only what belongs to one call, so libcurl can keep connections open
 * in between. take_body runs inside curl_easy_perform and leaves its outcome in a Transfer on
 * get's stack. A curl handle serves one thread at a time, so an agent's calls must not overlap.
 */
#include "platform/https.hpp"

#include <curl/curl.h>

#include <mutex>
#include <optional>

namespace quenda::platform {
namespace {

constexpr long kBufferBytes = 32 * 1024;

// What kind of failure a transfer had, as the first word of its description.
std::string failure_kind(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "Dns error";
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
      return "Connection error";
    case CURLE_TOO_MANY_REDIRECTS:
      return "Too many redirects";
    case CURLE_HTTP_RETURNED_ERROR:
      return "Status error";
    case CURLE_PEER_FAILED_VERIFICATION:
      return "Certificate error";
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "Protocol error";
    default:
      return "Request error";
  }
}

std::string describe(CURLcode code, const char* detail) {
  std::string text = failure_kind(code) + ": ";
  // libcurl may leave the buffer empty; its general text for the code then stands in.
  text += detail[0] != '\0' ? detail : curl_easy_strerror(code);
  return text;
}

// libcurl reports a sink's error and a wanted stop alike, as CURLE_WRITE_ERROR, so these fields
// tell them apart.
struct Transfer {
  const BodySink* sink = nullptr;
  bool body_started = false;
  bool stopped = false;
  std::optional<Error> sink_error;
};

// Returning anything but the full length makes libcurl end the transfer, so 0 stops it for both
// reasons.
size_t take_body(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  size_t length = size * count;
  transfer.body_started = true;
  auto keep_going = (*transfer.sink)(std::span<const char>(data, length));
  if (!keep_going.ok()) {
    transfer.sink_error = keep_going.take_error();
    return 0;
  }
  if (!*keep_going) {
    transfer.stopped = true;
    return 0;
  }
  return length;
}

class CurlAgent final : public HttpsAgent {
 public:
  explicit CurlAgent(CURL* handle) : handle_(handle) {}
  ~CurlAgent() override { curl_easy_cleanup(handle_); }

  Result<void> get(const std::string& url, const BodySink& sink) override {
    Transfer transfer;
    transfer.sink = &sink;
    char detail[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, take_body);
    curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &transfer);
    CURLcode code = curl_easy_perform(handle_);
    // `detail` dies with this call while the handle lives on, so the pointer must not stay behind.
    curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, nullptr);
    // Comes first, because the sink's own error says more than the write error it caused.
    if (transfer.sink_error) return std::move(*transfer.sink_error);
    // A stop asked for by the sink counts as success, though the body is incomplete.
    if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && transfer.stopped)) return {};
    // Once body data has come, the error stands alone; before that, it names the URL.
    if (transfer.body_started) return Error(describe(code, detail));
    return Error("GET " + url).because(describe(code, detail));
  }

 private:
  CURL* handle_;
};

class CurlClient final : public HttpsClient {
 public:
  Result<std::unique_ptr<HttpsAgent>> make_agent(const HttpsSettings& settings) override {
    // libcurl's global setup has to be done before the first handle, and once is enough for all
    // agents.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CURL* handle = curl_easy_init();
    if (handle == nullptr) return Error("Could not make an HTTPS agent");
    // Owns the handle from here on, so the error return below frees it too.
    auto agent = std::make_unique<CurlAgent>(handle);
    bool set = true;
    // One refused option keeps `set` false, whatever the later ones return.
    auto option = [&set](CURLcode code) { set = set && code == CURLE_OK; };
    option(curl_easy_setopt(handle, CURLOPT_USERAGENT, settings.user_agent.c_str()));
    option(curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https"));
    // Redirects have a protocol list of their own; this keeps them from leading to plain HTTP.
    option(curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
    option(curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L));
    option(curl_easy_setopt(handle, CURLOPT_MAXREDIRS, static_cast<long>(settings.max_redirects)));
    option(curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT,
                            static_cast<long>(settings.connect_timeout.count())));
    // Gives up when less than one byte per second arrives for the whole read timeout. A slow
    // download that keeps moving has no overall limit.
    option(curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L));
    option(curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME,
                            static_cast<long>(settings.read_timeout.count())));
    option(curl_easy_setopt(handle, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2));
    option(curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L));
    // 2 demands that the certificate match the host name, which the chain check alone does not.
    option(curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L));
    // An empty proxy and "*" for no-proxy keep the environment's proxies out.
    option(curl_easy_setopt(handle, CURLOPT_PROXY, ""));
    option(curl_easy_setopt(handle, CURLOPT_NOPROXY, "*"));
    // Turns a status of 400 or above into an error, so that the sink is not fed an error page as
    // if it were the content.
    option(curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L));
    // Keeps libcurl from using signals for timeouts, which would affect the whole process and its
    // other threads.
    option(curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L));
    option(curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kBufferBytes));
    if (!settings.ca_file.empty())
      option(curl_easy_setopt(handle, CURLOPT_CAINFO, settings.ca_file.c_str()));
    if (!set) return Error("Could not make an HTTPS agent").because("the TLS setup was refused");
    return std::unique_ptr<HttpsAgent>(std::move(agent));
  }
};

}  // namespace

HttpsClient& real_https_client() {
  static CurlClient client;
  return client;
}

}  // namespace quenda::platform
