// Uploads, thumbnails, toasts and the saved files of screenshots.

#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

#include "app/shot/screenshot.hpp"
#include "app/shot/tests/shot_fixture.hpp"

namespace quenda::shot {
namespace {

namespace fs = std::filesystem;
using testing::ShotFixture;

// Covers a screenshot from upload or grab to clipboard, toast and saved file, and the pure helpers
// for thumbnails, texts, stamps and names. An upload has its headers checked, then its body; it
// closes the overlay before replying, while the toast may come later, so those tests wait with
// eventually. Direct calls of finish_screenshot and full_screenshot are done when they return and
// are checked at once. The upload bodies come from this helper as equal opaque red pixels in RGBA
// order.
std::string pixels(std::size_t count) {
  std::string body;
  for (std::size_t i = 0; i < count; ++i)
    body += {'\xff', '\x3b', '\x30', '\xff'};
  return body;
}

class UploadTest : public ShotFixture {};

TEST_F(UploadTest, HeadersAndBodiesAreCheckedInOrder) {
  // In the "missing size" cases one header is absent or unreadable: a unit after the digits,
  // 4294967296, which is one past the 32-bit range, an empty value, and a control character.
  struct Case {
    std::map<std::string, std::string> headers;
    std::size_t bytes;
    const char* reply;
  };
  // The mismatches are chosen at the edges. 8,294,399 is one byte short of 1920 * 1080 * 4. A
  // width of 0 needs 0 bytes and gets them, so a zero side must be refused for itself. 65536 *
  // 16384 * 4 is 2^32, which would wrap to 0 in 32 bits and match the empty body, so the product
  // needs a wider type.
  const Case cases[] = {
      {{{"x-height", "1"}}, 4, R"("missing size")"},
      {{{"x-width", "1"}, {"x-height", "12px"}}, 4, R"("missing size")"},
      {{{"x-width", "4294967296"}, {"x-height", "1"}}, 4, R"("missing size")"},
      {{{"x-width", ""}, {"x-height", "1"}}, 4, R"("missing size")"},
      {{{"x-width", "1\x01"}, {"x-height", "1"}}, 4, R"("missing size")"},
      {{{"x-width", "1"}, {"x-height", "1"}}, 3, R"("image size mismatch")"},
      {{{"x-width", "0"}, {"x-height", "5"}}, 0, R"("image size mismatch")"},
      {{{"x-width", "1920"}, {"x-height", "1080"}}, 8'294'399, R"("image size mismatch")"},
      {{{"x-width", "65536"}, {"x-height", "16384"}}, 0, R"("image size mismatch")"},
  };
  for (const Case& c : cases) {
    auto reply = upload(std::string(c.bytes, '\0'), c.headers);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.json, c.reply) << c.headers.begin()->second;
  }
  // A call with JSON arguments instead of bytes carries no headers; with them it is refused.
  EXPECT_EQ(call("shot_finish", R"({"x-width":"1"})").json, R"("missing size")");
  // Null stands for a call without a byte body. Its headers are good, so it passes the first check
  // and is refused at the second.
  auto json_call = shots->finish_shot_upload(nullptr, {{"x-width", "1"}, {"x-height", "1"}});
  ASSERT_FALSE(json_call);
  EXPECT_EQ(json_call.error().text(), "expected image bytes");
  // No refused upload may show a toast or touch the clipboard.
  EXPECT_TRUE(toasts().empty());
  EXPECT_FALSE(clipboard.image().has_value());
}

TEST_F(UploadTest, AGoodUploadClosesTheOverlayAndFinishesThePicture) {
  shots->open_capture_overlay("shot", false);
  shots->mark_main_hidden();
  auto reply = upload(pixels(1), {{"x-width", "+1"}, {"x-height", "1"}});
  EXPECT_TRUE(reply.ok) << reply.json;
  // Checked without waiting: the overlay must already be closed when the reply arrives.
  EXPECT_EQ(shots->pending_stamp(), 0u);
  EXPECT_TRUE(frozen().empty());
  EXPECT_FALSE(shell.window("shot")->visible);
  ASSERT_TRUE(eventually([&] { return !toasts().empty(); }));
  EXPECT_EQ(toasts(),
            std::vector<std::string>{"shot | Screenshot copied | 1 × 1 · paste it anywhere"});
  EXPECT_TRUE(shell.window("main")->visible);
  auto copied = clipboard.image();
  ASSERT_TRUE(copied.has_value());
  EXPECT_EQ(copied->rgba, (std::vector<uint8_t>{0xff, 0x3b, 0x30, 0xff}));
  EXPECT_FALSE(fs::exists(folder / "Shots"));
  auto toast = json::parse(events_named("hud://toast")[0].payload_json).value();
  // "/9j/" is the base64 form of FF D8 FF, the bytes a JPEG file begins with.
  EXPECT_TRUE(toast.find("image")->as_string().starts_with("data:image/jpeg;base64,/9j/"));
}

TEST_F(UploadTest, XSaveOfOneSavesAndTrueDoesNot) {
  // x-save is read as a number like the sizes: "true" is no number and does not save, while "01"
  // reads as 1 and does.
  EXPECT_TRUE(upload(pixels(4), {{"x-width", "2"}, {"x-height", "2"}, {"x-save", "true"}}).ok);
  ASSERT_TRUE(eventually([&] { return toasts().size() == 1; }));
  EXPECT_FALSE(fs::exists(folder / "Shots"));
  EXPECT_TRUE(upload(pixels(4), {{"x-width", "2"}, {"x-height", "2"}, {"x-save", "01"}}).ok);
  // Waits for the change event rather than the toast, which must be out by then, as the next line
  // reads it.
  ASSERT_TRUE(eventually([&] { return !events_named("shots://changed").empty(); }));
  EXPECT_EQ(toasts()[1], "shot | Screenshot copied | 2 × 2 · on the clipboard and saved");
  const auto changed = json::parse(events_named("shots://changed")[0].payload_json).value();
  const fs::path saved = changed.as_string();
  EXPECT_EQ(saved.parent_path(), folder / "Shots");
  EXPECT_TRUE(saved.filename().string().starts_with("Screenshot "));
  std::ifstream file(saved, std::ios::binary);
  std::string head(8, '\0');
  file.read(head.data(), 8);
  // The eight bytes of the PNG signature.
  EXPECT_EQ(head, "\x89PNG\r\n\x1a\n");
}

TEST_F(UploadTest, AHeldClipboardIsToldAndTheFileStillSaved) {
  edit_settings([](records::Settings& s) { s.shot_save = true; });
  // Six refusals use up all the attempts one screenshot makes. The picture is still saved, and the
  // toast's title drops "copied".
  clipboard.hold(6);
  shots->finish_screenshot(2, 1, platform::SharedPixels(std::vector<uint8_t>(8, 255)), false);
  EXPECT_EQ(clipboard.attempts(), 6);
  EXPECT_EQ(toasts(), std::vector<std::string>{
                          "shot | Screenshot taken | 2 × 1 · saved (the clipboard was busy)"});
  EXPECT_EQ(events_named("shots://changed").size(), 1u);

  edit_settings([](records::Settings& s) { s.shot_save = false; });
  clipboard.hold(5);  // the sixth attempt gets it
  shots->finish_screenshot(2, 1, platform::SharedPixels(std::vector<uint8_t>(8, 255)), false);
  EXPECT_EQ(toasts().back(), "shot | Screenshot copied | 2 × 1 · paste it anywhere");
  clipboard.hold(6);
  shots->finish_screenshot(2, 1, platform::SharedPixels(std::vector<uint8_t>(8, 255)), false);
  EXPECT_EQ(toasts().back(), "shot | Screenshot taken | 2 × 1 · the clipboard was busy, try again");
}

TEST_F(UploadTest, TooFewPixelsAreRefusedBeforeTheClipboardReadsThem) {
  // 4 x 4 pixels need 64 bytes, and this is one short. The refusal comes before the first
  // clipboard attempt and, although saving is asked for, without a toast.
  shots->finish_screenshot(4, 4, platform::SharedPixels(std::vector<uint8_t>(63, 255)), true);
  EXPECT_EQ(clipboard.attempts(), 0);
  EXPECT_TRUE(toasts().empty());
}

TEST_F(UploadTest, AFailedSaveIsToldAndNotAnnounced) {
  fs::create_directories(folder.path());
  // A plain file with the folder's name makes it impossible to create the folder. The clipboard
  // part still succeeds, so its toast comes first and the error second.
  std::ofstream(folder / "Shots") << "a file where the folder should be";
  shots->finish_screenshot(1, 1, platform::SharedPixels(std::vector<uint8_t>(4, 255)), true);
  auto shown = toasts();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_TRUE(shown[1].starts_with("error | Couldn't save the screenshot | ")) << shown[1];
  EXPECT_TRUE(events_named("shots://changed").empty());
}

TEST_F(UploadTest, AFullScreenshotCopiesTheMonitorInRgbOrder) {
  screen.red = 200;
  shots->mark_main_hidden();
  shots->spawn_full_screenshot();
  ASSERT_TRUE(eventually([&] { return !toasts().empty(); }));
  EXPECT_EQ(toasts()[0], "shot | Screenshot copied | 1920 × 1080 · paste it anywhere");
  auto copied = clipboard.image().value();
  EXPECT_EQ(copied.width, 1920u);
  // Pixel (5, 7): blue 5, green 7 in the grab.
  const std::size_t at = (7 * 1920 + 5) * 4;
  // The grab has blue first, so blue and red must be swapped on the way: the pixel comes out as
  // red 200, green 7, blue 5.
  EXPECT_EQ(std::vector<uint8_t>(copied.rgba.begin() + at, copied.rgba.begin() + at + 4),
            (std::vector<uint8_t>{200, 7, 5, 255}));
  EXPECT_TRUE(shell.window("main")->visible);
  EXPECT_TRUE(events_named("shot://open").empty());

  screen.fail = true;
  // Called directly, the screenshot has finished or failed by the time it returns, so its toast
  // can be read without waiting.
  shots->full_screenshot();
  EXPECT_EQ(toasts().back(),
            "error | Screenshot failed | The X server didn't hand over the screen image");
}

TEST(Thumbnails, AreSizedInSinglePrecision) {
  struct Case {
    uint32_t width, height, thumb_width, thumb_height;
  };
  // The smaller of 256 / width, 144 / height and 1 scales both sides, and the results are cut, not
  // rounded: 100 * 0.064 = 6.4 gives 6. A side never falls below 1, as with 3000 x 1. For 282 x
  // 100 the exact width is 256, but in single precision it lands just under and is cut to 255, so
  // double precision would fail here.
  for (const Case& c : {Case{4000, 100, 256, 6}, Case{1920, 1080, 256, 144}, Case{100, 50, 100, 50},
                        Case{3000, 1, 256, 1}, Case{282, 100, 255, 90}}) {
    EXPECT_EQ(thumbnail_size(c.width, c.height), (PictureSize{c.thumb_width, c.thumb_height}))
        << c.width << " x " << c.height;
  }
}

TEST(Thumbnails, AverageTheAreaEachPixelCovers) {
  // 4 x 1: black, white, red, red -> 2 x 1: grey, red; then 3 -> 2 with partial cover.
  const std::vector<uint8_t> rgba = {0,   0, 0, 255, 255, 255, 255, 255,
                                     255, 0, 0, 255, 255, 0,   0,   255};
  // The mean of black and white is 127.5, which rounds up to 128. Input has four bytes per pixel
  // and output three, so alpha is dropped.
  EXPECT_EQ(shrink_by_area(rgba, {4, 1}, {2, 1}), (std::vector<uint8_t>{128, 128, 128, 255, 0, 0}));
  const std::vector<uint8_t> three = {0, 0, 0, 255, 90, 90, 90, 255, 180, 180, 180, 255};
  // Each output pixel covers 1.5 source pixels: (0 + 45) / 1.5 = 30 and (45 + 180) / 1.5 = 150.
  EXPECT_EQ(shrink_by_area(three, {3, 1}, {2, 1}),
            (std::vector<uint8_t>{30, 30, 30, 150, 150, 150}));
}

TEST(ToastTexts, FollowTheTwoOutcomes) {
  // Whether the picture was copied decides the title; the detail depends on both flags, and only
  // when neither worked does it ask for another try.
  EXPECT_EQ(shot_toast(true, false, 3, 4).detail, "3 × 4 · paste it anywhere");
  EXPECT_EQ(shot_toast(true, true, 3, 4).detail, "3 × 4 · on the clipboard and saved");
  EXPECT_EQ(shot_toast(false, false, 3, 4).title, "Screenshot taken");
  EXPECT_EQ(shot_toast(false, false, 3, 4).detail, "3 × 4 · the clipboard was busy, try again");
  EXPECT_EQ(shot_toast(false, true, 3, 4).detail, "3 × 4 · saved (the clipboard was busy)");
}

TEST(CaptureStamp, IsTheLocalTime) {
  ::setenv("TZ", "UTC0", 1);
  const std::string utc = capture_stamp();
  ::setenv("TZ", "XYZ-5", 1);  // five hours east of UTC
  // The stamp must take up the changed TZ on each call, or this reading would repeat the UTC hour.
  const std::string east = capture_stamp();
  ::unsetenv("TZ");
  ASSERT_EQ(utc.size(), 19u);
  EXPECT_EQ(utc[4], '-');
  EXPECT_EQ(utc[10], ' ');
  EXPECT_EQ(utc[13], '-');
  const int utc_hour = std::stoi(utc.substr(11, 2));
  // The hour sits at positions 11 and 12. The remainder below handles midnight: 22 in UTC is 27 %
  // 24 = 3 in the east.
  const int east_hour = std::stoi(east.substr(11, 2));
  // Unless the clock passed an hour between the two readings.
  EXPECT_EQ((utc_hour + 5) % 24, east_hour);
}

class SavedNames : public ShotFixture {};

TEST_F(SavedNames, TakeTheNextNumberAndNeverReplace) {
  const fs::path shots_folder = folder / "Shots";
  fs::create_directories(shots_folder);
  const std::string stem = "Screenshot 2026-03-07 09-05-02";
  // The first file has no number and the count starts at 2, so there is never a "(1)".
  for (const char* expected : {".png", " (2).png", " (3).png"}) {
    auto saved = save_new_png(files, shots_folder, stem, "png");
    ASSERT_TRUE(saved) << saved.error().text();
    EXPECT_EQ(saved->filename().string(), stem + expected);
  }
  // Racing threads each get a name of their own.
  std::vector<std::thread> racing;
  // Sized before the threads start, and each thread writes only its own slot, so the names need no
  // lock. A failed save leaves an empty name, which the checks below would miss among the expected
  // ones.
  std::vector<std::string> names(8);
  for (int i = 0; i < 8; ++i) {
    racing.emplace_back([&, i] {
      auto saved = save_new_png(files, shots_folder, "Race", std::to_string(i));
      if (saved) names[i] = saved->filename().string();
    });
  }
  for (auto& thread : racing)
    thread.join();
  std::set<std::string> distinct(names.begin(), names.end());
  EXPECT_EQ(distinct.size(), 8u);
  EXPECT_TRUE(distinct.contains("Race.png"));
  // Eight distinct names that reach exactly to (8) show that the race skips no number.
  EXPECT_TRUE(distinct.contains("Race (8).png"));
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(shots_folder))
    ++entries;
  // Three files from the loop and eight from the threads.
  EXPECT_EQ(entries, 11u);  // no temporary file left behind
}

TEST_F(SavedNames, AFailedWriteLeavesNothing) {
  const fs::path shots_folder = folder / "Shots";
  fs::create_directories(shots_folder);
  // The write itself fails, after a name could have been taken. The error must come back
  // unchanged, and neither the final name nor a temporary file may stay in the folder.
  files.fail(platform::fake::FileOperation::write, Error("The disk is full"));
  auto saved = save_new_png(files, shots_folder, "Screenshot", "png");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().text(), "The disk is full");
  EXPECT_TRUE(fs::is_empty(shots_folder));
}

}  // namespace
}  // namespace quenda::shot
