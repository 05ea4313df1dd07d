// The captures list, copies to the clipboard and the captures-folder commands.

#include <cstdlib>
#include <fstream>

#include "app/shot/captures.hpp"
#include "app/shot/tests/shot_fixture.hpp"
#include "platform/trash.hpp"

namespace quenda::shot {
namespace {

namespace fs = std::filesystem;
using testing::ShotFixture;

// Runs the captures listing, the clipboard copy and the folder-bound commands on real files under
// the fixture's folder. Files come from make with a chosen modification time, because the listing
// is ordered by it. Commands go through call with JSON arguments, and their effects are then read
// from the fixture's trash, file manager, launcher, settings and recorded events. The refusal
// tests look at both sides: the reply text and the absence of any effect.
class CapturesTest : public ShotFixture {
 protected:
  fs::path shots_folder() { return folder / "Shots"; }
  // Writes the file and then sets its modification time with the touch program. The time can be
  // whatever touch -d reads, sums such as "2026-01-01 00:00:00 UTC + 29 minutes" included. Both
  // the time and the path stand between single quotes in a shell command, so neither may contain
  // one.
  fs::path make(const std::string& name, const std::string& when, const std::string& bytes = "x") {
    fs::create_directories(shots_folder());
    // The unnamed stream closes at the end of this statement. It has to be flushed before touch
    // runs, or the late write would set the time back to now.
    std::ofstream(shots_folder() / name, std::ios::binary) << bytes;
    const std::string touch = "touch -d '" + when + "' '" + (shots_folder() / name).string() + "'";
    EXPECT_EQ(std::system(touch.c_str()), 0);
    return shots_folder() / name;
  }
  // Reduces the entries to bare file names in listed order, so order can be compared without the
  // folder's path. Each entry must have a "path", as the lookup is dereferenced unchecked.
  std::vector<std::string> names(const json::Array& listed) {
    std::vector<std::string> found;
    for (const auto& entry : listed)
      found.push_back(fs::path(entry.as_object().find("path")->as_string()).filename().string());
    return found;
  }
};

TEST_F(CapturesTest, ListsTheNewestPicturesAndRecordings) {
  // Thirty files one minute apart against a limit of 24: shot29 down to shot6 stay, and the six
  // oldest, shot5 to shot0, drop off.
  for (int i = 0; i < 30; ++i)
    make("shot" + std::to_string(i) + ".png",
         "2026-01-01 00:00:00 UTC + " + std::to_string(i) + " minutes");
  auto listed = list_captures(shots_folder(), 24);
  ASSERT_EQ(listed.size(), 24u);
  EXPECT_EQ(names(listed).front(), "shot29.png");
  EXPECT_EQ(names(listed).back(), "shot6.png");
  // 1767225600 is 2026-01-01 00:00:00 UTC in Unix seconds, and shot29 is 29 * 60 = 1740 seconds
  // later, so "modified" counts whole seconds rather than milliseconds.
  EXPECT_EQ(listed[0].as_object().find("modified")->as_unsigned(), 1767225600u + 29 * 60);
  EXPECT_EQ(listed[0].as_object().find("size")->as_unsigned(), 1u);
}

TEST_F(CapturesTest, KindsComeFromTheExtensionAndTiesKeepListingOrder) {
  // One shared time for every file, so only the tie rule can order them. Case in the extension
  // does not matter, .jpeg and .webm are not listed, and ".png" is a name without an extension to
  // std::filesystem.
  for (const char* name :
       {"Shot.PNG", "clip.MP4", "a.gif", "b.jpg", "notes.txt", ".png", "x.jpeg", "x.webm", "noext"})
    make(name, "2026-02-02 10:00:00 UTC");
  // A folder and a symbolic link with fitting extensions are left out too, even though the link
  // leads to a listed picture.
  fs::create_directories(shots_folder() / "sub.png");
  fs::create_symlink(shots_folder() / "a.gif", shots_folder() / "link.gif");
  auto listed = list_captures(shots_folder(), 24);
  std::map<std::string, std::string> kinds;
  for (const auto& entry : listed) {
    kinds[fs::path(entry.as_object().find("path")->as_string()).filename().string()] =
        entry.as_object().find("kind")->as_string();
  }
  EXPECT_EQ(
      kinds,
      (std::map<std::string, std::string>{
          {"Shot.PNG", "image"}, {"a.gif", "gif"}, {"b.jpg", "image"}, {"clip.MP4", "video"}}));
  // The expected order is read from the folder itself, since directory order is unspecified and
  // cannot be written down here. Equal times must leave the entries in that order, as a stable
  // sort does.
  std::vector<std::string> listing_order;
  for (const auto& entry : fs::directory_iterator(shots_folder())) {
    const std::string name = entry.path().filename().string();
    if (kinds.contains(name)) listing_order.push_back(name);
  }
  EXPECT_EQ(names(listed), listing_order);
  EXPECT_TRUE(list_captures(folder / "missing", 24).empty());
}

TEST_F(CapturesTest, CopiesPicturesAsImagesAndOtherFilesAsFiles) {
  // PNG is lossless, so the clipboard must hold exactly these two RGBA pixels after the file is
  // decoded.
  const std::string png =
      platform::encode_png(2, 1, std::vector<uint8_t>{1, 2, 3, 255, 4, 5, 6, 255}).value();
  auto picture = make("a.png", "2026-01-01", png);
  EXPECT_TRUE(copy_capture_to_clipboard(clipboard, picture));
  EXPECT_EQ(clipboard.image()->rgba, (std::vector<uint8_t>{1, 2, 3, 255, 4, 5, 6, 255}));

  auto broken = copy_capture_to_clipboard(clipboard, make("b.jpg", "2026-01-01", "not a jpeg"));
  ASSERT_FALSE(broken);
  // 0x6e and 0x6f are the letters "no" that begin "not a jpeg"; the decoder's own message reaches
  // the caller.
  EXPECT_EQ(broken.error().text(), "Not a JPEG file: starts with 0x6e 0x6f");

  auto video = make("c.mp4", "2026-01-01");
  // The next ten attempts are refused. The first copy gives up within them and the second gets
  // through with no further change, so a repeated command is enough once the clipboard is free.
  clipboard.hold(10);
  auto busy = copy_capture_to_clipboard(clipboard, video);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().text(), "The clipboard is busy, try again");
  EXPECT_TRUE(copy_capture_to_clipboard(clipboard, video));
  EXPECT_EQ(clipboard.files(), std::vector<fs::path>{video});

