// Screenshots against an X server of our own: the root's colour grabbed, saved as PNG and pasted
// back with xclip, and the top-level windows of a small client, with and without a window manager.

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "app/shot/captures.hpp"
#include "app/shot/tests/shot_fixture.hpp"
#include "platform/testing/test_services.hpp"
#include "platform/top_windows.hpp"

namespace quenda::shot {
namespace {

namespace fs = std::filesystem;

// The width and height of a PNG file's header.
std::pair<uint32_t, uint32_t> png_size(const std::string& bytes) {
  // PNG stores numbers high byte first: 1920 is 00 00 07 80. The cast to uint8_t matters where
  // char is signed, as 80 would otherwise widen to FFFFFF80 and swamp the other bytes.
  auto big_endian = [&](std::size_t at) {
    return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
           uint32_t(uint8_t(bytes[at + 2])) << 8 | uint32_t(uint8_t(bytes[at + 3]));
  };
  // The height ends at byte 24, so anything shorter, such as the empty output of a failed xclip,
  // gives {0, 0} instead of being read past its end.
  if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return {0, 0};
  return {big_endian(16), big_endian(20)};
}

// The command goes through the shell, which is what lets callers put DISPLAY=... in front of it.
// Output is appended by length, so zero bytes in an image survive. The exit status is dropped, and
// a pipe that can't be opened gives an empty string.
std::string run_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[65536];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
      out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

// A client that maps top-level windows with titles, as an application would.
class WindowClient {
 public:
  // A null name makes xcb read DISPLAY, so the test must set that before it builds a client.
  WindowClient() : connection_(xcb_connect(nullptr, nullptr)) {
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
  }
  ~WindowClient() { xcb_disconnect(connection_); }

  // The title is set before the window is mapped, so it is already there once the window shows.
  // The window lasts as long as this client's connection.
  void map(int16_t x, int16_t y, uint16_t w, uint16_t h, const std::string& title) {
    const xcb_window_t window = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, screen_->root, x, y, w, h, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, 0, nullptr);
    // Each call waits for the server's answer. The 0 asks for the atom to be created if it doesn't
    // exist yet, and the reply is ours to free.
    auto atom = [&](const char* name) {
      auto* reply = xcb_intern_atom_reply(
          connection_, xcb_intern_atom(connection_, 0, std::strlen(name), name), nullptr);
      const xcb_atom_t a = reply->atom;
      std::free(reply);
      return a;
    };
    // In format 8 the length counts bytes, not characters: "Editor — notes" is 14 characters but
    // 16 bytes, as the dash takes three in UTF-8.
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_NAME"),
                        atom("UTF8_STRING"), 8, title.size(), title.data());
    xcb_map_window(connection_, window);
    // xcb only queues requests; without the flush the map could sit in the buffer while the test
    // waits for the window.
    xcb_flush(connection_);
  }

 private:
  xcb_connection_t* connection_;
  xcb_screen_t* screen_;
};

class X11Shots : public testing::ShotFixture {};

TEST_F(X11Shots, AFullScreenshotOfARedRootIsSavedAndOnTheClipboard) {
  // The server has to be up and DISPLAY set before the real services are used, since they are to
  // reach this server and not the desktop's.
  quenda::testing::TestXServer server("1920x1080x24");
  ::setenv("DISPLAY", server.display().c_str(), 1);
  ASSERT_EQ(server.run({"xsetroot", "-solid", "#ff0000"}), 0);
  edit_settings([](records::Settings& s) { s.shot_save = true; });
  // A second Shots beside the fixture's, on the real screen and clipboard but still with the fake
  // trash, file manager and launcher. It shares app, so the edited settings apply to it and its
  // events show up in events_named and toasts.
  Shots real(app, ShotFacilities{platform::real_screen_grab(), platform::monitors(),
                                 platform::top_windows(), platform::real_clipboard(), trash,
                                 file_manager, launcher, testing::kOwnPid});
  real.full_screenshot();
  // Read straight after the call, so the event must be out by the time full_screenshot returns. If
  // it isn't there, the last toast is printed, as it may say why.
  auto changed = events_named("shots://changed");
  ASSERT_EQ(changed.size(), 1u) << (toasts().empty() ? "" : toasts().back());
  const fs::path saved = json::parse(changed[0].payload_json).value().as_string();
  std::ifstream file(saved, std::ios::binary);
  const std::string png((std::istreambuf_iterator<char>(file)), {});
  EXPECT_EQ(png_size(png), (std::pair<uint32_t, uint32_t>{1920, 1080}));
  // The first pixel, through the reader of the captures list's copy.
  platform::fake::FakeClipboard decoded;
  ASSERT_TRUE(copy_capture_to_clipboard(decoded, saved));
  const auto picture = decoded.image().value();
  EXPECT_EQ(std::vector<uint8_t>(picture.rgba.begin(), picture.rgba.begin() + 4),
            (std::vector<uint8_t>{255, 0, 0, 255}));
  EXPECT_EQ(toasts()[0], "shot | Screenshot copied | 1920 × 1080 · on the clipboard and saved");

  // xclip is a separate client, so this checks what the selection hands to other programs, not
  // what Shots holds in memory.
  const std::string pasted =
      run_output("DISPLAY=" + server.display() + " xclip -selection clipboard -t image/png -o");
  EXPECT_EQ(png_size(pasted), (std::pair<uint32_t, uint32_t>{1920, 1080}));
  const std::string targets =
      run_output("DISPLAY=" + server.display() + " xclip -selection clipboard -t TARGETS -o");
  EXPECT_NE(targets.find("image/bmp"), std::string::npos) << targets;
  // Larger than one request: it goes in pieces.
  const std::string bitmap =
      run_output("DISPLAY=" + server.display() + " xclip -selection clipboard -t image/bmp -o");
  // 138 bytes come ahead of the pixels, which take four bytes each: 1920 × 1080 × 4 = 8294400, so
  // 8294538 in all. The exact size shows that no piece was lost or repeated.
  EXPECT_EQ(bitmap.size(), 138u + 1920u * 1080 * 4);
  EXPECT_EQ(bitmap.substr(0, 2), "BM");
}

