// Times list_clips as the command does it (the walk, the index facts, the probes and the reply
// text) beside its peers: the first listing of 500 clips, which runs ffprobe on each, beside
// `find | xargs -P4 ffprobe` of the same files, with the writes of "probe.json" it made; and the
// listings after it, of 500 and of 2,000 clips, beside a `find` walk of the same folder.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/library/commands.hpp"
#include "app/media/tests/media_fixtures.hpp"
#include "common/json/record.hpp"
#include "common/json/write.hpp"
#include "platform/fake/file_manager.hpp"
#include "platform/fake/files.hpp"
#include "platform/fake/trash.hpp"
#include "platform/tests/temporary_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quenda;
using Clock = std::chrono::steady_clock;

double milliseconds_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The median wall time of `runs` runs of the shell command, in milliseconds.
double shell_median(const std::string& command, int runs) {
  std::vector<double> times;
  for (int run = 0; run < runs; ++run) {
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
    times.push_back(milliseconds_since(start));
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

struct Bench {
  platform::testing::TemporaryFolder folder;
  fs::path out = folder / "out";
  fs::path original = folder / "original.mkv";
  platform::fake::FakeFiles files;
  platform::fake::FakeTrash trash{folder / "trash"};
  platform::fake::FakeFileManager file_manager;
  library::Library library{
      {files, platform::real_process_launcher(), trash, file_manager, platform::real_volumes()},
      QUENDA_RUNTIME_DIR,
      folder / "data",
      1};
  int clips = 0;

  // The index knows every clip the bench will make, as "clips.json" before the first listing.
  explicit Bench(int most) {
    media::testing::make_clip(original, 3);
    std::string index = "{";
    for (int i = 0; i < most; ++i) {
      library::ClipMeta meta;
      meta.game_name = game(i);
      meta.mode = "replay";
      meta.tracks = {"Mixed audio", "System", "Microphone"};
      meta.events = {{1.5, "kill", "Kill"}, {2.5, "round", "Round 2"}};
      if (i > 0) index += ',';
      json::write_string(index, clip(i).string());
      index += ':' + record::to_compact(meta);
    }
    fs::create_directories(folder / "data");
    std::ofstream(folder / "data" / "clips.json") << index << '}';
  }

  static const char* game(int i) {
    const char* games[] = {"", "VALORANT", "Counter-Strike 2", "Cut/VALORANT"};
    return games[i % 4];
  }
  fs::path clip(int i) const { return out / game(i) / ("Replay_" + std::to_string(i) + ".mkv"); }

  // Adds clips until there are `count`, spread over the game folders and the Cut folder.
  void grow_to(int count) {
    for (; clips < count; ++clips) {
      fs::create_directories(clip(clips).parent_path());
      fs::copy_file(original, clip(clips));
      fs::last_write_time(clip(clips), fs::last_write_time(original) - std::chrono::seconds(clips));
    }
  }

  std::size_t list() {
    auto entries = library::collect_clips(library.clip_files(), out, library::default_list_limit);
    return library::clip_list_reply(entries).text.size();
  }

  std::size_t probe_json_writes() {
    std::size_t writes = 0;
    for (const auto& [operation, path] : files.calls()) {
      const bool probe_json =
          path.filename() == "probe.json" || path.filename().native().starts_with(".probe.json");
      writes += operation == platform::fake::FileOperation::write && probe_json ? 1 : 0;
    }
    return writes;
  }

  // The median of `runs` cached listings.
  double cached_median(int runs, std::size_t& reply_bytes) {
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
      const auto start = Clock::now();
      reply_bytes = list();
      times.push_back(milliseconds_since(start));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
  }
};

}  // namespace

int main() {
  constexpr int runs = 21;
  Bench bench(2000);
  bench.grow_to(500);
  const std::string find = "find '" + bench.out.string() + "' -type f -name '*.mkv'";
  const std::string ffprobe = (fs::path(QUENDA_RUNTIME_DIR) / "ffmpeg" / "ffprobe").string();
  const double peer_first =
      shell_median(find + " -print0 | xargs -0 -n1 -P4 " + ffprobe +
                       " -v error -print_format json -show_format -show_streams > /dev/null",
                   1);
  auto start = Clock::now();
  bench.list();
  const double first = milliseconds_since(start);
  std::printf(
      "list_clips, first listing of 500 clips (ffprobe on each): %.0f ms; "
      "find | xargs -P4 ffprobe: %.0f ms (%.2fx); probe.json written %zu times\n",
      first, peer_first, first / peer_first, bench.probe_json_writes());

  for (int count : {500, 2000}) {
    bench.grow_to(count);
    bench.list();  // probes the new clips
    std::size_t reply_bytes = 0;
    const double cached = bench.cached_median(runs, reply_bytes);
    const double walk = shell_median(find + " > /dev/null", runs);
    std::printf(
        "list_clips over %d probed clips: median %.1f ms (%.1f us a clip, reply %zu bytes); "
        "find walk: %.1f ms\n",
        count, cached, cached * 1000 / count, reply_bytes, walk);
  }
  return 0;
}
