#pragma once
// Private to the GTK web-view shell: the app's schemes, served from handlers, and the
// quenda-ipc scheme that carries command calls with raw bytes.
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/webview_link.hpp"
#include "platform/webview.hpp"

namespace quenda::platform::linux_impl {

class SchemeServer {
 public:
  // Registers the quenda-ipc scheme on the context.
  SchemeServer(WebKitWebContext* context, ShellGuard guard);
  SchemeServer(const SchemeServer&) = delete;
  SchemeServer& operator=(const SchemeServer&) = delete;

  void add(const std::string& scheme, SchemeHandler handler);

 private:
  struct Entry {
    SchemeServer* server;
    SchemeHandler handler;
  };
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data);
  static void on_ipc_request(WebKitURISchemeRequest* request, gpointer data);
  std::optional<SchemeRequest> read_request(WebKitURISchemeRequest* request) const;

  WebKitWebContext* context_;
  ShellGuard guard_;
  std::vector<std::unique_ptr<Entry>> entries_;
};

// How large a body may be: the length its sender declared, when it did, and the most taken.
struct BodyLimits {
  std::optional<std::size_t> declared;
  std::size_t most = 0;
};

// Reads the stream to its end off the main thread and hands over the whole of it, or an error
// when any read fails, on the main thread. Room for the declared length (up to the most) is
// taken at once; a body above the most fails with "The command's data is larger than {most}"
// before more of it is held. Takes the stream's reference.
void read_whole_body(GInputStream* stream, BodyLimits limits,
                     std::function<void(Result<std::string>)> done);

// A stream over the file region, read in pieces; null when the file cannot be opened.
GInputStream* open_file_region(const FileRegion& file);

std::map<std::string, std::string> lower_case_headers(SoupMessageHeaders* headers);

// Sends the response to the request; a file region is streamed, never held in memory.
void finish(WebKitURISchemeRequest* request, SchemeResponse out);

}  // namespace quenda::platform::linux_impl
