// Displays and the active window of a real X server of our own.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/foreground_window.hpp"
#include "platform/monitors.hpp"
#include "platform/testing/test_services.hpp"

namespace quenda::platform {
namespace {

// All tests share one server, so each has to leave its monitors and root window properties as it
// found them. DISPLAY is set before any test connects.
class DesktopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new testing::TestXServer();
    setenv("DISPLAY", server_->display().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static testing::TestXServer* server_;
};
testing::TestXServer* DesktopTest::server_ = nullptr;

// Acts as a window manager would: a client window with a pid, named active on the root.
class ActiveWindow {
 public:
  // Passing no pid leaves _NET_WM_PID off the window. The object must live as long as the window
  // is to be found, since its destructor takes back both the window and the name on the root.
  ActiveWindow(int16_t x, int16_t y, uint16_t width, uint16_t height, std::optional<uint32_t> pid) {
    connection_ = xcb_connect(nullptr, nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    root_ = screen->root;
    window_ = xcb_generate_id(connection_);
    // With no window manager running, override-redirect states that the window is placed by its
    // own coordinates alone.
    uint32_t override_redirect = 1;
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, root_, x, y, width, height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_OVERRIDE_REDIRECT,
                      &override_redirect);
    xcb_map_window(connection_, window_);
    if (pid) set_cardinal(window_, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, *pid);
    // The root property holds the window's id, which is how a window manager publishes the active
    // window. The sync after it makes sure that other connections see the property once the
    // constructor returns.
    set_cardinal(root_, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, window_);
    xcb_aux_sync();
  }
  // Takes the name off the root before the window goes, so that the next test starts with no
  // active window. The sync has the server finish both before the connection closes.
  ~ActiveWindow() {
    xcb_delete_property(connection_, root_, atom("_NET_ACTIVE_WINDOW"));
    xcb_destroy_window(connection_, window_);
    xcb_aux_sync();
    xcb_disconnect(connection_);
  }

  // Names a window that no longer exists, as a window manager may for a moment.
  void destroy_keeping_name() {
    xcb_destroy_window(connection_, window_);
    xcb_aux_sync();
  }

 private:
  xcb_atom_t atom(const char* name) {
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, std::strlen(name), name),
                              nullptr),
        &std::free);
    return reply->atom;
  }
  // Writes a single 32-bit item and replaces the old value; the type is a parameter because the
  // active window is stored as WINDOW and the pid as CARDINAL.
  void set_cardinal(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, uint32_t value) {
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, property, type, 32, 1, &value);
  }
  // Waits for a reply that itself is of no interest: by then the server has handled all earlier
  // requests of this connection.
  void xcb_aux_sync() {
    free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }

  xcb_connection_t* connection_;
  xcb_window_t root_;
  xcb_window_t window_;
};

TEST_F(DesktopTest, ListsRandrMonitorsWithTheirOutputNames) {
  std::vector<DisplayMonitor> one = monitors().list();
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].device_name, "screen");
  EXPECT_EQ(one[0].rect, (ScreenRect{0, 0, 1920, 1080}));

  // The geometry reads width/mm x height/mm + x + y, so the two monitors split the 1920-pixel
  // screen at 960. Left is given the output "screen", Right none.
  ASSERT_EQ(server_->run({"xrandr", "--setmonitor", "Left", "960/254x1080/286+0+0", "screen"}), 0);
  ASSERT_EQ(server_->run({"xrandr", "--setmonitor", "Right", "960/254x1080/286+960+0", "none"}), 0);
  std::vector<DisplayMonitor> two = monitors().list();
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].device_name, "screen");
  EXPECT_EQ(two[0].device_id, "Left");
  EXPECT_EQ(two[0].rect, (ScreenRect{0, 0, 960, 1080}));
  // Without an output the monitor's own name stands in.
  EXPECT_EQ(two[1].device_name, "Right");
  EXPECT_EQ(two[1].rect, (ScreenRect{960, 0, 960, 1080}));
  EXPECT_FALSE(two[1].primary);

  // The server is shared, so the monitors are removed again for the tests that follow.
  ASSERT_EQ(server_->run({"xrandr", "--delmonitor", "Left"}), 0);
  ASSERT_EQ(server_->run({"xrandr", "--delmonitor", "Right"}), 0);
}

TEST_F(DesktopTest, NoActiveWindowWithoutAWindowManager) {
  EXPECT_FALSE(foreground_windows().current().has_value());
}

TEST_F(DesktopTest, ActiveWindowCarriesItsPidAndPlace) {
  ActiveWindow window(100, 50, 640, 360, 4242);
  std::optional<ForegroundWindow> found = foreground_windows().current();
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->pid, 4242u);
  EXPECT_EQ(found->rect, (ScreenRect{100, 50, 640, 360}));
}

TEST_F(DesktopTest, ActiveWindowWithoutPidOrGeometryStillCounts) {
  ActiveWindow window(0, 0, 10, 10, std::nullopt);
  std::optional<ForegroundWindow> found = foreground_windows().current();
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->pid, 0u);

  // The root still names the window, but its pid and geometry can no longer be read. The result
  // has to be a window with pid 0 and an empty rectangle, not the absence of one.
  window.destroy_keeping_name();
  found = foreground_windows().current();
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->pid, 0u);
  EXPECT_EQ(found->rect, ScreenRect{});
}

}  // namespace
}  // namespace quenda::platform
