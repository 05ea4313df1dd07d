/*
 * Checks where the toast, the indicators and the record bar land, when they show and what they
 * emit, with a fake shell in place of real windows. Each fixture test calls prepare() before it
 * touches an overlay. A toast only queues its work, so shell.run_posted() has to run before its
 * window or event is read; the update_ and show_ functions act at once. The geometry tests call
 * plain functions and need no fixture.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/shell/overlays/overlays.hpp"
#include "app/shell/tests/desktop_fixture.hpp"

namespace quenda::app {
namespace {

class OverlaysTest : public ::testing::Test, public testing::DesktopFixture {
 protected:
  // Returns a copy, so a window kept in a local does not follow later moves; ask again after each
  // step. The window must already exist, as the result is dereferenced unchecked.
  platform::fake::FakeWindow window(const std::string& label) { return *shell.window(label); }
};

TEST(OverlayGeometry, LengthsAreScaledTruncatedAndHeldTo32Bits) {
  EXPECT_EQ(scaled(408, 1.5), 612);
  EXPECT_EQ(scaled(8, 1.25), 10);
  EXPECT_EQ(scaled(44, 1.3), 57);  // 57.2
  // Converting not-a-number or an out-of-range double to an integer is undefined in C++, so these
  // three inputs need their fixed answers before any cast.
  EXPECT_EQ(scaled(10, std::nan("")), 0);
  EXPECT_EQ(scaled(1e12, 1.0), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(scaled(-1e12, 1.0), std::numeric_limits<std::int32_t>::min());
}

TEST_F(OverlaysTest, ToastsSitAtTheTopRightOfTheWorkAreaAtTheWindowsScale) {
  prepare();
  struct Case {
    double scale;
    int width, height, margin;
  };
  // At 1.5 the logical 408 x 120 with margin 8 becomes 612 x 180 with margin 12, so the left edge
  // is 1920 - 612 - 12 = 1296. The margin scales with the window.
  for (Case c : {Case{1.0, 408, 120, 8}, Case{1.5, 612, 180, 12}, Case{1.25, 510, 150, 10}}) {
    shell.set_scale(c.scale);
    toast(app, "success", "Saved", "1:00");
    shell.run_posted();
    auto hud = window("hud");
    EXPECT_EQ(hud.width, c.width) << c.scale;
    EXPECT_EQ(hud.height, c.height) << c.scale;
    EXPECT_EQ(hud.x, 1920 - c.width - c.margin) << c.scale;
    EXPECT_EQ(hud.y, c.margin) << c.scale;
    EXPECT_TRUE(hud.visible);
    // A toast must not take the keyboard from the program the user is working in.
    EXPECT_FALSE(hud.focused);
  }
  EXPECT_EQ(events_named("hud://toast").back().target, "hud");
  // Without an image the payload has no "image" member at all, rather than an empty one.
  EXPECT_EQ(events_named("hud://toast").back().payload_json,
            R"({"detail":"1:00","kind":"success","title":"Saved"})");
  toast_with_image(app, "shot", "Screenshot", "Copied", "data:image/jpeg;base64,AA");
  shell.run_posted();
  EXPECT_EQ(
      events_named("hud://toast").back().payload_json,
      R"({"detail":"Copied","image":"data:image/jpeg;base64,AA","kind":"shot","title":"Screenshot"})");
}

TEST_F(OverlaysTest, ToastsFollowTheDisplayOfTheActiveWindow) {
  prepare();
  monitors.displays.push_back({"", "DP-2", "", {1920, 0, 2560, 1440}, false});
  // With no work area to be had, the display's own bounds are used instead.
  work_areas.area.reset();
  // Its left edge, 2000, lies on the second display, which spans 1920 to 4480. The toast therefore
  // lands at 4480 - 408 - 8 = 4064; on the primary display it would be at 1504.
  foreground.window = platform::ForegroundWindow{1, {2000, 100, 800, 600}};
  toast(app, "neutral", "a", "b");
  shell.run_posted();
  EXPECT_EQ(window("hud").x, 1920 + 2560 - 408 - 8);
}

TEST_F(OverlaysTest, ToastsOffEmitNothingAndLeaveTheHudHidden) {
  records::Settings settings;
  settings.show_toasts = false;
  prepare(settings);
  toast(app, "success", "Saved", "1:00");
  shell.run_posted();
  EXPECT_TRUE(events_named("hud://toast").empty());
  EXPECT_FALSE(window("hud").visible);
}

TEST_F(OverlaysTest, TheReplayIndicatorShowsByItsRules) {
  struct Case {
    const char* name;
    bool replay_enabled;
    const char* state;
    bool visible;
  };
  // A recording shows the indicator even with replay switched off. With replay on, a missing state
  // counts like "disabled", while with replay off an "active" state alone is not enough.
  const Case cases[] = {
      {"replay off, no recording", false, R"({"state":"active","recording":false})", false},
      {"replay off, recording", false, R"({"state":"active","recording":true})", true},
      {"replay on, disabled", true, R"({"state":"disabled","recording":false})", false},
      {"replay on, no state", true, R"({"recording":false})", false},
      {"replay on, active", true, R"({"state":"active","recording":false})", true},
  };
  prepare();
  for (const Case& c : cases) {
    edit_settings([&](records::Settings& s) { s.replay_enabled = c.replay_enabled; });
    (void)shell.show("indicator");
    // The window was shown just before, so a false case proves that the update hides it, not
    // merely that it never appeared.
    update_indicator_window(app, testing::json_of(c.state));
    EXPECT_EQ(window("indicator").visible, c.visible) << c.name;
  }
  // The payload has a fixed set of members: "saving" is sent as null though the input did not have
  // it.
  EXPECT_EQ(events_named("indicator://state").back().payload_json,
            R"({"recording":false,"saving":null,"state":"active"})");
}

TEST_F(OverlaysTest, IndicatorsSitInTheirCornerAndTheMicrophoneBesideTheReplayIndicator) {
  records::Settings settings;
  settings.indicator_corner = "bottom-left";
  settings.replay_enabled = true;
  prepare(settings);
  update_indicator_window(app, testing::json_of(R"({"state":"active"})"));
  EXPECT_EQ(window("indicator").x, 12);
  EXPECT_EQ(window("indicator").y, 984);
  EXPECT_TRUE(window("indicator").click_through);

  // The microphone update is told only about the voice; it takes the replay state from capture, so
  // the test sets it there.
  capture.replay().state = "active";
  update_mic_indicator_window(app, testing::json_of(R"({"enabled":true})"));
  // The replay indicator holds the corner at 12, so the microphone moves 48 pixels toward the
  // centre: 12 + 48 = 60.
  EXPECT_EQ(window("mic-indicator").x, 60);
  EXPECT_EQ(window("mic-indicator").y, 984);

  // Over a game too the work area counts: the indicator never sits on a panel.
  capture.replay().source = "game";
  update_indicator_window(app, testing::json_of(R"({"state":"active","source":"game"})"));
  EXPECT_EQ(window("indicator").y, 984);

  capture.replay().source.clear();
  capture.replay().state = "disabled";
  update_mic_indicator_window(app, testing::json_of(R"({"enabled":true})"));
  // With replay disabled the corner is free, and the microphone takes it without the shift.
  EXPECT_EQ(window("mic-indicator").x, 12);

  update_mic_indicator_window(app, testing::json_of(R"({"enabled":false})"));
  EXPECT_FALSE(window("mic-indicator").visible);
}

TEST_F(OverlaysTest, AnUnchangedMicrophoneUpdatePlacesOnce) {
  prepare();
  update_mic_indicator_window(app, testing::json_of(R"({"enabled":true})"));
  ASSERT_TRUE(window("mic-indicator").visible);
  (void)shell.move("mic-indicator", 1, 1);  // a second placement would move it back
  update_mic_indicator_window(app, testing::json_of(R"({"enabled":true})"));
  EXPECT_EQ(window("mic-indicator").x, 1);
}

TEST_F(OverlaysTest, TheRecordingFrameCoversTheMonitorAndTheBarSitsBesideTheArea) {
  prepare();
  const PixelRect monitor{0, 0, 1920, 1080};
  show_rec_area(app, monitor, {100, 100, 500, 400});
  // The area is given as edges but sent as a size: 500 - 100 = 400 wide and 400 - 100 = 300 high.
  EXPECT_EQ(events_named("recframe://area").back().payload_json,
            R"({"full":false,"h":300,"w":400,"x":100,"y":100})");
  EXPECT_EQ(events_named("recframe://area").back().target, "recframe");
  auto frame = window("recframe");
  EXPECT_EQ(frame.width, 1920);
  EXPECT_EQ(frame.height, 1080);
  EXPECT_TRUE(frame.click_through);
  // Nothing of the frame lies inside the recorded area.
  EXPECT_EQ(frame.frame_band, (platform::FrameBand{100, 100, 400, 300, 4, 0}));
  auto bar = window("recbar");
  // Centred on the area: 100 + (400 - 340) / 2 = 130. The top is the area's bottom edge plus the
  // margin, 400 + 10 = 410.
  EXPECT_EQ(bar.x, 130);
  EXPECT_EQ(bar.y, 410);
  EXPECT_EQ(bar.width, 340);
  EXPECT_EQ(bar.height, 60);

  // It takes no flag but works out by itself whether the overlays belong on screen; here both go.
  set_rec_overlays_visible(app);
  EXPECT_FALSE(window("recframe").visible);
  EXPECT_FALSE(window("recbar").visible);
}

TEST(OverlayGeometry, TheRecordBarGoesBelowAboveOrInsideTheArea) {
  const PixelRect monitor{0, 0, 1920, 1080};
  // Below, the bar would start at 1090, past the monitor's 1080, so it goes above: 700 - 10 - 60 =
  // 630.
  EXPECT_EQ(record_bar_position(monitor, {100, 700, 500, 1080}, 340, 60, 10),
            (PixelPoint{130, 630}));  // at the bottom: above
  // The area fills the monitor, leaving no room below or above, so the bar sits inside, with 1080
  // - 990 - 60 = 30 pixels under it.
  EXPECT_EQ(record_bar_position(monitor, monitor, 340, 60, 10), (PixelPoint{790, 990}));
  // Centring gives 50 - 170 = -120, which is held to the left margin of 10.
  EXPECT_EQ(record_bar_position(monitor, {0, 0, 100, 100}, 340, 60, 10), (PixelPoint{10, 110}));
  // Centring gives 1860 - 170 = 1690, and the bar would end at 2030; it is held to 1920 - 340 - 10
  // = 1570.
  EXPECT_EQ(record_bar_position(monitor, {1800, 0, 1920, 100}, 340, 60, 10),
            (PixelPoint{1570, 110}));
  // A monitor narrower than the bar and its margins: at the left margin.
  EXPECT_EQ(record_bar_position({0, 0, 300, 600}, {0, 0, 300, 100}, 340, 60, 10),
            (PixelPoint{10, 110}));
}

TEST_F(OverlaysTest, DisplaysOffTurnsThemOffAfterAPause) {
  prepare();
  start_displays_off(app);
  EXPECT_EQ(power.turned_off, 0);
  // The call returns before the displays go off, so the result has to be polled for.
  EXPECT_TRUE(eventually([&] { return power.turned_off == 1; }));
}

}  // namespace
}  // namespace quenda::app
