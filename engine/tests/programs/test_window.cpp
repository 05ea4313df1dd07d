// A stand-in for a game: one window that asks the window manager for full screen and is
// painted one colour by the X server. Runs until it is ended or its server goes.
// With --clock it paints a running clock instead: the milliseconds since it started, as
// `clock_bits` columns of the window's full height, the highest bit leftmost, white for 1 and
// black for 0, so that any captured frame tells when it was taken (`read_clock` in
// engine/tests/programs/clock.hpp reads it back).
// Usage: quenda_test_window [--colour=RRGGBB] [--clock] [anything else, ignored]
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/tests/programs/clock.hpp"

namespace {

xcb_gcontext_t filling(xcb_connection_t* connection, xcb_window_t window, uint32_t pixel) {
  xcb_gcontext_t context = xcb_generate_id(connection);
  xcb_create_gc(connection, context, window, XCB_GC_FOREGROUND, &pixel);
  return context;
}

// Paints the clock until the server goes. Both fills are made under a server grab, so that a
// capture never sees half of one reading and half of the next.
void paint_clock(xcb_connection_t* connection, const xcb_screen_t& screen, xcb_window_t window) {
  xcb_gcontext_t white = filling(connection, window, screen.white_pixel);
  xcb_gcontext_t black = filling(connection, window, screen.black_pixel);
  auto width = static_cast<uint16_t>(screen.width_in_pixels / quenda::testing::clock_bits);
  auto start = std::chrono::steady_clock::now();
  while (!xcb_connection_has_error(connection)) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection))
      std::free(event);
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - start)
                       .count();
    std::vector<xcb_rectangle_t> ones, zeros;
    for (int bit = 0; bit < quenda::testing::clock_bits; ++bit) {
      bool set = (elapsed >> (quenda::testing::clock_bits - 1 - bit)) & 1;
      (set ? ones : zeros)
          .push_back({static_cast<int16_t>(bit * width), 0, width, screen.height_in_pixels});
    }
    xcb_grab_server(connection);
    xcb_poly_fill_rectangle(connection, window, white, ones.size(), ones.data());
    xcb_poly_fill_rectangle(connection, window, black, zeros.size(), zeros.data());
    xcb_ungrab_server(connection);
    xcb_flush(connection);
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
  }
}

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
  xcb_atom_t found = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t colour = 0x00FF00;
  bool clock = false;
  for (int index = 1; index < argc; ++index) {
    std::string_view argument = argv[index];
    if (argument.starts_with("--colour=")) colour = std::strtoul(argv[index] + 9, nullptr, 16);
    if (argument == "--clock") clock = true;
  }
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(connection)) return 1;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  xcb_window_t window = xcb_generate_id(connection);
  uint32_t values[] = {colour};
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0,
                    screen->width_in_pixels, screen->height_in_pixels, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, values);
  constexpr std::string_view title = "Quenda test window";
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING,
                      8, title.size(), title.data());
  uint32_t pid = static_cast<uint32_t>(getpid());
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, atom(connection, "_NET_WM_PID"),
                      XCB_ATOM_CARDINAL, 32, 1, &pid);
  xcb_atom_t fullscreen = atom(connection, "_NET_WM_STATE_FULLSCREEN");
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, atom(connection, "_NET_WM_STATE"),
                      XCB_ATOM_ATOM, 32, 1, &fullscreen);
  xcb_map_window(connection, window);
  xcb_flush(connection);
  if (clock) {
    paint_clock(connection, *screen, window);
    return 0;
  }
  while (xcb_generic_event_t* event = xcb_wait_for_event(connection))
    std::free(event);
  return 0;
}
