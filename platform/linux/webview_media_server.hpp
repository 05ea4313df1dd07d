#pragma once
// Private to the GTK web-view shell. WebKitGTK's media player reads only web and blob sources,
// not the app's own schemes, so the files of a media scheme are also served over HTTP on the
// loopback address, under a secret path prefix; pages learn the address from a script the shell
// puts in every window and map the scheme's URLs to it.
#include <libsoup/soup.h>

#include <string>

#include "common/error.hpp"
#include "platform/webview.hpp"

namespace quenda::platform::linux_impl {

class MediaServer {
 public:
  // Listens on 127.0.0.1 at a free port; serves nothing until a scheme is set.
  static Result<std::unique_ptr<MediaServer>> start();
  ~MediaServer();
  MediaServer(const MediaServer&) = delete;
  MediaServer& operator=(const MediaServer&) = delete;

  // The scheme whose files are served, through the same handler as the scheme's own requests.
  void serve(const std::string& scheme, SchemeHandler handler);

  // "http://127.0.0.1:<port>/<secret>/"
  const std::string& base() const { return base_; }
  // The content-filter rule that lets pages load from base() despite the rules before it.
  std::string filter_exception() const;
  // Sets window.__quendaMedia to {"<scheme>://localhost/": base()}; empty before serve().
  std::string page_script() const;

 private:
  MediaServer(SoupServer* server, std::string secret, std::string base);
  static void on_request(SoupServer*, SoupServerMessage* message, const char*, GHashTable*,
                         gpointer data);
  void answer(SoupServerMessage* message);

  SoupServer* server_;
  std::string secret_;
  std::string base_;
  std::string host_;  // what the Host header of a request must say
  std::string scheme_;
  SchemeHandler handler_;
};

}  // namespace quenda::platform::linux_impl
