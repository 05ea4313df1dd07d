/*
 * Serves one app scheme's files over plain HTTP on the loopback address. start() draws a random
 * path prefix, listens on a free port and routes requests to answer(), which checks the Host
 * header, the method and the prefix before it rebuilds the scheme's own URI and calls the handler
 * given to serve(). A body held in memory is appended whole, while a file goes to a Transfer,
 * which alternates between reading a chunk and waiting for libsoup to write it. The filter rule
 * and the page script are built from the same port and secret, so they match what answer()
 * accepts.
 */
#include "platform/linux/webview_media_server.hpp"

#include <sys/random.h>

#include <array>

#include "platform/linux/webview_link.hpp"
#include "platform/linux/webview_scheme_server.hpp"

namespace quenda::platform::linux_impl {
namespace {

// The most one read asks for; a 1 MiB file takes at least four reads and one more that finds the
// end.
constexpr gsize kChunk = 256 * 1024;

// 16 random bytes become 32 hex digits (0xA7 gives "a7"), so the secret needs no escaping in a URL
// or in the filter's regular expression.
Result<std::string> random_secret() {
  std::array<unsigned char, 16> bytes{};
  // A short count is refused like an error, since the bytes not filled would stay zero.
  if (getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
    return Error("No random bytes for the media address");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string secret;
  for (unsigned char b : bytes) {
    secret += kHex[b >> 4];
    secret += kHex[b & 15];
  }
  return secret;
}

// Compares in a time that does not depend on where the texts first differ.
bool same_secret(std::string_view given, std::string_view secret) {
  // The loop below indexes both texts by the secret's size, so the sizes must match first.
  if (given.size() != secret.size()) return false;
  unsigned char differ = 0;
  for (std::size_t i = 0; i < secret.size(); ++i)
    differ |= static_cast<unsigned char>(given[i] ^ secret[i]);
  return differ == 0;
}

// One file region sent a chunk at a time: the message waits while a chunk is read off the main
// thread, and the transfer ends with the message, also when the page drops it halfway.
struct Transfer {
  // Both references belong to the transfer and are dropped by its destructor.
  SoupServerMessage* message;
  GInputStream* stream;
  GCancellable* cancellable = g_cancellable_new();
  // A read is under way and on_chunk will still be called with this pointer, so the transfer must
  // not be deleted yet.
  bool reading = false;
  // Keeps on_wrote_chunk from starting another read after the last one.
  bool read_all = false;
  bool finished = false;

  ~Transfer() {
    // The handlers hold a raw pointer to this transfer and the message may live on, so they go
    // first.
    g_signal_handlers_disconnect_by_data(message, this);
    g_object_unref(cancellable);
    g_object_unref(stream);
    g_object_unref(message);
  }
};

void read_next(Transfer* transfer);

void on_chunk(GObject*, GAsyncResult* result, gpointer data) {
  auto* transfer = static_cast<Transfer*>(data);
  transfer->reading = false;
  GBytes* bytes = g_input_stream_read_bytes_finish(transfer->stream, result, nullptr);
  // The message ended during the read, and on_finished left the deletion to this call.
  if (transfer->finished) {
    if (bytes) g_bytes_unref(bytes);
    delete transfer;
    return;
  }
  SoupMessageBody* body = soup_server_message_get_response_body(transfer->message);
  if (bytes && g_bytes_get_size(bytes) > 0) {
    soup_message_body_append_bytes(body, bytes);
  } else {
    // The end, or a read that failed: the page sees a body shorter than announced.
    transfer->read_all = true;
    soup_message_body_complete(body);
  }
  // The body keeps its own reference to an appended chunk.
  if (bytes) g_bytes_unref(bytes);
  // libsoup now writes the chunk, and its "wrote-chunk" signal starts the next read.
  soup_server_message_unpause(transfer->message);
}

void read_next(Transfer* transfer) {
  // Keeps libsoup from going on with a body whose next chunk is not there yet.
  soup_server_message_pause(transfer->message);
  transfer->reading = true;
  g_input_stream_read_bytes_async(transfer->stream, kChunk, G_PRIORITY_DEFAULT,
                                  transfer->cancellable, on_chunk, transfer);
}

void on_wrote_chunk(SoupServerMessage*, gpointer data) {
  auto* transfer = static_cast<Transfer*>(data);
  // A stream allows one pending operation at a time, so no second read may start beside a running
  // one.
  if (!transfer->read_all && !transfer->reading) read_next(transfer);
}

void on_finished(SoupServerMessage*, gpointer data) {
  auto* transfer = static_cast<Transfer*>(data);
  transfer->finished = true;
  if (!transfer->reading) {
    delete transfer;
    return;
  }
  // Makes the pending read return early; on_chunk then sees the finished flag and deletes the
  // transfer.
  g_cancellable_cancel(transfer->cancellable);
}

// Takes over the caller's reference to the stream. The transfer deletes itself once the message
// has finished and no read is pending.
void send_file(SoupServerMessage* message, GInputStream* stream) {
  auto* transfer = new Transfer{static_cast<SoupServerMessage*>(g_object_ref(message)), stream};
  g_signal_connect(message, "wrote-chunk", G_CALLBACK(on_wrote_chunk), transfer);
  g_signal_connect(message, "finished", G_CALLBACK(on_finished), transfer);
  read_next(transfer);
}

void send_text(SoupServerMessage* message, int status, const std::string& text) {
  soup_server_message_set_status(message, static_cast<guint>(status), nullptr);
  // Copied, because the text is often a temporary that is gone before libsoup writes it.
  soup_server_message_set_response(message, "text/plain", SOUP_MEMORY_COPY, text.data(),
                                   text.size());
}

}  // namespace

Result<std::unique_ptr<MediaServer>> MediaServer::start() {
  auto secret = random_secret();
  if (!secret.ok()) return secret.error();
  SoupServer* server = soup_server_new(nullptr, nullptr);
  GError* error = nullptr;
  // Port 0 lets the system choose a free port, which is read back from the server's URIs below.
  if (!soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
    std::string reason = error ? error->message : "no reason given";
    if (error) g_error_free(error);
    g_object_unref(server);
    return Error("Clips cannot be previewed").because("no loopback port to serve them: " + reason);
  }
  GSList* uris = soup_server_get_uris(server);
  const int port = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : -1;
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  std::string base = "http://127.0.0.1:" + std::to_string(port) + "/" + *secret + "/";
  auto media = std::unique_ptr<MediaServer>(new MediaServer(server, *secret, base));
  // The raw pointer stays valid when the unique_ptr is moved, as the object itself stays in place.
  // A null path makes this the handler for all paths.
  soup_server_add_handler(server, nullptr, on_request, media.get(), nullptr);
  return media;
}

MediaServer::MediaServer(SoupServer* server, std::string secret, std::string base)
    : server_(server), secret_(std::move(secret)), base_(std::move(base)) {
  host_ = base_.substr(7, base_.find('/', 7) - 7);
}

MediaServer::~MediaServer() {
  // Stops the server before the fields that answer() reads are destroyed.
  soup_server_disconnect(server_);
  g_object_unref(server_);
}

void MediaServer::serve(const std::string& scheme, SchemeHandler handler) {
  // Replaces any scheme set before; until a handler is set, answer() replies 404.
  scheme_ = scheme;
  handler_ = std::move(handler);
}

std::string MediaServer::filter_exception() const {
  // Four backslashes here are two in the JSON text and one in the regular expression, so each dot
  // matches only a dot.
  std::string pattern =
      "^http://127\\\\.0\\\\.0\\\\.1:" + host_.substr(host_.find(':') + 1) + "/" + secret_ + "/";
  return R"({"trigger":{"url-filter":")" + pattern +
         R"("},"action":{"type":"ignore-previous-rules"}})";
}

