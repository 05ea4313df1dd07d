/*
 * Answers WebKit's requests for the app's own schemes and for the IPC scheme that carries raw
 * command data. A scheme added with add() has its handler called at once and the response sent by
 * finish(). An IPC request has its body read asynchronously first, then goes to the shell's invoke
 * handler and is finished when the responder answers. read_request() decodes the request for both
 * paths. File bodies are streamed through RegionStream, which open_file_region() creates. The
 * shell is reached through the guard, and looked up again after the body is read, because it may
 * be gone by then.
 */
#include "platform/linux/webview_scheme_server.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <utility>

namespace quenda::platform::linux_impl {
namespace {

// A read-only stream over one region of a file, so a large clip is never held in memory.
struct RegionStream {
  // Must stay the first member: GObject treats a pointer to the instance as a pointer to its
  // parent.
  GInputStream parent;
  // Owned by the stream; -1 when nothing is open.
  int fd;
  // Where the next read starts, counted from the beginning of the file.
  guint64 offset;
  guint64 remaining;
};
struct RegionStreamClass {
  GInputStreamClass parent_class;
};

// Generates region_stream_get_type() and region_stream_parent_class, and expects the init and
// class_init functions below under exactly these names.
G_DEFINE_TYPE(RegionStream, region_stream, G_TYPE_INPUT_STREAM)

gssize region_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable*,
                          GError** error) {
  auto* self = reinterpret_cast<RegionStream*>(stream);
  if (self->remaining == 0) return 0;
  // Keeps the read inside the region: with 1000 bytes left and room for 4096, it asks for 1000.
  gsize wanted = count < self->remaining ? count : static_cast<gsize>(self->remaining);
  ssize_t got;
  do {
    // Reads at an explicit offset, and starts again when a signal interrupts it.
    got = pread(self->fd, buffer, wanted, static_cast<off_t>(self->offset));
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    // Saved at once, since later calls may change errno.
    int code = errno;
    g_set_error(error, G_IO_ERROR, g_io_error_from_errno(code), "%s", g_strerror(code));
    return -1;
  }
  self->offset += static_cast<guint64>(got);
  // A file that ends before its region ends the stream: if 500 bytes were asked for and the file
  // gives 300, the next read returns 0 and clears the rest.
  self->remaining = got == 0 ? 0 : self->remaining - static_cast<guint64>(got);
  return got;
}

// Can run twice, on an explicit close and again on finalizing; the -1 keeps the second run from
// closing a descriptor number that may be in use again.
gboolean region_stream_close(GInputStream* stream, GCancellable*, GError**) {
  auto* self = reinterpret_cast<RegionStream*>(stream);
  if (self->fd >= 0) ::close(self->fd);
  self->fd = -1;
  return TRUE;
}

void region_stream_finalize(GObject* object) {
  region_stream_close(G_INPUT_STREAM(object), nullptr, nullptr);
  // Comes last, because the parent's finalize ends the instance's life.
  G_OBJECT_CLASS(region_stream_parent_class)->finalize(object);
}

void region_stream_class_init(RegionStreamClass* klass) {
  // Only the blocking read is supplied, so GIO runs it on a worker thread for asynchronous reads;
  // it must not touch state of the main thread.
  G_INPUT_STREAM_CLASS(klass)->read_fn = region_stream_read;
  G_INPUT_STREAM_CLASS(klass)->close_fn = region_stream_close;
  G_OBJECT_CLASS(klass)->finalize = region_stream_finalize;
}

void region_stream_init(RegionStream* self) {
  // Zero is a valid descriptor, so a stream that was never opened would otherwise close standard
  // input.
  self->fd = -1;
  self->offset = 0;
  self->remaining = 0;
}

}  // namespace

