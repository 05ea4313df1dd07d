// The overlay's opening, cancel, reset and watchdog over the fake desktop.

#include <cstring>

#include "app/shell/windows/image_scheme.hpp"
#include "app/shot/tests/shot_fixture.hpp"

namespace quenda::shot {
namespace {

using testing::kOwnPid;
using testing::ShotFixture;

uint32_t read32(const std::string& bytes, std::size_t at) {
  uint32_t value = 0;
  std::memcpy(&value, bytes.data() + at, 4);
  return value;
}

// Takes edges, not a size: right and bottom lie just past the window. The process id must differ
// from kOwnPid, or visible_windows would drop the window as one of its own.
platform::TopWindow window(int32_t left, int32_t top, int32_t right, int32_t bottom,
                           std::string title = "w") {
  platform::TopWindow w;
  w.left = left;
  w.top = top;
  w.right = right;
  w.bottom = bottom;
  w.visible = true;
  w.pid = 77;
  w.title = std::move(title);
  return w;
}

TEST(FrozenImage, IsABmpFileOfTheGrabByteForByte) {
  platform::BgraImage grab{3, 2, {}};
  for (int i = 0; i < 6; ++i)
    grab.pixels.insert(grab.pixels.end(), {uint8_t(i), uint8_t(10 + i), uint8_t(20 + i), 255});
  const std::string bmp = make_bmp(grab);
  // The header for 3 x 2 pixels of 4 bytes: file size 0x4e = 54 + 24, pixels from 0x36 = 54, 32
  // bits per pixel and 0x18 = 24 bytes of pixels. The height is -2, which in BMP means rows from
  // the top down, so the grab is copied without flipping. The explicit length is needed because
  // the text contains NULs.
  const std::string header(
      "BM\x4e\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x03\0\0\0\xfe\xff\xff\xff\x01\0\x20\0\0\0\0\0"
      "\x18\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0",
      54);
  ASSERT_EQ(bmp.size(), 54u + 24u);
  EXPECT_EQ(bmp.substr(0, 54), header);
  EXPECT_EQ(bmp.substr(54), std::string(grab.pixels.begin(), grab.pixels.end()));
}

TEST(VisibleWindows, AreClippedSizedAndFiltered) {
  // A monitor that starts at x 1920, so positions in the list must come out relative to its
  // corner.
  const MonitorRect monitor{1920, 0, 3840, 1080};
  auto minimised = window(2000, 100, 2400, 400);
  minimised.minimised = true;
  auto cloaked = window(2000, 100, 2400, 400);
  cloaked.cloaked = true;
  auto desktop = window(1920, 0, 3840, 1080);
  desktop.desktop = true;
  auto own = window(2000, 100, 2400, 400);
  own.pid = kOwnPid;
  auto hidden = window(2000, 100, 2400, 400);
  hidden.visible = false;
  // Size is judged after clipping, and 48 x 32 is the least that stays. 1920 to 1967 is 47 wide
  // and goes, 1920 to 1968 is 48 and stays, a height of 31 goes. The window from (1900, -20) to
  // (2000, 100) is cut to 80 x 100 at the corner.
  const json::Value listed = visible_windows(
      {window(1920, 0, 1967, 500), window(1920, 0, 1968, 32, "kept"), window(1900, -20, 2000, 100),
       window(1920, 0, 2500, 31), minimised, cloaked, desktop, own, hidden},
      monitor, kOwnPid);
  EXPECT_EQ(json::to_compact(listed), R"([{"h":32,"title":"kept","w":48,"x":0,"y":0},)"
                                      R"({"h":100,"title":"w","w":80,"x":0,"y":0}])");

  // One window more than the limit of 64. The list keeps the given order and drops the tail, so
  // the last title is "63".
  std::vector<platform::TopWindow> many(65, window(1920, 0, 2020, 100));
  for (std::size_t i = 0; i < many.size(); ++i)
    many[i].title = std::to_string(i);
  const json::Value first = visible_windows(many, monitor, kOwnPid);
  ASSERT_EQ(first.as_array().size(), 64u);
  EXPECT_EQ(first.as_array().back().as_object().find("title")->as_string(), "63");
}

class OverlayTest : public ShotFixture {};

TEST_F(OverlayTest, OpeningFreezesTheMonitorAndSendsItsPayload) {
  monitors.displays.push_back({"", "DP-2", "", {1920, 0, 1280, 720}, false});
  // The pointer lies on DP-2, which makes that the monitor to freeze. Relative to its corner the
  // cursor is at (80, 50), and the Editor window, which begins 20 pixels to the left of it, is cut
  // to 580 wide.
  screen.pointer = platform::ScreenPoint{2000, 50};
  windows.set({window(1900, 10, 2500, 500, "Editor")});
  shots->open_capture_overlay("record", true);
  shell.run_posted();

  EXPECT_EQ(screen.grabs, 1);
  const std::string bmp = frozen();
  ASSERT_EQ(bmp.size(), 54u + 1280u * 720 * 4);
  // Bytes 18 to 21 of a BMP file hold the width.
  EXPECT_EQ(read32(bmp, 18), 1280u);
  // The rectangle holds edges, so its right side is 1920 + 1280 = 3200.
  EXPECT_EQ(shots->frozen_monitor_rect(), (MonitorRect{1920, 0, 3200, 720}));
  auto shot = shell.window("shot").value();
  EXPECT_TRUE(shot.visible);
  EXPECT_EQ(shot.x, 1920);
  EXPECT_EQ(shot.width, 1280);
  EXPECT_EQ(shot.height, 720);
  auto opened = events_named("shot://open");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].target, "shot");
  auto payload = json::parse(opened[0].payload_json).value();
  EXPECT_EQ(payload.find("mode")->as_string(), "record");
  EXPECT_TRUE(payload.find("bar")->as_bool());
  EXPECT_EQ(json::to_compact(*payload.find("cursor")), R"({"x":80,"y":50})");
  EXPECT_EQ(json::to_compact(*payload.find("windows")),
            R"([{"h":490,"title":"Editor","w":580,"x":0,"y":10}])");
  EXPECT_EQ(json::to_compact(*payload.find("rec")),
            R"({"countdown":true,"cursor":true,"format":"mp4","fps":60,"mic":false,)"
            R"("online":"","systemAudio":true})");
  EXPECT_EQ(payload.find("hotkeys")->as_object().find("area")->as_string(), "Alt+Shift+4");
  // The page gets the same stamp that is pending, since shot_ready must hand it back to count.
  EXPECT_EQ(shots->pending_stamp(), payload.find("stamp")->as_unsigned());
  // The stamp is in milliseconds; a time in seconds would be about a thousand times too small to
  // pass.
  EXPECT_GT(shots->pending_stamp(), 1'700'000'000'000u);

