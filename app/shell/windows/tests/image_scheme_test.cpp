/*
 * Checks the answers of the in-memory picture scheme and the guard that confines paths to the
 * captures folder. The fixture fills the two picture slots with recognisable text and installs
 * settings with a captures folder, so the scheme tests need no real pictures. The guard is tried
 * first on paths given as plain text, then on a real folder with a symbolic link in it.
 */
#include "app/shell/windows/image_scheme.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/shell/tests/fixture.hpp"

namespace quenda::app {
namespace {

namespace fs = std::filesystem;
using Headers = std::vector<std::pair<std::string, std::string>>;

class ImageSchemeTest : public ::testing::Test, public testing::ShellFixture {
 protected:
  ImageSchemeTest() {
    records::Settings settings;
    // The trailing slash is part of the test: the guard must accept files below the folder with it
    // as well.
    settings.shot_dir = "/home/a/Pictures/Quenda/";
    app.install_state(std::make_unique<AppState>(settings, json::Value()));
    app.slots().launcher_frame = "JPEG bytes";
    app.slots().frozen_screen = "BMP bytes";
  }
  platform::SchemeResponse get(const std::string& path, const std::string& query = "") {
    platform::SchemeRequest request;
    request.path = path;
    request.query = query;
    request.uri = "quenda://localhost" + path + (query.empty() ? "" : "?" + query);
    return image_protocol_handler(app, request);
  }
  // Changes the folder under the settings mutex, after which the guard must judge by the new one.
  void set_shot_dir(const fs::path& folder) {
    std::lock_guard lock(app.state().settings_mutex);
    app.state().live_settings.shot_dir = folder.string();
  }
};

TEST_F(ImageSchemeTest, PathsPickThePictureAndTheQueryDoesNotMatter) {
  const Headers headers = {{"Cache-Control", "no-store"}, {"Access-Control-Allow-Origin", "*"}};
  // "/frames" is answered like "/frame" because the start of the path decides; "/fram" further
  // down is too short and gets 404.
  for (auto [path, query] : {std::pair{"/frame", ""}, {"/frame", "t=17"}, {"/frames", ""}}) {
    auto response = get(path, query);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.content_type, "image/jpeg");
    EXPECT_EQ(response.headers, headers);
    EXPECT_EQ(response.body, "JPEG bytes") << path << "?" << query;
  }
  for (const char* path : {"/shot", "/shots", "/shot.bmp"}) {
    auto response = get(path, "t=3");
    EXPECT_EQ(response.content_type, "image/bmp");
    EXPECT_EQ(response.headers, headers);
    EXPECT_EQ(response.body, "BMP bytes") << path;
  }
  for (const char* path : {"/", "/favicon.ico", "/fram"}) {
    auto response = get(path);
    EXPECT_EQ(response.status, 404) << path;
    EXPECT_TRUE(response.body.empty());
    EXPECT_TRUE(response.content_type.empty());
    EXPECT_TRUE(response.headers.empty());
  }
  app.slots().launcher_frame.clear();
  auto empty = get("/frame");
  EXPECT_EQ(empty.status, 200);
  EXPECT_TRUE(empty.body.empty());
}

TEST_F(ImageSchemeTest, TheGuardKeepsPathsInsideTheCapturesFolderByTextCaseAndDisk) {
  const std::string refusal = "That file is outside the captures folder";
  for (const char* path : {"/home/a/Pictures/Quenda/x.png", "/home/a/Pictures/Quenda/sub/y.mp4"})
    EXPECT_TRUE(captures_path_guard(app, path)) << path;
  // In turn: a sibling sharing the name's beginning, a path that climbs out by "..", one differing
  // in case, the folder itself, and a relative path.
  for (const char* path :
       {"/home/a/Pictures/QuendaOld/x.png", "/home/a/Pictures/Quenda/../x.png",
        "/home/a/pictures/quenda/x.png", "/home/a/Pictures/Quenda", "Pictures/Quenda/x.png"}) {
    auto refused = captures_path_guard(app, path);
    ASSERT_FALSE(refused) << path;
    EXPECT_EQ(refused.error().text(), refusal);
  }

  fs::path shots = folder / "Pictures" / "Quenda";
  fs::create_directories(shots / "sub");
  fs::create_directories(folder / "elsewhere");
  fs::create_directory_symlink(folder / "elsewhere", shots / "out");
  set_shot_dir(shots);
  // The file y.png is never created, so the guard must not demand that a path exists.
  EXPECT_TRUE(captures_path_guard(app, (shots / "sub" / "y.png").string()));
  // Here x.png is missing too, but its parent is a link out of the folder, which must be followed
  // before comparing.
  auto refused = captures_path_guard(app, (shots / "out" / "x.png").string());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), refusal);
}

}  // namespace
}  // namespace quenda::app
