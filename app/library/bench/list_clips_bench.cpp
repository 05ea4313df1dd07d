// Times list_clips over 500 probed clips: the walk, the index facts, the cached probes and the
// reply text, as the command does it. Prints the first listing (which runs ffprobe on every
// clip) and the median of the listings after it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "app/library/commands.hpp"
#include "app/media/tests/media_fixtures.hpp"
#include "platform/fake/file_manager.hpp"
#include "platform/fake/trash.hpp"
#include "platform/tests/temporary_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quenda;
using Clock = std::chrono::steady_clock;

double milliseconds_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main() {
  constexpr int clip_count = 500;
  constexpr int runs = 21;
  platform::testing::TemporaryFolder folder;
  const fs::path out = folder / "out";
  const fs::path original = folder / "original.mkv";
  media::testing::make_clip(original, 3);

  platform::fake::FakeTrash trash(folder / "trash");
  platform::fake::FakeFileManager file_manager;
  library::Library library({platform::real_files(), platform::real_process_launcher(), trash,
                            file_manager, platform::real_volumes()},
                           QUENDA_RUNTIME_DIR, folder / "data", 1);
  const char* games[] = {"", "VALORANT", "Counter-Strike 2", "Cut/VALORANT"};
  for (int i = 0; i < clip_count; ++i) {
    const fs::path clip = out / games[i % 4] / ("Replay_" + std::to_string(i) + ".mkv");
    fs::create_directories(clip.parent_path());
    fs::copy_file(original, clip);
    fs::last_write_time(clip, fs::last_write_time(original) - std::chrono::seconds(i));
    library::ClipMeta meta;
    meta.game_name = games[i % 4];
    meta.mode = "replay";
    meta.tracks = {"Mixed audio", "System", "Microphone"};
    meta.events = {{1.5, "kill", "Kill"}, {2.5, "round", "Round 2"}};
    library.index().store(clip.string(), meta);
  }

  auto list = [&] {
    auto entries = library::collect_clips(library.clip_files(), out, library::default_list_limit);
    return library::clip_list_reply(entries).text.size();
  };
  auto start = Clock::now();
  const std::size_t reply_bytes = list();
  std::printf("list_clips, first listing of %d clips (ffprobe on each): %.1f ms\n", clip_count,
              milliseconds_since(start));
  std::vector<double> times;
  for (int run = 0; run < runs; ++run) {
    start = Clock::now();
    list();
    times.push_back(milliseconds_since(start));
  }
  std::sort(times.begin(), times.end());
  std::printf(
      "list_clips over %d probed clips: median %.1f ms, fastest %.1f ms, slowest %.1f ms "
      "(%d runs, reply %zu bytes)\n",
      clip_count, times[runs / 2], times.front(), times.back(), runs, reply_bytes);
  return 0;
}