  // The scheme serves the frozen image.
  platform::SchemeRequest request;
  request.path = "/shot";
  request.query = "t=1";
  auto served = app::image_protocol_handler(app, request);
  EXPECT_EQ(served.content_type, "image/bmp");
  EXPECT_EQ(served.body, bmp);
}

TEST_F(OverlayTest, AVisibleOverlayIsToldToCancelAndNothingIsGrabbed) {
  // Shown through the shell without an opening, so visibility alone must turn the next request
  // into a cancel.
  ASSERT_TRUE(shell.show("shot"));
  shots->open_capture_overlay("shot", false);
  EXPECT_EQ(screen.grabs, 0);
  auto cancels = events_named("shot://cancel");
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0].target, "shot");
  EXPECT_TRUE(events_named("shot://open").empty());
}

TEST_F(OverlayTest, TheRecorderStepCanEndTheOpening) {
  std::vector<bool> asked;
  // The step is asked before the grab with the opening's bar flag. Returning true ends the opening
  // there; false lets it go on.
  shots->set_recorder_step([&](bool bar) {
    asked.push_back(bar);
    return bar;
  });
  shots->open_capture_overlay("record", true);
  EXPECT_EQ(screen.grabs, 0);
  shots->open_capture_overlay("shot", false);
  EXPECT_EQ(screen.grabs, 1);
  EXPECT_EQ(asked, (std::vector<bool>{true, false}));
}

TEST_F(OverlayTest, AZeroSizedMonitorFailsWithAToastAndGivesTheMainWindowBack) {
  monitors.displays = {{"", "DP-1", "", {0, 0, 0, 0}, true}};
  // Records that the capture hid the main window. Without this mark a failure has no reason to
  // show it again.
  shots->mark_main_hidden();
  shots->open_capture_overlay("shot", false);
  EXPECT_EQ(toasts(),
            std::vector<std::string>{
                "error | Screenshot failed | The X server didn't hand over the screen image"});
  EXPECT_TRUE(shell.window("main")->visible);
  EXPECT_FALSE(shell.window("shot")->visible);
  EXPECT_TRUE(events_named("shot://open").empty());
}

