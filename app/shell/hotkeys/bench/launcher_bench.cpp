// The launcher press's picture on a 2560 x 1440 screen (pointer, nearest display, half-size
// grab, JPEG at quality 78), median of 50, beside ImageMagick's
// `import -window root -resize 50% -quality 78` of the same screen. Run by hand; it starts an X
// server of its own.

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "common/bench_figures.hpp"
#include "platform/monitors.hpp"
#include "platform/screen_grab.hpp"
#include "platform/testing/test_services.hpp"

namespace {

using namespace quenda;
using bench::Clock;
using bench::median;
using bench::ms_since;

// Bands of colour and a gradient, so the JPEG has edges to encode.
void paint(xcb_connection_t* connection) {
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  for (int band = 0; band < 16; ++band) {
    xcb_window_t id = xcb_generate_id(connection);
    uint32_t values[] = {static_cast<uint32_t>(band * 0x101010 ^ 0x3060C0), 1};
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, id, screen->root, band * 160, 0, 160, 1440,
                      0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(connection, id);
  }
  std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

}  // namespace

int main() {
  testing::TestXServer server("2560x1440x24");
  setenv("DISPLAY", server.display().c_str(), 1);
  xcb_connection_t* painter = xcb_connect(nullptr, nullptr);
  paint(painter);

  auto& grab = platform::real_screen_grab();
  std::vector<double> ours;
  std::size_t jpeg_bytes = 0;
  for (int i = 0; i < 51; ++i) {
    auto start = Clock::now();
    auto pointer = grab.cursor().value_or(platform::ScreenPoint{0, 0});
    auto display = platform::display_nearest(platform::monitors().list(), pointer);
    if (!display) {
      std::fprintf(stderr, "no display\n");
      return 1;
    }
    auto image = grab.half_size(display->rect);
    auto jpeg = image ? platform::encode_jpeg(*image, 78) : Result<std::string>(Error("no grab"));
    if (!jpeg) {
      std::fprintf(stderr, "%s\n", jpeg.error().text().c_str());
      return 1;
    }
    jpeg_bytes = jpeg->size();
    if (i > 0) ours.push_back(ms_since(start));  // the first pass warms the connection
  }

  auto out = std::filesystem::temp_directory_path() / "quenda-launcher-bench.jpg";
  std::vector<double> peer;
  for (int i = 0; i < 50; ++i) {
    auto start = Clock::now();
    int code =
        server.run({"import", "-window", "root", "-resize", "50%", "-quality", "78", out.string()});
    if (code != 0) {
      std::fprintf(stderr, "import failed (%d)\n", code);
      return 1;
    }
    peer.push_back(ms_since(start));
  }
  std::error_code ignored;
  auto peer_bytes = std::filesystem::file_size(out, ignored);
  std::filesystem::remove(out, ignored);
  xcb_disconnect(painter);

  std::printf("launcher picture, 2560x1440 to 1280x720 JPEG q78, median of 50 (target < 50 ms)\n");
  std::printf("  quenda (grab, 2x2 average, libjpeg-turbo): %7.1f ms  %zu bytes\n", median(ours),
              jpeg_bytes);
  std::printf("  ImageMagick import -resize 50%% -quality 78: %7.1f ms  %ju bytes\n", median(peer),
              static_cast<uintmax_t>(peer_bytes));
  return 0;
}