  // Six refusals exhaust a picture copy. Its error is the clipboard layer's sentence, unlike the
  // short one given for files above.
  clipboard.hold(6);
  auto held = copy_capture_to_clipboard(clipboard, picture);
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().text(),
            "The native clipboard is not accessible due to being held by another party.");
}

TEST(ClipboardTexts, AreTheClipboardLayersSentences) {
  using platform::ClipboardFailure;
  EXPECT_EQ(platform::clipboard_failure_text(ClipboardFailure::conversion),
            "The image or the text that was about the be transferred to/from the clipboard could "
            "not be converted to the appropriate format.");
  EXPECT_EQ(platform::clipboard_failure_text(ClipboardFailure::other, "boom"),
            "Unknown error while interacting with the clipboard: boom");
}

TEST_F(CapturesTest, CommandsKeepToTheCapturesFolder) {
  // The stored folder ends in a slash on purpose: files inside it must still count as inside, as
  // the deletion at the end shows.
  edit_settings([&](records::Settings& s) { s.shot_dir = shots_folder().string() + "/"; });
  auto inside = make("x.png", "2026-01-01");
  fs::create_directories(shots_folder() / "sub");
  fs::create_directories(folder / "ShotsOld");
  fs::create_directories(folder / "elsewhere");
  // A link inside the folder that leads out of it, so z.png has an inside path but an outside
  // location.
  fs::create_directory_symlink(folder / "elsewhere", shots_folder() / "out");
  std::ofstream(shots_folder() / "sub" / "y.png") << "y";
  std::ofstream(folder / "elsewhere" / "z.png") << "z";
  const std::string refused = R"("That file is outside the captures folder")";
  // Each path defeats a simpler check: a sibling that shares the prefix "Shots", a ".." that
  // climbs out, the link, and a folder that differs only in case. Comparing path text alone would
  // let some of them through.
  for (const fs::path& path : {folder / "ShotsOld" / "x.png", shots_folder() / ".." / "x.png",
                               shots_folder() / "out" / "z.png", folder / "shots" / "x.png"}) {
    auto reply = call("delete_capture",
                      json::to_compact(json::Object{{"path", json::Value(path.string())}}));
    EXPECT_EQ(reply.json, refused) << path;
    EXPECT_EQ(
        call("copy_capture", json::to_compact(json::Object{{"path", json::Value(path.string())}}))
            .json,
        refused);
    // The same refusal with "screenshot folder" in place of "captures folder". Reveal is on, so a
    // path wrongly let through would turn up in shown_items below.
    EXPECT_EQ(call("open_shot", json::to_compact(json::Object{{"path", json::Value(path.string())},
                                                              {"reveal", json::Value(true)}}))
                  .json,
              R"("That file is outside the screenshot folder")");
  }
  EXPECT_TRUE(file_manager.shown_items().empty());
  // A file in a subfolder is accepted, so the rule covers the whole tree and not just direct
  // children.
  EXPECT_TRUE(
      call("open_shot", json::to_compact(json::Object{
                            {"path", json::Value((shots_folder() / "sub" / "y.png").string())},
                            {"reveal", json::Value(true)}}))
          .ok);
  EXPECT_EQ(file_manager.shown_items(), std::vector<fs::path>{shots_folder() / "sub" / "y.png"});
  auto deleted = call("delete_capture",
                      json::to_compact(json::Object{{"path", json::Value(inside.string())}}));
  EXPECT_TRUE(deleted.ok) << deleted.json;
  EXPECT_EQ(trash.trashed(), std::vector<fs::path>{inside});
  auto changed = events_named("shots://changed");
  // One event in all: the refused deletions above must not have announced a change.
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].payload_json, json::to_compact(json::Value(inside.string())));
}

