// Global hotkeys, screen pictures, display power and the tray against an X server of our own
// (2560 x 1440) with openbox, the way a desktop delivers them.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <xcb/xcb.h>

// jpeglib.h needs the standard I/O types declared first.
#include <jpeglib.h>
#include <cstdio>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/display_power.hpp"
#include "platform/global_shortcuts.hpp"
#include "platform/screen_grab.hpp"
#include "platform/testing/test_services.hpp"
#include "platform/tray.hpp"

namespace quenda::platform {
namespace {

// A client of its own: a focused window, painted areas and key grabs of "another program".
class OtherClient {
 public:
  // Connects through DISPLAY. The fixture holds this client as a member, so it is built anew for
  // each test, after the suite setup has set the variable.
  OtherClient() : connection_(xcb_connect(nullptr, nullptr)) {
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
  }
  ~OtherClient() { xcb_disconnect(connection_); }

  xcb_window_t window(int16_t x, int16_t y, uint16_t width, uint16_t height, uint32_t colour,
                      bool managed) {
    xcb_window_t id = xcb_generate_id(connection_);
    // The values must follow the order of the mask bits, background before override-redirect. A
    // window that is not managed gets 1 and bypasses the window manager, so it stays exactly where
    // it was placed.
    uint32_t values[] = {colour, managed ? 0u : 1u};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, id, screen_->root, x, y, width, height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(connection_, id);
    sync();
    return id;
  }

  void focus(xcb_window_t window) {
    xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    sync();
  }

  // The request is unchecked: a refused grab is not reported to the caller.
  void grab_key(uint8_t keycode, uint16_t modifiers) {
    xcb_grab_key(connection_, 0, screen_->root, modifiers, keycode, XCB_GRAB_MODE_ASYNC,
                 XCB_GRAB_MODE_ASYNC);
    sync();
  }

  // Asks for something with a reply. The server handles one client's requests in order, so once
  // the reply is here everything sent before it has been carried out.
  void sync() {
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }

 private:
  xcb_connection_t* connection_;
  xcb_screen_t* screen_;
};

// One X server and window manager serve the whole suite, while the client, the focused window and
// the recorded events are fresh for each test. Handlers write seen_ and held_ on another thread,
// so both are guarded by mutex_, and changed_ wakes the waiting test.
class DesktopInputTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new testing::TestXServer("2560x1440x24");
    setenv("DISPLAY", server_->display().c_str(), 1);
    window_manager_ = server_->start_window_manager();
  }
  static void TearDownTestSuite() {
    // The window manager is a client of the server and is stopped before it.
    testing::stop(window_manager_);
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    focused_ = client_.window(100, 100, 300, 200, 0x808080, true);
    client_.focus(focused_);
  }

  int xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return server_->run(args);
  }

  // Handlers run on the grab's reader thread here, standing in for the main thread.
  std::unique_ptr<GlobalShortcuts> shortcuts() {
    auto made = make_global_shortcuts([](std::function<void()> work) { work(); });
    EXPECT_TRUE(made) << (made ? "" : made.error().text());
    return std::move(made).value();
  }

  // The handler keeps a pointer to the fixture, so the grabs must go before it does; the tests
  // hold them in local variables. The hold is stored before the notification, so a test woken by a
  // release finds it.
  ShortcutHandler recorder(const std::string& name) {
    return [this, name](const ShortcutEvent& event) {
      std::lock_guard lock(mutex_);
      seen_.push_back(name + (event.state == ShortcutState::pressed ? " down" : " up"));
      if (event.state == ShortcutState::released) held_.push_back(event.held);
      changed_.notify_all();
    };
  }

  // Returns a copy of all events so far once there are at least count, or after 20 seconds with
  // whatever has come. The count runs from the start of the test: after one press and release, the
  // next pair is awaited with 4, not 2.
  std::vector<std::string> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(20), [&] { return seen_.size() >= count; });
    return seen_;
  }

  static testing::TestXServer* server_;
  static pid_t window_manager_;
  OtherClient client_;
  xcb_window_t focused_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> seen_;
  std::vector<std::chrono::milliseconds> held_;  // each release's hold
};
testing::TestXServer* DesktopInputTest::server_ = nullptr;
pid_t DesktopInputTest::window_manager_ = 0;

