/*
 * Checks the clip-folder watcher in two ways: a table of made-up events for folder_event_counts,
 * and real file changes seen by a running watch. The fixture puts a recorder in place of the index
 * prune, and the watch thread fills it while the test thread reads it, so both take the fixture's
 * mutex. The tests work by time: they change files, wait past the 400 ms quiet time and count the
 * refreshes recorded.
 */
#include "app/shell/watchers/folder_watch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/shell/tests/fixture.hpp"
#include "platform/testing/test_services.hpp"

namespace quenda::app {
namespace {

namespace fs = std::filesystem;
using platform::FolderChange;
using Clock = std::chrono::steady_clock;

// The folder watch's thread, by the 15 bytes of its name that Linux keeps.
constexpr char kWatchThread[] = "quenda-folder-w";

// Linux lists each thread of the process as a directory whose "comm" file holds its name and a
// newline, which getline drops. A thread that ends meanwhile leaves the text empty and is not
// counted.
int threads_named(const std::string& name) {
  int count = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string text;
    std::getline(comm, text);
    count += text == name;
  }
  return count;
}

TEST(FolderEventCounts, VideosAndFoldersCountTemporaryHiddenAndOtherFilesNever) {
  struct Case {
    FolderChange change;
    std::vector<fs::path> paths;
    bool counts;
  };
  // A folder counts when removed or renamed but not when created. For a rename one video name is
  // enough, as with "a.tmp" becoming "a.mov". Lost events carry no path and count, since anything
  // may have changed.
  const Case cases[] = {
      {FolderChange::created, {"/c/a.mp4"}, true},
      {FolderChange::created, {"/c/a.MKV"}, true},
      {FolderChange::created, {"/c/sub"}, false},
      {FolderChange::created, {"/c/a.png"}, false},
      {FolderChange::created, {"/c/a.mp4.tmp"}, false},
      {FolderChange::created, {"/c/.a.mp4"}, false},
      {FolderChange::removed, {"/c/a.webm"}, true},
      {FolderChange::removed, {"/c/sub"}, true},
      {FolderChange::removed, {"/c/clips.json"}, false},
      {FolderChange::renamed, {"/c/a.tmp", "/c/a.mov"}, true},
      {FolderChange::renamed, {"/c/a.png", "/c/b.jpg"}, false},
      {FolderChange::renamed, {"/c/old", "/c/new"}, true},
      {FolderChange::modified, {"/c/a.mp4"}, false},
      {FolderChange::events_lost, {}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(folder_event_counts({c.change, c.paths}), c.counts) << c.paths.front();
  }
}

class FolderWatchTest : public ::testing::Test, public testing::ShellFixture {
 protected:
  FolderWatchTest() {
    app.install_state(std::make_unique<AppState>(records::Settings{}, json::Value()));
    // Set before the watch starts, so that no refresh can reach the real index or go unrecorded.
    app.ports().clips.prune_index = [this](const std::string& folder) {
      std::lock_guard lock(mutex);
      prunes.push_back({folder, Clock::now()});
    };
    start_folder_watch(app, clips.string());
  }
  // The watch thread ends before the members its hook writes go.
  ~FolderWatchTest() override {
    auto& slot = app.slots().watched_folder;
    std::lock_guard lock(slot.mutex);
    // The watch goes before its channel closes, the order WatchedFolder's own destructor keeps.
    slot.watch.reset();
    if (slot.channel) slot.channel->close();
  }

  // Makes the change from another process, as a file manager would. A failed ASSERT leaves this
  // helper but not the test that called it.
  void run(std::vector<std::string> argv) {
    ASSERT_EQ(quenda::testing::wait_for(
                  quenda::testing::spawn(argv, quenda::testing::environment_with({}))),
              0);
  }
  // The refreshes within the quiet time and a margin after the last change.
  std::size_t refreshes_after_quiet() {
    // 400 ms of quiet and 500 ms of margin. The exchange below empties the list, so each call
    // counts just the refreshes since the one before.
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    std::lock_guard lock(mutex);
    return std::exchange(prunes, {}).size();
  }

  // Neither "missing" nor "clips" exists yet, so starting the watch has to create both levels.
  fs::path clips = folder / "missing" / "clips";
  std::mutex mutex;
  std::vector<std::pair<std::string, Clock::time_point>> prunes;
};

TEST_F(FolderWatchTest, TenCopiesGiveOneRefreshAfterTheQuietTime) {
  EXPECT_TRUE(fs::is_directory(clips));
  // Written outside the watched folder, so the source file itself raises no event.
  std::ofstream(folder / "a.mp4") << "video";
  Clock::time_point last;
  for (int i = 0; i < 10; ++i) {
    // Copied here, not by a program: starting one can take longer than the quiet time on a
    // loaded machine, and the copies then rightly give two refreshes.
    last = Clock::now();  // before the copy makes its file
    fs::copy_file(folder / "a.mp4", clips / (std::to_string(i) + ".mp4"));
    // Shorter than the 400 ms quiet time, so each copy puts the refresh off again and the ten form
    // one burst.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(quenda::testing::wait_until([&] {
    std::lock_guard lock(mutex);
    return !prunes.empty();
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(900));  // no second refresh follows
  std::lock_guard lock(mutex);
  ASSERT_EQ(prunes.size(), 1u);
  EXPECT_EQ(prunes[0].first, clips.string());
  auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(prunes[0].second - last);
  // `last` was taken before the final copy, so the measured delay can only be longer than the
  // quiet time, not shorter.
  EXPECT_GE(delay.count(), 400);
  EXPECT_LT(delay.count(), 1500);  // 400 ms and the time the watch takes on a loaded machine
  auto changed = events_named("library://changed");
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].payload_json, R"({"external":true})");
}