TEST(X11Windows, AClientsWindowsComeBackWithSizesAndTitles) {
  quenda::testing::TestXServer server("1920x1080x24");
  ::setenv("DISPLAY", server.display().c_str(), 1);
  WindowClient client;
  client.map(100, 50, 640, 480, "Editor — notes");
  client.map(900, 300, 300, 200, "Chat");
  // Lists the windows afresh on each call, so it can be polled. Sizes come from the edges: a
  // window from 900 to 1200 across is 300 wide.
  auto found = [] {
    std::vector<std::string> seen;
    for (const auto& w : platform::top_windows().list()) {
      if (!w.visible) continue;
      seen.push_back(w.title + " " + std::to_string(w.left) + "," + std::to_string(w.top) + " " +
                     std::to_string(w.right - w.left) + "x" + std::to_string(w.bottom - w.top));
    }
    return seen;
  };
  // The server handles the client's requests in its own time, so the windows may not be listed
  // yet.
  ASSERT_TRUE(quenda::testing::wait_until([&] { return found().size() >= 2; }));
  // Front to back: the last mapped first.
  EXPECT_EQ(found(),
            (std::vector<std::string>{"Chat 900,300 300x200", "Editor — notes 100,50 640x480"}));

  // Under a window manager: its stacking list, frames included.
  const pid_t manager =
      quenda::testing::spawn({"openbox", "--sm-disable"},
                             quenda::testing::environment_with({{"DISPLAY", server.display()}}));
  // Two windows were listed before the manager started, so the count alone proves nothing. Chat
  // was mapped 200 high; a greater height in front means its frame is now what gets measured.
  ASSERT_TRUE(quenda::testing::wait_until([&] {
    auto windows = platform::top_windows().list();
    return windows.size() == 2 && windows[0].bottom - windows[0].top > 200;
  }));
  auto managed = platform::top_windows().list();
  EXPECT_EQ(managed[0].title, "Chat");
  // A frame may add nothing at the sides, so an equal width passes, while the height has to grow.
  EXPECT_GE(managed[0].right - managed[0].left, 300);
  EXPECT_GT(managed[0].bottom - managed[0].top, 200);  // the title bar
  EXPECT_EQ(managed[1].title, "Editor — notes");
  quenda::testing::stop(manager);
}

TEST(X11Grab, AnAreaOffTheScreenGivesNothing) {
  quenda::testing::TestXServer server("640x480x24");
  ::setenv("DISPLAY", server.display().c_str(), 1);
  // 600 + 100 reaches 700 on a screen 640 wide: an area partly outside is refused whole, not cut
  // to fit.
  EXPECT_FALSE(platform::real_screen_grab().grab({600, 0, 100, 100}).has_value());
  EXPECT_FALSE(platform::real_screen_grab().grab({0, 0, 0, 10}).has_value());
  auto grab = platform::real_screen_grab().grab({10, 10, 3, 2});
  ASSERT_TRUE(grab.has_value());
  // 3 × 2 pixels of four bytes each make 24, and the fourth byte of a pixel is its alpha, expected
  // opaque.
  EXPECT_EQ(grab->pixels.size(), 24u);
  EXPECT_EQ(grab->pixels[3], 255);
}

}  // namespace
}  // namespace quenda::shot
