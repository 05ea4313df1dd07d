// The real program on an X server of its own with openbox: a hotkey another client holds gives
// the start-up warning in the toast window, which shows at the top right, above the others,
// without taking the focus.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/process.hpp"
#include "platform/testing/test_services.hpp"
#include "platform/tests/temporary_folder.hpp"

// Xlib's macros clash with GoogleTest's names, so it comes last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "app/tests/program_fixture.hpp"

namespace quenda {
namespace {

using namespace std::chrono_literals;

bool has_state(Display* display, Window window, const char* state) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  bool found = false;
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_STATE", False), 0, 64,
                         False, XA_ATOM, &type, &format, &count, &after, &data) == Success &&
      data) {
    Atom wanted = XInternAtom(display, state, False);
    for (unsigned long i = 0; i < count; ++i)
      found = found || reinterpret_cast<Atom*>(data)[i] == wanted;
    XFree(data);
  }
  return found;
}

class QuendaDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::use_private_user_folders(folder.path());
    std::filesystem::create_directories(folder / "config" / "Quenda");
    std::ofstream(folder / "config" / "Quenda" / "settings.json")
        << R"({"firstRunDone":true,"replayEnabled":false})";
    ::setenv("DISPLAY", server.display().c_str(), 1);
    window_manager = server.start_window_manager();
    display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
  }
  void TearDown() override {
    if (display) XCloseDisplay(display);
    testing::stop(window_manager);
  }

  platform::Child start(std::vector<std::string> args) {
    platform::ProgramStart program;
    program.program = QUENDA_PROGRAM;
    program.arguments = std::move(args);
    auto child = platform::real_process_launcher().start(program);
    EXPECT_TRUE(child.ok());
    return std::move(child).value();
  }

  // A focused window of another client, which also holds Alt with every key.
  Window focused_window_holding_alt_keys() {
    Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 100, 100, 400, 300, 0,
                                        0, 0x808080);
    XStoreName(display, window, "Other program");
    XMapWindow(display, window);
    XSync(display, False);
    // Openbox maps it when it has framed it; only a viewable window can take the focus.
    XWindowAttributes attributes{};
    for (int i = 0; i < 600; ++i) {
      if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable)
        break;
      std::this_thread::sleep_for(50ms);
    }
    // Openbox holds some Alt keys itself; those grabs fail and are no matter.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
    for (int keycode = 8; keycode < 256; ++keycode)
      XGrabKey(display, keycode, Mod1Mask, DefaultRootWindow(display), False, GrabModeAsync,
               GrabModeAsync);
    XSync(display, False);
    return window;
  }

  platform::testing::TemporaryFolder folder;
  testing::TestXServer server;
  pid_t window_manager = 0;
  Display* display = nullptr;
};

TEST_F(QuendaDesktopTest, AHeldHotkeyWarnsInTheToastAtTheTopRightWithoutTakingTheFocus) {
  Window other = focused_window_holding_alt_keys();
  auto quenda = start({"--background"});
  std::optional<Window> hud;
  XWindowAttributes attributes{};
  int x = 0, y = 0;
  Window child;
  // The toast is mapped ahead of time away from its place: it is shown when it moves there.
  auto on_screen = [&] {
    XTranslateCoordinates(display, *hud, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return x == 1920 - 416 && y == 8;
  };
  for (int i = 0; i < 600; ++i) {
    hud = testing::window_titled(display, DefaultRootWindow(display), "Quenda toast");
    if (hud && XGetWindowAttributes(display, *hud, &attributes) &&
        attributes.map_state == IsViewable && on_screen())
      break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(hud);
  ASSERT_EQ(attributes.map_state, IsViewable);
  EXPECT_EQ(attributes.width, 408);
  EXPECT_EQ(attributes.height, 120);
  EXPECT_EQ(x, 1920 - 416);
  EXPECT_EQ(y, 8);
  EXPECT_TRUE(has_state(display, *hud, "_NET_WM_STATE_ABOVE"));
  Window focus;
  int revert;
  XGetInputFocus(display, &focus, &revert);
  EXPECT_EQ(focus, other);
  if (const char* shot = ::getenv("QUENDA_TOAST_SCREENSHOT"))
    server.run({"import", "-window", "root", shot});

  auto quit = start({"--quit"});
  EXPECT_TRUE(quit.process->wait_for(60s).ok());
  auto ended = quenda.process->wait_for(60s);
  ASSERT_TRUE(ended.ok() && *ended);
  EXPECT_EQ((*ended)->code, 0);
}

}  // namespace
}  // namespace quenda
