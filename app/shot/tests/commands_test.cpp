// delete_capture through the desktop's real trash.

#include <cstdlib>
#include <fstream>

#include "app/shot/tests/shot_fixture.hpp"
#include "platform/trash.hpp"

namespace quenda::shot {
namespace {

namespace fs = std::filesystem;

// Takes delete_capture all the way to the trash on disk, while the other facilities stay the
// fixture's. XDG_DATA_HOME must point at the test's folder before the trash is first used, or the
// file would land elsewhere. A second Shots holding the real trash is then registered, so the
// command reaches it.
class RealTrashTest : public testing::ShotFixture {};

TEST_F(RealTrashTest, DeleteCaptureMovesTheFileToTheUsersTrash) {
  const fs::path data_home = folder / "xdg-data";
  fs::create_directories(data_home);
  // Read by the trash on its first use in this process.
  ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
  Shots real(app, ShotFacilities{screen, monitors, windows, clipboard, platform::real_trash(),
                                 file_manager, launcher, testing::kOwnPid});
  register_shot_commands(app, real);
  const fs::path shots_folder = folder / "Shots";
  fs::create_directories(shots_folder);
  std::ofstream(shots_folder / "Screenshot 1.png") << "png";
  auto reply = call("delete_capture",
                    json::to_compact(json::Object{
                        {"path", json::Value((shots_folder / "Screenshot 1.png").string())}}));
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_FALSE(fs::exists(shots_folder / "Screenshot 1.png"));
  // The desktop trash keeps the file under "files" and a record of the same name plus .trashinfo
  // under "info"; both must exist.
  EXPECT_TRUE(fs::exists(data_home / "Trash" / "files" / "Screenshot 1.png"));
  EXPECT_TRUE(fs::exists(data_home / "Trash" / "info" / "Screenshot 1.png.trashinfo"));
  auto changed = events_named("shots://changed");
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_NE(changed[0].payload_json.find("Screenshot 1.png"), std::string::npos);
}

}  // namespace
}  // namespace quenda::shot