// Names differing only in case share one key, and of repeated headers the last value stays.
// Callers look names up in lower case, such as "content-length".
std::map<std::string, std::string> lower_case_headers(SoupMessageHeaders* headers) {
  std::map<std::string, std::string> out;
  if (!headers) return out;
  soup_message_headers_foreach(
      headers,
      [](const char* name, const char* value, gpointer data) {
        std::string key = name;
        for (auto& c : key)
          c = static_cast<char>(g_ascii_tolower(c));
        (*static_cast<std::map<std::string, std::string>*>(data))[key] = value;
      },
      &out);
  return out;
}

namespace {

// One body being read, a chunk at a time; streams without reads of their own that do not block
// are read on GIO's worker threads.
struct BodyRead {
  // Holds a reference that on_body_chunk releases before it calls done.
  GInputStream* stream;
  std::size_t most;
  std::string body;
  // Called once, with the whole body or an error.
  std::function<void(Result<std::string>)> done;
};

constexpr gsize kBodyChunk = 256 * 1024;
// The largest body a call may carry (a 16384 x 16384 picture); a larger one is refused before
// it is held in memory.
constexpr std::size_t kMostBodyBytes = std::size_t{1} << 30;

// "1 GiB", "64 KiB", "1000 bytes".
std::string size_words(std::size_t bytes) {
  // Ordered from the largest unit, so 2^30 reads "1 GiB" and not "1024 MiB"; 1536 is no whole
  // multiple of any unit and reads "1536 bytes".
  static constexpr std::pair<std::size_t, const char*> kUnits[] = {{std::size_t{1} << 30, " GiB"},
                                                                   {std::size_t{1} << 20, " MiB"},
                                                                   {std::size_t{1} << 10, " KiB"}};
  for (const auto& [unit, name] : kUnits)
    if (bytes >= unit && bytes % unit == 0) return std::to_string(bytes / unit) + name;
  return std::to_string(bytes) + " bytes";
}

std::string too_large(std::size_t most) {
  return "The command's data is larger than " + size_words(most);
}

void read_next_chunk(BodyRead* read);

void on_body_chunk(GObject*, GAsyncResult* result, gpointer data) {
  // Takes ownership back from the callback's pointer, so the paths that do not read on free the
  // state when they return.
  std::unique_ptr<BodyRead> read(static_cast<BodyRead*>(data));
  GError* error = nullptr;
  GBytes* bytes = g_input_stream_read_bytes_finish(read->stream, result, &error);
  gsize size = 0;
  const void* chunk = bytes ? g_bytes_get_data(bytes, &size) : nullptr;
  // Checked before appending, so the body never grows past the limit; a body of exactly the limit
  // is accepted.
  if (bytes && size > 0 && read->body.size() + size > read->most) {
    g_bytes_unref(bytes);
    g_object_unref(read->stream);
    read->done(Error(too_large(read->most)));
    return;
  }
  if (bytes && size > 0) {
    read->body.append(static_cast<const char*>(chunk), size);
    g_bytes_unref(bytes);
    // Ownership passes on to the next read's callback.
    read_next_chunk(read.release());
    return;
  }
  g_object_unref(read->stream);
  // An empty chunk marks the end of the stream, while a null one means that the read failed.
  if (bytes) {
    g_bytes_unref(bytes);
    read->done(std::move(read->body));
    return;
  }
  std::string reason = error ? error->message : "the read failed";
  if (error) g_error_free(error);
  read->done(Error("The command's data could not be read whole").because(reason));
}

void read_next_chunk(BodyRead* read) {
  g_input_stream_read_bytes_async(read->stream, kBodyChunk, G_PRIORITY_DEFAULT, nullptr,
                                  on_body_chunk, read);
}

// The value is inserted as it stands and must be JSON already: true and "5" give
// {"ok":true,"value":5}.
std::string ipc_reply(bool ok, const std::string& json) {
  return std::string("{\"ok\":") + (ok ? "true" : "false") + ",\"value\":" + json + "}";
}

}  // namespace

