#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/webview.hpp"

namespace quenda::app {

// A file of the built web UI, stored zlib-compressed in the program.
struct EmbeddedFile {
  const char* path;  // relative to the UI's root, "/"-separated: "index.html", "assets/x.js"
  const unsigned char* data;
  std::size_t compressed_size;
  std::size_t size;
};

// The web UI compiled into this program (generated at build time from the UI's build).
std::span<const EmbeddedFile> embedded_ui_files();

// The file's bytes, decompressed; nothing when the program has no such file.
std::optional<std::string> embedded_file(std::span<const EmbeddedFile> files,
                                         std::string_view path);

// Answers the app's page scheme from the files: "/" is "index.html"; unknown paths are 404.
platform::SchemeResponse serve_embedded(std::span<const EmbeddedFile> files,
                                        const platform::SchemeRequest& request);

}  // namespace quenda::app