TEST_F(DesktopInputTest, AGrabbedCombinationGoesDownAndUpOnceWithAndWithoutNumLock) {
  auto grabs = shortcuts();
  ASSERT_TRUE(grabs->register_shortcut(*parse_hotkey("Ctrl+Shift+F10"), recorder("save")));
  ASSERT_EQ(xdotool({"key", "ctrl+shift+F10"}), 0);
  EXPECT_EQ(wait_for(2), (std::vector<std::string>{"save down", "save up"}));
  // Num Lock adds a modifier bit to key events, and an X grab matches modifiers exactly, so this
  // press would be missed by a grab for Ctrl+Shift alone. The second Num_Lock switches it back for
  // the later tests.
  ASSERT_EQ(xdotool({"key", "Num_Lock"}), 0);
  ASSERT_EQ(xdotool({"key", "ctrl+shift+F10"}), 0);
  ASSERT_EQ(xdotool({"key", "Num_Lock"}), 0);
  EXPECT_EQ(wait_for(4).size(), 4u);
  // Another key combination is not taken.
  ASSERT_EQ(xdotool({"key", "ctrl+F10"}), 0);
  grabs->unregister_all();
  ASSERT_EQ(xdotool({"key", "ctrl+shift+F10"}), 0);
  // An event that should not come cannot be waited for, so a stray one gets 300 ms to arrive.
  // wait_for(4) then returns at once, and a fifth entry would show.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(wait_for(4).size(), 4u);
}

TEST_F(DesktopInputTest, AHeldCombinationIsPressedOnceAndReleasedOnceEvenWhenAltGoesUpFirst) {
  auto grabs = shortcuts();
  ASSERT_TRUE(grabs->register_shortcut(*parse_hotkey("Alt+Q"), recorder("launcher")));
  // The key stays down for 1.5 seconds, long enough for auto-repeat to set in, and Alt goes up
  // before Q. Neither may add an event or lose the release.
  ASSERT_EQ(xdotool({"keydown", "alt+q", "sleep", "1.5", "keyup", "alt", "keyup", "q"}), 0);
  EXPECT_EQ(wait_for(2), (std::vector<std::string>{"launcher down", "launcher up"}));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(wait_for(2).size(), 2u);
  // The hold is read from the server's stamps, whenever the events are read.
  std::lock_guard lock(mutex_);
  ASSERT_EQ(held_.size(), 1u);
  // Leaves 100 ms below the 1.5 seconds of sleep for timing differences.
  EXPECT_GE(held_[0], std::chrono::milliseconds(1400));
}

TEST_F(DesktopInputTest, ACombinationAnotherClientHoldsOrThisProcessHoldsIsRefused) {
  auto grabs = shortcuts();
  auto hotkey = *parse_hotkey("Ctrl+Alt+K");
  // The keycode of "k" as the server maps it: ask through a registration, then free it.
  ASSERT_TRUE(grabs->register_shortcut(hotkey, recorder("k")));
  EXPECT_EQ(grabs->register_shortcut(hotkey, recorder("k")).error().text(),
            "Quenda uses it already");
  // This process has to let go first, or its own grab would keep the other client from taking the
  // key.
  grabs->unregister_all();
  // The other client takes Ctrl+Alt with every key first.
  for (uint8_t keycode = 8; keycode != 0; ++keycode)
    client_.grab_key(keycode, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1);
  // The loop ran from keycode 8 to 255 and ended when the 8-bit counter wrapped to 0. Each grab
  // was synced, so the server has handled them all before this registration asks.
  auto refused = grabs->register_shortcut(hotkey, recorder("k"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "another program holds this key combination");
}

TEST_F(DesktopInputTest, TheHalfSizePictureAveragesTheScreenAndEncodesAsJpeg) {
  // Three unmanaged windows cover the screen: red on the left half, blue at the top right and
  // green at the bottom right. They are mapped after the focused window and so lie above it.
  client_.window(0, 0, 1280, 1440, 0xFF0000, false);
  client_.window(1280, 0, 1280, 720, 0x0000FF, false);
  client_.window(1280, 720, 1280, 720, 0x00FF00, false);
  auto& grab = real_screen_grab();
  ASSERT_TRUE(grab.cursor());
  auto image = grab.half_size({0, 0, 2560, 1440});
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 1280u);
  EXPECT_EQ(image->height, 720u);
  auto jpeg = encode_jpeg(*image, 78);
  ASSERT_TRUE(jpeg);

  jpeg_decompress_struct decompress{};
  jpeg_error_mgr errors{};
  // The error manager must be in place before the decompressor is created, since creation can
  // already report errors.
  decompress.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&decompress);
  jpeg_mem_src(&decompress, reinterpret_cast<const unsigned char*>(jpeg->data()), jpeg->size());
  ASSERT_EQ(jpeg_read_header(&decompress, TRUE), JPEG_HEADER_OK);
  EXPECT_FALSE(decompress.progressive_mode);
  jpeg_start_decompress(&decompress);
  ASSERT_EQ(decompress.output_width, 1280u);
  ASSERT_EQ(decompress.output_height, 720u);
  std::vector<unsigned char> pixels(1280 * 720 * 3);
  while (decompress.output_scanline < decompress.output_height) {
    // libjpeg advances output_scanline with each row read, so the target address is worked out
    // anew: row 2 starts at byte 2 * 1280 * 3 = 7680.
    unsigned char* row = pixels.data() + decompress.output_scanline * 1280 * 3;
    jpeg_read_scanlines(&decompress, &row, 1);
  }
  jpeg_finish_decompress(&decompress);
  jpeg_destroy_decompress(&decompress);
  // Compares a pixel in RGB order, with a tolerance below 12 per channel for JPEG loss. The points
  // lie well inside the areas at half scale: (960, 180) stands for (1920, 360) on the screen,
  // which is blue.
  auto near = [&](int x, int y, int r, int g, int b) {
    const unsigned char* p = pixels.data() + (y * 1280 + x) * 3;
    return std::abs(p[0] - r) < 12 && std::abs(p[1] - g) < 12 && std::abs(p[2] - b) < 12;
  };
  EXPECT_TRUE(near(320, 360, 255, 0, 0));
  EXPECT_TRUE(near(960, 180, 0, 0, 255));
  EXPECT_TRUE(near(960, 540, 0, 255, 0));
}