TEST_F(CapturesTest, OpenShotStartsOnlyPicturesAndRecordings) {
  auto picture = make("a.png", "2026-01-01");
  auto script = make("run.desktop", "2026-01-01");
  auto open = [&](const fs::path& path) {
    return call("open_shot", json::to_compact(json::Object{{"path", json::Value(path.string())},
                                                           {"reveal", json::Value(false)}}));
  };
  // Anything but a picture or recording is answered with ok and not started, so the reply alone
  // does not tell the caller that the file was opened.
  EXPECT_TRUE(open(script).ok);
  EXPECT_TRUE(launcher.starts().empty());
  EXPECT_TRUE(open(picture).ok);
  auto started = launcher.starts();
  ASSERT_EQ(started.size(), 1u);
  // Only the file name is compared, so the test does not depend on where xdg-open is installed.
  EXPECT_EQ(started[0].program.filename(), "xdg-open");
  EXPECT_EQ(started[0].arguments, std::vector<std::string>{picture.string()});
}

TEST_F(CapturesTest, ListShotsAndPrefs) {
  make("a.png", "2026-01-01");
  // No folder has been chosen yet, so this lists the fixture's starting folder, which must be the
  // one make writes to.
  auto listed = call("list_shots");
  ASSERT_TRUE(listed.ok);
  EXPECT_NE(listed.json.find("a.png"), std::string::npos);
  const fs::path other = folder / "Other";
  auto reply =
      call("set_shot_prefs", json::to_compact(json::Object{{"save", json::Value(true)},
                                                           {"dir", json::Value(other.string())}}));
  ASSERT_TRUE(reply.ok) << reply.json;
  auto settings = json::parse(reply.json).value();
  EXPECT_TRUE(settings.find("shotSave")->as_bool());
  EXPECT_EQ(settings.find("shotDir")->as_string(), other.string());
  // The test never creates this folder; the command has to.
  EXPECT_TRUE(fs::is_directory(other));
  std::ofstream(other / "seen.png") << "x";
  // The new folder is admitted to the asset scope at once, but only for its direct children: the
  // file in "deeper" is refused although it exists.
  EXPECT_TRUE(app.asset_scope().admit(other / "seen.png"));
  fs::create_directories(other / "deeper");
  std::ofstream(other / "deeper" / "no.png") << "x";
  EXPECT_FALSE(app.asset_scope().admit(other / "deeper" / "no.png"));
  EXPECT_EQ(events_named("app://settings").size(), 1u);
}

TEST_F(CapturesTest, AFolderWithANulOrRelativeIsNeitherStoredNorTrustedByDeletions) {
  edit_settings([&](records::Settings& s) { s.shot_dir = shots_folder().string(); });
  fs::create_directories(folder / "elsewhere");
  const fs::path outside = folder / "elsewhere" / "kept.png";
  std::ofstream(outside) << "not a capture";
  // The length 7 keeps the leading NUL, which would otherwise end the string at once. Code that
  // cut the path at the NUL would be left with the fixture's folder, and kept.png lies inside
  // that, so such a cut would make the deletion below succeed.
  const std::string with_nul = folder.path().string() + std::string("\0/Shots", 7);
  for (const std::string& dir : {with_nul, std::string("relative/Shots")}) {
    auto reply = call("set_shot_prefs", json::to_compact(json::Object{{"save", json::Value(true)},
                                                                      {"dir", json::Value(dir)}}));
    EXPECT_FALSE(reply.ok) << reply.json;
    EXPECT_EQ(app.state().settings().shot_dir, shots_folder().string());
    // A relative folder, if created, would appear under the process's working directory.
    EXPECT_FALSE(fs::exists(fs::current_path() / "relative"));
    auto deleted = call("delete_capture",
                        json::to_compact(json::Object{{"path", json::Value(outside.string())}}));
    EXPECT_EQ(deleted.json, R"("That file is outside the captures folder")");
  }
  EXPECT_TRUE(events_named("app://settings").empty());
  // Even a folder stored with a NUL by hand admits nothing.
  edit_settings([&](records::Settings& s) { s.shot_dir = with_nul; });
  auto deleted = call("delete_capture",
                      json::to_compact(json::Object{{"path", json::Value(outside.string())}}));
  EXPECT_EQ(deleted.json, R"("That file is outside the captures folder")");
  EXPECT_TRUE(trash.trashed().empty());
  EXPECT_TRUE(fs::exists(outside));
}

}  // namespace
}  // namespace quenda::shot
