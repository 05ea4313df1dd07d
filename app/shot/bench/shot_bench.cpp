// Screenshot benchmark, run by hand: a 1920 x 1080 grab into the overlay's BMP (median of 20)
// beside `xwd -root -silent` of the same screen, against an Xvfb of its own; and a 3840 x 2160
// shot_finish until "shots://changed" (median of 5) over the fakes; and the 3840 x 2160 PNG
// encode beside ImageMagick's convert of the same pixels, time and size.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <vector>

#include "app/shot/tests/shot_fixture.hpp"
#include "common/bench_figures.hpp"
#include "platform/clipboard.hpp"
#include "platform/testing/test_services.hpp"

namespace {

using namespace quenda;
using bench::Clock;
using bench::median;
using bench::ms_since;

class Bench : public shot::testing::ShotFixture {
 public:
  void TestBody() override {}
};

}  // namespace

int main() {
  quenda::testing::TestXServer server("1920x1080x24");
  ::setenv("DISPLAY", server.display().c_str(), 1);
  server.run({"xsetroot", "-solid", "#3060a0"});
  auto& screen = platform::real_screen_grab();
  std::vector<double> grabs;
  std::vector<double> xwd;
  for (int i = 0; i < 20; ++i) {
    auto start = Clock::now();
    auto grab = screen.grab({0, 0, 1920, 1080});
    if (!grab) {
      std::fprintf(stderr, "the screen could not be grabbed\n");
      return 1;
    }
    const std::string bmp = shot::make_bmp(*grab);
    grabs.push_back(ms_since(start));
    start = Clock::now();
    server.run({"sh", "-c", "xwd -root -silent > /dev/null"});
    xwd.push_back(ms_since(start));
  }
  std::printf("1920x1080 grab into the BMP: median %.1f ms; xwd -root -silent: median %.1f ms\n",
              median(grabs), median(xwd));

  Bench bench;
  bench.edit_settings([](records::Settings& s) { s.shot_save = true; });
  std::mutex mutex;
  std::condition_variable changed;
  int announced = 0;
  bench.shell.on_event([&](const platform::fake::SentEvent& event) {
    if (event.event != "shots://changed") return;
    std::lock_guard lock(mutex);
    ++announced;
    changed.notify_all();
  });
  std::string body(std::size_t{3840} * 2160 * 4, '\0');
  for (std::size_t i = 0; i < body.size(); ++i)
    body[i] = static_cast<char>((i * 7 + i / 15360) & 0xff);  // not one colour: PNG has work
  std::vector<double> finishes;
  for (int i = 0; i < 5; ++i) {
    const auto start = Clock::now();
    auto done = bench.upload(body, {{"x-width", "3840"}, {"x-height", "2160"}, {"x-save", "1"}});
    if (!done.ok) {
      std::fprintf(stderr, "shot_finish failed: %s\n", done.json.c_str());
      return 1;
    }
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return announced == i + 1; });
    finishes.push_back(ms_since(start));
  }

  // The PNG encode alone, beside ImageMagick's convert of the same pixels (its default zlib
  // level and adaptive filters): time and size.
  const auto folder = quenda::testing::make_private_folder("quenda-shot-bench");
  const auto raw = folder / "pixels.rgba";
  std::ofstream(raw, std::ios::binary) << body;
  const std::span<const std::uint8_t> pixels(reinterpret_cast<const std::uint8_t*>(body.data()),
                                             body.size());
  std::vector<double> ours;
  std::vector<double> theirs;
  std::size_t our_bytes = 0;
  for (int i = 0; i < 5; ++i) {
    auto start = Clock::now();
    our_bytes = platform::encode_png(3840, 2160, pixels)->size();
    ours.push_back(ms_since(start));
    start = Clock::now();
    server.run({"convert", "-size", "3840x2160", "-depth", "8", "rgba:" + raw.string(),
                (folder / "convert.png").string()});
    theirs.push_back(ms_since(start));
  }
  std::printf(
      "3840x2160 shot_finish to shots://changed: median %.0f ms (target under 1000 ms); convert "
      "of the same pixels to PNG: median %.0f ms\n",
      median(finishes), median(theirs));
  const auto convert_bytes = std::filesystem::file_size(folder / "convert.png");
  std::printf(
      "3840x2160 PNG encode: median %.0f ms, %.1f MB; convert: median %.0f ms, %.1f MB "
      "(size %+.0f %% beside convert)\n",
      median(ours), our_bytes / 1e6, median(theirs), convert_bytes / 1e6,
      100.0 * (static_cast<double>(our_bytes) - static_cast<double>(convert_bytes)) /
          static_cast<double>(convert_bytes));
  std::filesystem::remove_all(folder);
  return 0;
}