TEST_F(DesktopInputTest, DisplaysOffOnAServerWithoutDisplayPowerDoesNothing) {
  real_display_power().turn_off();
  // The exit status of a second program tells whether the server still answers.
  EXPECT_EQ(xdotool({"getmouselocation"}), 0) << "the server goes on answering";
}

TEST_F(DesktopInputTest, TheTrayIconEmbedsInANotificationArea) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  TrayIconSpec spec{
      "main", "Quenda", {{"save", "Save replay"}, {"", ""}, {"exit", "Exit"}}, nullptr, nullptr};
  auto icon = real_tray().create(std::move(spec));
  ASSERT_TRUE(icon);
  EXPECT_TRUE((*icon)->set_item_text("save", "Save"));
  EXPECT_TRUE((*icon)->set_item_accelerator("save", *parse_hotkey("Ctrl+Shift+F10")));
  EXPECT_TRUE((*icon)->set_item_enabled("save", false));
  EXPECT_FALSE((*icon)->set_item_text("nope", "x"));
  // The notification area starts after the icon was made, so the icon has to notice a tray that
  // appears later.
  pid_t tray_area = testing::spawn({"trayer", "--edge", "top", "--align", "right"},
                                   testing::environment_with({{"DISPLAY", server_->display()}}));
  bool embedded = false;
  for (int i = 0; i < 800 && !embedded; ++i) {
    // Docking goes through GTK events, which nothing else handles in this test. The loop drains
    // them without blocking before each look; 800 rounds of 25 ms allow at least 20 seconds.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    embedded = (*icon)->embedded();
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_TRUE(embedded);
  testing::stop(tray_area);
}

// The box of the mark's dark plate and red dot within a picture of the panel.
struct Drawn {
  // The box starts inside out, so the first matching pixel sets all four sides. With no match
  // right stays -1, which whole() takes as nothing drawn.
  int left = 1 << 20, top = 1 << 20, right = -1, bottom = -1;
  // Round marks are as tall as they are wide unless the slot cuts them.
  bool whole() const { return right >= 0 && std::abs((right - left) - (bottom - top)) <= 1; }
};

// Pixels are blue, green, red, alpha, four bytes each with no padding between rows. Red 30 and
// green 30 count as plate, red 220 and green 60 as dot, and a light grey of 200 as neither; blue
// is not looked at.
Drawn drawn_mark(const BgraImage& panel) {
  Drawn box;
  for (int y = 0; y < static_cast<int>(panel.height); ++y) {
    for (int x = 0; x < static_cast<int>(panel.width); ++x) {
      const uint8_t* p = panel.pixels.data() + (std::size_t(y) * panel.width + x) * 4;
      const bool plate = p[2] < 100 && p[1] < 100;
      const bool dot = p[2] > 180 && p[1] < 110;
      if (!plate && !dot) continue;
      box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x),
             std::max(box.bottom, y)};
    }
  }
  return box;
}

// Slots whose nearest stock icon size is larger (14 and 44) and one that is not.
TEST_F(DesktopInputTest, TheTrayIconIsDrawnWholeInSlotsOfEverySize) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  auto icon = real_tray().create({"main", "Quenda", {{"exit", "Exit"}}, nullptr, nullptr});
  ASSERT_TRUE(icon);
  for (int slot : {14, 26, 44}) {
    pid_t tray_area = testing::spawn(
        {"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "200",
         "--heighttype", "pixel", "--height", std::to_string(slot)},
        testing::environment_with({{"DISPLAY", server_->display()}}));
    Drawn box;
    const bool whole = testing::eventually([&] {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      if (!(*icon)->embedded()) return false;
      // The panel is 200 pixels wide at the right edge of the 2560-pixel screen, hence 2360.
      auto panel = real_screen_grab().grab({2360, 0, 200, static_cast<uint32_t>(slot)});
      // A failed grab clears the box, so an earlier picture cannot pass for this one. The last box
      // outlives the lambda for the failure message.
      box = panel ? drawn_mark(*panel) : Drawn{};
      return box.whole();
    });
    EXPECT_TRUE(whole) << "slot " << slot << ": drawn rows " << box.top << " to " << box.bottom
                       << ", columns " << box.left << " to " << box.right;
    testing::stop(tray_area);
  }
}

}  // namespace
}  // namespace quenda::platform