SchemeServer::SchemeServer(WebKitWebContext* context, ShellGuard guard)
    : context_(context), guard_(std::move(guard)) {
  // WebKit keeps a raw pointer to this server for its callback, so the server must live as long as
  // requests can arrive.
  webkit_web_context_register_uri_scheme(context_, kIpcScheme, on_ipc_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  // Secure, so that pages of a secure origin may load from it without being blocked as mixed
  // content; CORS-enabled, so that they may fetch from it across origins.
  webkit_security_manager_register_uri_scheme_as_secure(security, kIpcScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kIpcScheme);
}

void SchemeServer::add(const std::string& scheme, SchemeHandler handler) {
  // Each entry has its own allocation because WebKit keeps its address: adding further schemes
  // moves the pointers, not the entries.
  auto& entry = entries_.emplace_back(std::make_unique<Entry>(Entry{this, std::move(handler)}));
  webkit_web_context_register_uri_scheme(context_, scheme.c_str(), on_scheme_request, entry.get(),
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

// Gives nothing when the URI cannot be parsed or its path cannot be unescaped. The label stays
// empty when the shell is gone.
std::optional<SchemeRequest> SchemeServer::read_request(WebKitURISchemeRequest* request) const {
  SchemeRequest in;
  in.uri = webkit_uri_scheme_request_get_uri(request);
  in.method = webkit_uri_scheme_request_get_http_method(request);
  in.headers = lower_case_headers(webkit_uri_scheme_request_get_http_headers(request));
  if (ShellLink* shell = *guard_) {
    in.label = shell->label_of(webkit_uri_scheme_request_get_web_view(request));
  }
  // Parsing keeps the escapes, so the path is unescaped just once below: "a%2520b" becomes "a%20b"
  // and not "a b". The query stays escaped.
  GUri* parsed = g_uri_parse(in.uri.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!parsed) return std::nullopt;
  char* path = g_uri_unescape_string(g_uri_get_path(parsed), nullptr);
  if (const char* query = g_uri_get_query(parsed)) in.query = query;
  g_uri_unref(parsed);
  if (!path) return std::nullopt;  // an escaped NUL or an invalid escape
  // The path gets a leading slash if it lacks one; on_ipc_request relies on this when it cuts the
  // first character off.
  in.path = *path == '/' ? path : std::string("/") + path;
  g_free(path);
  return in;
}

void SchemeServer::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& entry = *static_cast<Entry*>(data);
  auto in = entry.server->read_request(request);
  if (!in) {
    finish(request, SchemeResponse{400, "text/plain", {}, "Bad request", std::nullopt});
    return;
  }
  finish(request, entry.handler(*in));
}

// Calls that carry raw bytes come as a POST to quenda-ipc://localhost/<command>, with their
// headers; the reply is the response, {"ok": bool, "value": ...}.
void SchemeServer::on_ipc_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* server = static_cast<SchemeServer*>(data);
  // Sent with refusals as well, so the page can read their status across origins.
  std::vector<std::pair<std::string, std::string>> cors = {
      {"Access-Control-Allow-Origin", "*"},
      {"Access-Control-Allow-Headers", "*"},
      {"Access-Control-Allow-Methods", "POST"}};
  auto in = server->read_request(request);
  // A preflight request carries no command, so it is answered before the checks that a call must
  // pass.
  if (in && in->method == "OPTIONS") {
    finish(request, SchemeResponse{204, "text/plain", cors, "", std::nullopt});
    return;
  }
  ShellLink* shell = *server->guard_;
  if (!in || !shell || !shell->shows_app_page(in->label) || in->method != "POST" ||
      !shell->invoke_handler()) {
    finish(request, SchemeResponse{403, "text/plain", cors, "Forbidden", std::nullopt});
    return;
  }
  // The answer comes after this function returns, so the request needs a reference until it is
  // finished.
  g_object_ref(request);
  // A failed command also gets status 200 and is told apart by "ok". Posting finishes the request
  // on the main thread, whichever thread answers.
  auto answer = [guard = server->guard_, request, cors](bool ok, std::string json) {
    post_while_alive(guard, [request, cors, reply = ipc_reply(ok, json)] {
      finish(request, SchemeResponse{200, "application/json", cors, reply, std::nullopt});
      g_object_unref(request);
    });
  };
  BodyLimits limits{std::nullopt, kMostBodyBytes};
  // The declared length serves only to refuse early and to reserve memory; the limit is enforced
  // again on the bytes read. A value such as "12a" is ignored.
  if (auto length = in->headers.find("content-length"); length != in->headers.end()) {
    char* end = nullptr;
    // Overflow is reported through errno, which strtoull does not clear on success.
    errno = 0;
    const unsigned long long declared = std::strtoull(length->second.c_str(), &end, 10);
    if (errno == 0 && end != length->second.c_str() && *end == '\0') {
      if (declared > kMostBodyBytes) {
        answer(false, quote_for_script(too_large(kMostBodyBytes)));
        return;
      }
      limits.declared = static_cast<std::size_t>(declared);
    }
  }
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  // A request without a body takes the same path with an empty stream.
  if (!body) body = g_memory_input_stream_new();
  read_whole_body(body, limits,
                  [guard = server->guard_, call = *in, answer](Result<std::string> read) {
                    // Looked up again, since the shell may have been destroyed during the read.
                    ShellLink* shell = *guard;
                    if (!read.ok()) {
                      answer(false, quote_for_script(read.error().text()));
                      return;
                    }
                    Invocation invocation;
                    invocation.label = call.label;
                    // Drops the leading slash: "/save" calls the command "save".
                    invocation.name = call.path.substr(1);
                    invocation.raw_body = std::move(read).value();
                    invocation.headers = call.headers;
                    invocation.responder = std::make_shared<Responder>(answer);
                    // The window may have gone while the body was read; the responder then answers.
                    if (shell && shell->shows_app_page(call.label) && shell->invoke_handler()) {
                      shell->invoke_handler()(std::move(invocation));
                    }
                  });
}

// Takes over the caller's reference to the stream. done runs later from the main loop, not before
// this function returns.
void read_whole_body(GInputStream* stream, BodyLimits limits,
                     std::function<void(Result<std::string>)> done) {
  auto read = std::make_unique<BodyRead>(BodyRead{stream, limits.most, {}, std::move(done)});
  // Growing chunk by chunk would copy a large body several times over.
  if (limits.declared) read->body.reserve(std::min(*limits.declared, limits.most));
  read_next_chunk(read.release());
}

GInputStream* open_file_region(const FileRegion& file) {
  // Close-on-exec keeps the descriptor out of child processes.
  int fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  auto* region = static_cast<RegionStream*>(g_object_new(region_stream_get_type(), nullptr));
  // From here on the stream owns the descriptor and closes it.
  region->fd = fd;
  region->offset = file.offset;
  region->remaining = file.length;
  return G_INPUT_STREAM(region);
}

// Sends the response but leaves the caller's own reference to the request alone.
void finish(WebKitURISchemeRequest* request, SchemeResponse out) {
  GInputStream* stream = out.file ? open_file_region(*out.file) : nullptr;
  gint64 length = stream ? static_cast<gint64>(out.file->length) : 0;
  // Replaces the whole response, the handler's headers included, and leaves it without a file, so
  // the branch below builds its body from the text.
  if (out.file && !stream) out = SchemeResponse{404, "text/plain", {}, "Not found", std::nullopt};
  if (!stream) {
    // Copies the body, because WebKit reads the stream after this function has returned and its
    // argument is gone.
    GBytes* bytes = g_bytes_new(out.body.data(), out.body.size());
    stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    length = static_cast<gint64>(out.body.size());
  }
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(out.status), nullptr);
  // A response without a type (a 404 of the image scheme) carries no headers at all.
  if (!out.content_type.empty())
    webkit_uri_scheme_response_set_content_type(response, out.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (auto& [name, value] : out.headers) {
    // Appending keeps repeated names as separate headers.
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  // The response takes ownership of the headers, so they are not released here.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace quenda::platform::linux_impl
