/*
 * Serves the web UI's pages from zlib-compressed data held in the program. A request path becomes
 * a file name, the matching entry is decompressed in full, and the extension picks the media type.
 * Nothing is cached, so each request decompresses its file again.
 */
#include "app/assets/embedded.hpp"

#include <zlib.h>

#include <map>

namespace quenda::app {
namespace {

// Only the text after the last dot counts, and in lower case only: "assets/x.min.js" looks up
// "js", while "X.JS" falls back to the general binary type, as does a name without a dot.
std::string page_media_type(std::string_view path) {
  static const std::map<std::string, std::string, std::less<>> types = {
      {"html", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"}};
  auto dot = path.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  auto it = types.find(path.substr(dot + 1));
  return it == types.end() ? "application/octet-stream" : it->second;
}

}  // namespace

std::optional<std::string> embedded_file(std::span<const EmbeddedFile> files,
                                         std::string_view path) {
  for (const auto& file : files) {
    if (path != file.path) continue;
    std::string bytes(file.size, '\0');
    // Goes in as the room available and comes back as the bytes written, so comparing it with the
    // recorded size also catches data that unpacks to less than expected.
    uLongf size = static_cast<uLongf>(file.size);
    if (uncompress(reinterpret_cast<Bytef*>(bytes.data()), &size, file.data,
                   static_cast<uLong>(file.compressed_size)) != Z_OK ||
        size != file.size) {
      return std::nullopt;
    }
    return bytes;
  }
  return std::nullopt;
}

platform::SchemeResponse serve_embedded(std::span<const EmbeddedFile> files,
                                        const platform::SchemeRequest& request) {
  // Stored names have no leading slash, so the first character is dropped: "/assets/x.js" becomes
  // "assets/x.js".
  std::string path =
      request.path.empty() || request.path == "/" ? "index.html" : request.path.substr(1);
  platform::SchemeResponse response;
  // Damaged data gives nothing, just like an unknown name, so both end as 404.
  auto bytes = embedded_file(files, path);
  if (!bytes) {
    response.status = 404;
    response.content_type = "text/plain; charset=utf-8";
    response.body = "Not found: " + path;
    return response;
  }
  response.content_type = page_media_type(path);
  response.body = std::move(*bytes);
  return response;
}

}  // namespace quenda::app