TEST_F(OverlayTest, CancelAndResetCloseTheOverlayAndOnlyCancelShowsTheMainWindow) {
  shots->open_capture_overlay("shot", false);
  shots->mark_main_hidden();
  EXPECT_TRUE(call("shot_cancel").ok);
  EXPECT_EQ(shots->pending_stamp(), 0u);
  EXPECT_TRUE(frozen().empty());
  EXPECT_FALSE(shell.window("shot")->visible);
  EXPECT_TRUE(shell.window("main")->visible);

  ASSERT_TRUE(shell.hide("main"));
  shots->open_capture_overlay("record", true);
  shots->mark_main_hidden();
  // The result tells whether the capture had hidden the main window. Asking clears the mark, so
  // the second call returns false, and the reset itself does not show the window.
  EXPECT_TRUE(shots->reset_capture_overlay());
  EXPECT_FALSE(shots->reset_capture_overlay());
  // Posted work runs first, so that a late attempt to show the main window would be seen by the
  // checks.
  shell.run_posted();
  EXPECT_FALSE(shell.window("main")->visible);
  EXPECT_FALSE(shell.window("shot")->visible);
  EXPECT_TRUE(frozen().empty());
}

TEST_F(OverlayTest, ShotTakeHidesAVisibleMainWindowAndOpensByKind) {
  ASSERT_TRUE(shell.show("main"));
  // The kind "capture" leaves the mode to the settings, so "record" here must come out in the
  // payload together with the bar.
  edit_settings([](records::Settings& s) { s.capture_mode = "record"; });
  EXPECT_TRUE(call("shot_take", R"({"kind":"capture"})").ok);
  shell.run_posted();
  EXPECT_FALSE(shell.window("main")->visible);
  auto opened = events_named("shot://open");
  ASSERT_EQ(opened.size(), 1u);
  auto payload = json::parse(opened[0].payload_json).value();
  EXPECT_EQ(payload.find("mode")->as_string(), "record");
  EXPECT_TRUE(payload.find("bar")->as_bool());
  // The capture hid it, so the recorder's reset reports it and leaves it hidden.
  EXPECT_TRUE(shots->reset_capture_overlay());
  shell.run_posted();
  EXPECT_FALSE(shell.window("main")->visible);
}

TEST_F(OverlayTest, WithoutAcknowledgementTheWatchdogResetsTheOverlay) {
  shots->mark_main_hidden();
  shots->open_capture_overlay("shot", false);
  const uint64_t stamp = shots->pending_stamp();
  // An old stamp is no acknowledgement.
  EXPECT_TRUE(call("shot_ready", R"({"stamp":)" + std::to_string(stamp - 1) + "}").ok);
  // The command answers ok either way; what matters is that the stamp is still pending, so a late
  // reply to an earlier opening cannot stop the watchdog.
  EXPECT_EQ(shots->pending_stamp(), stamp);
  ASSERT_TRUE(eventually([&] { return !toasts().empty(); }));
  EXPECT_EQ(toasts(),
            std::vector<std::string>{"warning | Capture didn't respond | Quenda reset the "
                                     "capture overlay. Try again."});
  auto shot = shell.window("shot").value();
  EXPECT_FALSE(shot.visible);
  // The page did not answer, so it is reloaded as well as hidden.
  EXPECT_EQ(shot.reloads, 1);
  EXPECT_TRUE(frozen().empty());
  EXPECT_TRUE(shell.window("main")->visible);
  EXPECT_EQ(shots->pending_stamp(), 0u);
}

TEST_F(OverlayTest, AnAcknowledgementPreventsTheReset) {
  shots->open_capture_overlay("shot", false);
  const uint64_t stamp = shots->pending_stamp();
  EXPECT_TRUE(call("shot_ready", R"({"stamp":)" + std::to_string(stamp) + "}").ok);
  EXPECT_EQ(shots->pending_stamp(), 0u);
  // This wait has to be longer than the watchdog's delay, or the missing toast would prove
  // nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(4000));
  shell.run_posted();
  EXPECT_TRUE(toasts().empty());
  EXPECT_TRUE(shell.window("shot")->visible);
  EXPECT_EQ(shell.window("shot")->reloads, 0);
}

}  // namespace
}  // namespace quenda::shot
