// A stand-in for a game: one window that asks the window manager for full screen and is
// painted one colour by the X server. Runs until it is ended or its server goes.
// Usage: quenda_test_window --colour=RRGGBB [anything else, ignored]
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
  xcb_atom_t found = reply != nullptr ? reply->atom : XCB_ATOM_NONE;
  std::free(reply);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t colour = 0x00FF00;
  for (int index = 1; index < argc; ++index) {
    std::string_view argument = argv[index];
    if (argument.starts_with("--colour=")) colour = std::strtoul(argv[index] + 9, nullptr, 16);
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
  while (xcb_generic_event_t* event = xcb_wait_for_event(connection))
    std::free(event);
  return 0;
}
