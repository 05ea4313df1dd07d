/*
 * Checks the page server twice: against the UI really built into the program, and against a small
 * file compressed on the spot so that its bytes can be damaged.
 */
#include "app/assets/embedded.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <vector>

namespace quenda::app {
namespace {

platform::SchemeRequest request_for(std::string path) {
  platform::SchemeRequest request;
  request.path = std::move(path);
  request.method = "GET";
  return request;
}

TEST(EmbeddedUi, TheProgramCarriesTheBuiltPage) {
  auto index = serve_embedded(embedded_ui_files(), request_for("/"));
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(index.content_type, "text/html; charset=utf-8");
  EXPECT_NE(index.body.find("<title>Quenda</title>"), std::string::npos);
  EXPECT_NE(index.body.find("id=\"app\""), std::string::npos);
  bool has_script = false;
  // Requests every script by its stored name and compares the body's length with the recorded
  // size. has_script guards the loop: without it, a UI holding no scripts would pass unchecked.
  for (const auto& file : embedded_ui_files()) {
    std::string path = file.path;
    if (path.size() > 3 && path.substr(path.size() - 3) == ".js") {
      auto script = serve_embedded(embedded_ui_files(), request_for("/" + path));
      EXPECT_EQ(script.content_type, "text/javascript; charset=utf-8");
      EXPECT_EQ(script.body.size(), file.size);
      has_script = true;
    }
  }
  EXPECT_TRUE(has_script);
  EXPECT_EQ(serve_embedded(embedded_ui_files(), request_for("/missing.js")).status, 404);
}

TEST(EmbeddedUi, DamagedDataIsNotServed) {
  std::string text = "body { color: red }";
  // Starts as the worst-case length for the buffer; compress2 then overwrites it with the real
  // one, which the file entry below records.
  uLongf size = compressBound(static_cast<uLong>(text.size()));
  std::vector<Bytef> packed(size);
  ASSERT_EQ(compress2(packed.data(), &size, reinterpret_cast<const Bytef*>(text.data()),
                      static_cast<uLong>(text.size()), 9),
            Z_OK);
  std::vector<EmbeddedFile> files = {{"a.css", packed.data(), size, text.size()}};
  EXPECT_EQ(serve_embedded(files, request_for("/a.css")).body, text);
  // The entry points into this buffer, so the flipped byte reaches it without rebuilding the list.
  // The middle lies past zlib's two-byte header and before its four-byte checksum, in the
  // compressed data itself.
  packed[size / 2] ^= 0xff;
  EXPECT_FALSE(embedded_file(files, "a.css").has_value());
}

}  // namespace
}  // namespace quenda::app