std::string MediaServer::page_script() const {
  if (scheme_.empty()) return {};
  return "window.__quendaMedia = Object.freeze({" + quote_for_script(scheme_ + "://localhost/") +
         ": " + quote_for_script(base_) + "});";
}

void MediaServer::on_request(SoupServer*, SoupServerMessage* message, const char*, GHashTable*,
                             gpointer data) {
  static_cast<MediaServer*>(data)->answer(message);
}

void MediaServer::answer(SoupServerMessage* message) {
  SoupMessageHeaders* request_headers = soup_server_message_get_request_headers(message);
  const std::string method = soup_server_message_get_method(message);
  const char* host = soup_message_headers_get_one(request_headers, "Host");
  // Another name for the loopback address is a page of some web site trying its luck.
  if (!host || host != host_) return send_text(message, 403, "Forbidden");
  if (method != "GET" && method != "HEAD") return send_text(message, 405, "Not allowed");

  GUri* uri = soup_server_message_get_uri(message);
  std::string_view raw = g_uri_get_path(uri);
  // The index of the slash that closes the prefix: 33 for a 32-digit secret, so an accepted path
  // has at least 34 characters.
  const std::size_t secret_end = 1 + secret_.size();
  // The size test comes first because the later tests index into the path.
  if (!handler_ || raw.size() <= secret_end || raw[0] != '/' ||
      !same_secret(raw.substr(1, secret_.size()), secret_) || raw[secret_end] != '/')
    return send_text(message, 404, "Not found");
  char* path = g_uri_unescape_string(std::string(raw.substr(secret_end)).c_str(), nullptr);
  if (!path) return send_text(message, 400, "Bad request");  // an escaped NUL or a bad escape

  SchemeRequest request;
  // The URI keeps the escapes while the path loses them: after the prefix, "/a%20b.mp4" stays so
  // in the URI and becomes "/a b.mp4" in the path.
  request.uri = scheme_ + "://localhost" + std::string(raw.substr(secret_end));
  request.path = path;
  g_free(path);
  if (const char* query = g_uri_get_query(uri)) request.query = query;
  request.method = method;
  request.headers = lower_case_headers(request_headers);
  SchemeResponse out = handler_(request);
  // libsoup cuts a whole 200 to the request's Range on its own, and answers a Range it cannot
  // read with a bogus 206: the handler has already said what to send.
  if (out.status != 206) soup_message_headers_remove(request_headers, "Range");

  // Opened before any status or header is set, so a file that cannot be opened gives a plain 404.
  GInputStream* file = out.file ? open_file_region(*out.file) : nullptr;
  if (out.file && !file) return send_text(message, 404, "Not found");
  soup_server_message_set_status(message, static_cast<guint>(out.status), nullptr);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
  for (auto& [name, value] : out.headers)
    soup_message_headers_replace(headers, name.c_str(), value.c_str());
  if (!out.content_type.empty())
    soup_message_headers_set_content_type(headers, out.content_type.c_str(), nullptr);
  if (!file || method == "HEAD") {
    if (file) {
      // HEAD announces the length the file would have, without sending it.
      soup_message_headers_set_content_length(headers, static_cast<goffset>(out.file->length));
      g_object_unref(file);
    } else {
      soup_message_body_append(soup_server_message_get_response_body(message), SOUP_MEMORY_COPY,
                               out.body.data(), out.body.size());
    }
    soup_message_body_complete(soup_server_message_get_response_body(message));
    return;
  }
  // Set before the transfer starts, because the body arrives in chunks and its size cannot be
  // taken from what is there when the headers go out.
  soup_message_headers_set_content_length(headers, static_cast<goffset>(out.file->length));
  send_file(message, file);
}

}  // namespace quenda::platform::linux_impl
