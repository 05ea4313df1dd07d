/*
 * Checks which files the asset scope admits and how an admitted file is served, whole or in part.
 * Each test starts from the same temporary tree: one folder allowed with everything below it, one
 * allowed for its direct entries only, and a neighbour folder and a text file that are not
 * allowed. Some tests ask the scope directly; the others send a request and compare the status,
 * the headers and the bytes in the file region that the response names.
 */
#include "app/shell/windows/asset_scope.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/tests/temporary_folder.hpp"

namespace quenda::app {
namespace {

namespace fs = std::filesystem;

class AssetScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(folder / "Quenda" / "Game");
    // Its name begins with "Quenda", so comparing paths as plain text would wrongly take it for a
    // part of the allowed folder.
    fs::create_directories(folder / "QuendaOld");
    fs::create_directories(folder / "Shots" / "inner");
    write(folder / "Quenda" / "clip.mp4", "0123456789");
    write(folder / "Quenda" / "Game" / "deep.mkv", "deep");
    write(folder / "QuendaOld" / "old.mp4", "old");
    write(folder / "outside.txt", "secret");
    write(folder / "Shots" / "a.png", "png");
    write(folder / "Shots" / "inner" / "b.png", "png");
    // The link lies inside the allowed tree but its target does not, which tells a check of the
    // resolved path from a check of the path as written.
    fs::create_symlink(folder / "outside.txt", folder / "Quenda" / "link.mp4");
    scope.allow_tree(folder / "Quenda");
    scope.allow_folder(folder / "Shots");
  }

  static void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

  platform::SchemeResponse get(const fs::path& path, std::string range = "") {
    platform::SchemeRequest request;
    request.method = "GET";
    // An absolute path keeps its own slash, so /a/b is asked for as //a/b.
    request.path = "/" + path.string();  // as the page's percent-encoded whole path arrives
    if (!range.empty()) request.headers["range"] = range;
    return serve_local_file(scope, request);
  }

  // The bytes a response's file region holds.
  static std::string body_of(const platform::SchemeResponse& response) {
    // A response without a file region carries its bytes in memory.
    if (!response.file) return response.body;
    std::ifstream in(response.file->path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(response.file->offset));
    std::string bytes(response.file->length, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
  }

  static std::string header(const platform::SchemeResponse& response, const std::string& name) {
    for (auto& [key, value] : response.headers) {
      if (key == name) return value;
    }
    // An absent header reads as empty text, so a table row can expect "" where no Content-Range is
    // sent.
    return {};
  }

  platform::testing::TemporaryFolder folder;
  AssetScope scope;
};

TEST_F(AssetScopeTest, AdmitsOnlyWhatLiesInsideByWholeComponents) {
  struct Case {
    fs::path path;
    bool admitted;
  };
  for (const Case& c : std::vector<Case>{
           {folder / "Quenda" / "clip.mp4", true},
           {folder / "Quenda" / "Game" / "deep.mkv", true},
           {folder / "Quenda" / ".." / "outside.txt", false},
           {folder / "QuendaOld" / "old.mp4", false},
           {folder / "Quenda" / "link.mp4", false},
           {folder / "Quenda" / "missing.mp4", false},
           {folder / "Quenda", false},
           {folder / "Shots" / "a.png", true},
           {folder / "Shots" / "inner" / "b.png", false},
           {"Quenda/clip.mp4", false},
       }) {
    EXPECT_EQ(scope.admit(c.path).ok(), c.admitted) << c.path;
  }
  // Allowing the target is enough to admit the link, since the decision falls on the file the link
  // leads to.
  scope.allow_file(folder / "outside.txt");
  EXPECT_TRUE(scope.admit(folder / "Quenda" / "link.mp4").ok()) << "its target is now allowed";
}

TEST_F(AssetScopeTest, AFileAllowedAgainAndAgainIsHeldOnce) {
  // SetUp has already made allowances, so the counts are compared with this start and not with
  // zero.
  const std::size_t before = scope.size();
  for (int i = 0; i < 100; ++i)
    scope.allow_file(folder / "outside.txt");
  scope.allow_tree(folder / "Quenda");
  // A hundred repeats add one entry, and repeating the tree allowed in SetUp adds none.
  EXPECT_EQ(scope.size(), before + 1);
  // The same file as a folder's entry is another allowance.
  scope.allow_folder(folder / "outside.txt");
  EXPECT_EQ(scope.size(), before + 2);
  EXPECT_TRUE(scope.admit(folder / "outside.txt").ok());
}

TEST_F(AssetScopeTest, ServesWholeFilesAndRanges) {
  auto whole = get(folder / "Quenda" / "clip.mp4");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.content_type, "video/mp4");
  EXPECT_EQ(header(whole, "Accept-Ranges"), "bytes");
  EXPECT_EQ(body_of(whole), "0123456789");

  struct Case {
    std::string range;
    int status;
    std::string body;
    std::string content_range;
  };
  // The file is ten bytes long, so "-3" starts at 10 - 3 = 7 and an end of 100 is cut to 9. Of
  // several ranges the first alone is answered. A reversed range or another unit is ignored and
  // gives the whole file with 200, while a start at or past the end gives 416.
  for (const Case& c : std::vector<Case>{
           {"bytes=2-5", 206, "2345", "bytes 2-5/10"},
           {"bytes=7-", 206, "789", "bytes 7-9/10"},
           {"bytes=-3", 206, "789", "bytes 7-9/10"},
           {"bytes=8-100", 206, "89", "bytes 8-9/10"},
           {"bytes=0-0, 4-5", 206, "0", "bytes 0-0/10"},
           {"bytes=-20", 206, "0123456789", "bytes 0-9/10"},
           {"bytes=10-", 416, "", "bytes */10"},
           // Numbers too large for 64 bits lie past the end.
           {"bytes=10000000000000000000000000-", 416, "", "bytes */10"},
           {"bytes=2-10000000000000000000000000", 206, "23456789", "bytes 2-9/10"},
           {"bytes=-10000000000000000000000000", 206, "0123456789", "bytes 0-9/10"},
           {"bytes=5-2", 200, "0123456789", ""},
           {"items=1-2", 200, "0123456789", ""},
       }) {
    auto response = get(folder / "Quenda" / "clip.mp4", c.range);
    EXPECT_EQ(response.status, c.status) << c.range;
    EXPECT_EQ(header(response, "Content-Range"), c.content_range) << c.range;
    if (c.status != 416) {
      EXPECT_EQ(body_of(response), c.body) << c.range;
    }
  }
  EXPECT_EQ(get(folder / "outside.txt").status, 403);
  EXPECT_EQ(get(folder / "Quenda" / "link.mp4").status, 403);
}

TEST_F(AssetScopeTest, AFolderAllowedBeforeItExistsIsAdmittedOnceItDoes) {
  // The allowance is made while the folder is missing and must take effect later without being
  // repeated.
  scope.allow_tree(folder / "Later");
  fs::create_directories(folder / "Later");
  write(folder / "Later" / "x.gif", "gif");
  auto response = get(folder / "Later" / "x.gif");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.content_type, "image/gif");
}

}  // namespace
}  // namespace quenda::app