TEST_F(FolderWatchTest, FoldersRenamesAndOtherFilesCountAsTheClipListNeeds) {
  // An empty new folder gives no refresh, but the next step shows that the watch has begun to
  // follow it.
  run({"mkdir", (clips / "sub").string()});
  EXPECT_EQ(refreshes_after_quiet(), 0u);
  std::ofstream(clips / "sub" / "in-sub.mkv") << "video";
  EXPECT_EQ(refreshes_after_quiet(), 1u);
  run({"rm", (clips / "sub" / "in-sub.mkv").string()});
  EXPECT_EQ(refreshes_after_quiet(), 1u);
  run({"rmdir", (clips / "sub").string()});
  EXPECT_EQ(refreshes_after_quiet(), 1u);
  std::ofstream(clips / "x.tmp") << "video";
  EXPECT_EQ(refreshes_after_quiet(), 0u);
  // The temporary name gave nothing; the rename to a video name is what brings the clip into the
  // list.
  run({"mv", (clips / "x.tmp").string(), (clips / "x.mp4").string()});
  EXPECT_EQ(refreshes_after_quiet(), 1u);
  std::ofstream(clips / "shot.png") << "picture";
  std::ofstream(clips / "notes.json") << "{}";
  run({"mv", (clips / "shot.png").string(), (clips / "shot2.png").string()});
  run({"rm", (clips / "shot2.png").string(), (clips / "notes.json").string()});
  EXPECT_EQ(refreshes_after_quiet(), 0u);
  // A folder moved in with a clip inside, then a clip in a folder below it.
  fs::create_directories(folder / "outside" / "deeper");
  std::ofstream(folder / "outside" / "old.mp4") << "video";
  run({"mv", (folder / "outside").string(), (clips / "moved-in").string()});
  EXPECT_EQ(refreshes_after_quiet(), 1u);
  // "deeper" existed before its parent was moved in, so the watch must take in the whole moved
  // tree, not just its top folder.
  std::ofstream(clips / "moved-in" / "deeper" / "new.webm") << "video";
  EXPECT_EQ(refreshes_after_quiet(), 1u);
}

TEST_F(FolderWatchTest, TheSameFolderKeepsOneThreadAndAnotherEndsTheFirst) {
  start_folder_watch(app, clips.string());
  // The fixture has already started this watch. The thread may take a moment to get its name, and
  // the 200 ms after that give a wrongly started second one time to appear.
  ASSERT_TRUE(quenda::testing::wait_until([] { return threads_named(kWatchThread) == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(threads_named(kWatchThread), 1);
  fs::path other = folder / "other";
  start_folder_watch(app, other.string());
  EXPECT_TRUE(quenda::testing::wait_until([] { return threads_named(kWatchThread) == 1; }));
  std::ofstream(clips / "old-folder.mp4") << "video";
  EXPECT_EQ(refreshes_after_quiet(), 0u);
  std::ofstream(other / "new-folder.mp4") << "video";
  // Waits by hand instead of through refreshes_after_quiet, because the folder of the refresh is
  // checked as well as the number.
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  std::lock_guard lock(mutex);
  ASSERT_EQ(prunes.size(), 1u);
  EXPECT_EQ(prunes[0].first, other.string());
}

}  // namespace
}  // namespace quenda::app
