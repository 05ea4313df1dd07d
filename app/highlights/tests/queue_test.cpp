// The scan queue with the scripted fake FFmpeg: what it skips, its order, what it stores.
#include "app/highlights/queue.hpp"

#include <gtest/gtest.h>

#include <condition_variable>

#include "app/highlights/tests/scan_fixture.hpp"
#include "app/library/filing.hpp"
#include "common/json/parse.hpp"
#include "common/json/write.hpp"
#include "platform/testing/test_services.hpp"

namespace quenda::highlights {
namespace {

namespace fs = std::filesystem;
using records::ClipMeta;
using records::Event;

// One event as the queue sent it, held as own copies because the tests read it after the callback
// has returned. The payload is parsed, so it can be compared by value.
struct SentEvent {
  std::string name;
  json::Value payload;
};

// Runs the queue on an index and media tools that use real files, with only the FFmpeg programs
// faked. The queue's callback appends to `events` while the test reads it, so both sides take
// `mutex`.
class QueueTest : public testing::ScriptedClips {
 protected:
  library::ClipIndex index{platform::real_files(), folder / "data" / "clips.json"};
  media::MediaTools media{runtime, folder / "data", platform::real_files(),
                          platform::real_process_launcher()};
  std::mutex mutex;
  std::condition_variable sent;
  std::vector<SentEvent> events;
  // Built in SetUp, once the folders and the fake programs exist. As the last member it is
  // destroyed first, while the index, the media tools, `events` and `mutex` that it uses are still
  // there.
  std::optional<ScanQueue> queue;

  void SetUp() override {
    testing::ScriptedClips::SetUp();
    fs::create_directories(folder / "data");
    queue.emplace(ScanServices{index, media, platform::real_process_launcher(),
                               [this](std::string_view name, const app::JsonText& payload) {
                                 std::lock_guard lock(mutex);
                                 events.push_back({std::string(name), *json::parse(payload.text)});
                                 sent.notify_all();
                               }});
  }

  // Waits until the clip's scan has been announced; every item queued before it is done.
  void wait_for_changed(const std::string& path) {
    std::unique_lock lock(mutex);
    // The condition looks through all events so far, so an announcement made before the wait began
    // is found as well. For the same reason, a second wait for the same path returns at once.
    const bool seen = sent.wait_for(lock, quenda::testing::scaled(std::chrono::seconds(120)), [&] {
      return std::any_of(events.begin(), events.end(), [&](const SentEvent& e) {
        return e.name == "library://changed" && *e.payload.find("path") == json::Value(path);
      });
    });
    ASSERT_TRUE(seen) << path;
  }
  // Gives each event as its name and compact JSON on one line, in the order received.
  std::vector<std::string> announced() {
    std::lock_guard lock(mutex);
    std::vector<std::string> lines;
    for (const SentEvent& e : events)
      lines.push_back(e.name + " " + json::to_compact(e.payload));
    return lines;
  }
  // A record with one event and a game name, so a test can tell a scan that replaced the events
  // from one that replaced the whole record.
  static ClipMeta scanned_by(std::uint32_t version) {
    ClipMeta meta;
    meta.game_name = "VALORANT";
    meta.events = {{1.0, "kill", "Kill"}};
    meta.scanned = true;
    meta.scan_version = version;
    return meta;
  }
};

TEST_F(QueueTest, ClipsAreScannedOneAfterAnotherInTheOrderQueued) {
  std::vector<std::string> paths;
  // The names are out of alphabetical order, so a queue that sorted its paths would fail here.
  for (const char* name : {"j", "c", "a", "h", "b", "i", "d", "g", "e", "f"})
    paths.push_back(scripted_clip(std::string(name) + ".mkv"));
  for (const std::string& path : paths)
    queue->queue_highlight_scan(path);
  wait_for_changed(paths.back());
  EXPECT_EQ(decoded(), paths);
  const auto lines = announced();
  // Ten clips with two events each. The pairs checked below also show that a clip is finished
  // before the next one reports progress.
  ASSERT_EQ(lines.size(), 20u);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string path = json::to_compact(json::Value(paths[i]));
    EXPECT_EQ(lines[2 * i], "highlights://progress {\"path\":" + path + ",\"t\":0.0}");
    EXPECT_EQ(lines[2 * i + 1], "library://changed {\"path\":" + path + "}");
    const auto meta = index.clip_meta(paths[i]);
    ASSERT_TRUE(meta.has_value());
    // The clip's single dark frame holds no highlight, so the new record has only the scan marks
    // and no events.
    EXPECT_EQ(*meta, (ClipMeta{.scanned = true, .scan_version = 3}));
  }
}

TEST_F(QueueTest, ScannedClipsAndGoneFilesAreSkipped) {
  const std::string current = scripted_clip("current.mkv");
  const std::string older = scripted_clip("older.mkv");
  const std::string gone = (clips / "gone.mkv").string();
  const std::string last = scripted_clip("last.mkv");
  index.store(current, scanned_by(3));
  index.store(older, scanned_by(2));
  // Of the five requests only two lead to a scan: "current" already has version 3, "gone" has no
  // file, and the second "older" comes after its rescan.
  for (const std::string& path : {current, older, gone, older, last})
    queue->queue_highlight_scan(path);
  wait_for_changed(last);
  // The second "older" was scanned by the first one meanwhile.
  EXPECT_EQ(decoded(), (std::vector<std::string>{older, last}));
  // Two events for each of the two scans; a skipped path announces nothing.
  EXPECT_EQ(announced().size(), 4u);
  EXPECT_EQ(index.clip_meta(current), scanned_by(3));
  // The rescan replaces the events and the version but keeps the game name and mode that were
  // stored before.
  ClipMeta rescanned = scanned_by(3);
  rescanned.events.clear();
  EXPECT_EQ(index.clip_meta(older), rescanned);
  EXPECT_FALSE(index.clip_meta(gone).has_value());
}

TEST_F(QueueTest, AFailedScanIsWrittenToStandardErrorAndLeavesTheClipUnscanned) {
  // With 0 frames no ".rgb" file is written, which makes the fake decoder fail.
  const std::string broken = scripted_clip("broken.mkv", 0);
  index.store(broken, ClipMeta{.game_name = "VALORANT"});
  ::testing::internal::CaptureStderr();
  queue->queue_highlight_scan(broken);
  // A failed scan is announced as well. Standard error is collected only after this wait, because
  // the scan may still be running when queue_highlight_scan returns.
  wait_for_changed(broken);
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(errors.find("highlight scan failed for " + broken + ": Could not decode the clip\n"),
            std::string::npos)
      << errors;
  EXPECT_EQ(index.clip_meta(broken), ClipMeta{.game_name = "VALORANT"});
  EXPECT_EQ(announced().size(), 2u);
}

TEST_F(QueueTest, ResetAndStoreGoThroughTheIndex) {
  const fs::path clips_json = folder / "data" / "clips.json";
  reset_scan(index, (clips / "unknown.mkv").string());
  // Resetting a clip the index does not know must not create a record, and so writes no file.
  EXPECT_FALSE(fs::exists(clips_json));

  const std::string clip = (clips / "a.mkv").string();
  index.store(clip, scanned_by(3));
  reset_scan(index, clip);
  // A reset drops the events and the scanned mark but leaves the scan version at 3 and the other
  // facts alone.
  ClipMeta reset = scanned_by(3);
  reset.events.clear();
  reset.scanned = false;
  EXPECT_EQ(index.clip_meta(clip), reset);

  const std::vector<Event> found = {{2.0, "kill", "Kill"}, {10.0, "round", "Round"}};
  const std::string fresh = (clips / "fresh.mkv").string();
  store_scan_result(index, fresh, found);
  EXPECT_EQ(index.clip_meta(fresh),
            (ClipMeta{.events = found, .scanned = true, .scan_version = 3}));
  // Reads the file itself, since the index would answer from memory even if the save had gone
  // wrong.
  std::ifstream saved(clips_json);
  const std::string text(std::istreambuf_iterator<char>(saved), {});
  EXPECT_NE(text.find("\"scanVersion\":3"), std::string::npos) << text;
}

TEST_F(QueueTest, AFiledValorantReplayIsScannedOnce) {
  library::FilingServices filing{
      platform::real_files(), index,
      [this](const std::string& path) { queue->queue_highlight_scan(path); }, 1};
  records::Settings settings;
  settings.output_dir = clips.string();
  // Without game folders the clips stay where they are, so filing returns the path it was given.
  settings.organize_by_game = false;
  const std::string valorant = scripted_clip("Replay_1.mp4");
  const std::string other = scripted_clip("Replay_2.mp4");
  // The other game's clip is filed first. Had it been queued, the queue's order would put it ahead
  // of the VALORANT clip in decoded().
  EXPECT_EQ(library::file_saved_clip(filing, other, "cs2.exe", settings, "replay", json::Value()),
            other);
  EXPECT_EQ(library::file_saved_clip(filing, valorant, "VALORANT-Win64-Shipping.exe", settings,
                                     "replay", json::Value()),
            valorant);
  wait_for_changed(valorant);
  EXPECT_EQ(decoded(), std::vector<std::string>{valorant});
  const auto meta = index.clip_meta(valorant);
  ASSERT_TRUE(meta.has_value());
  EXPECT_EQ(meta->game_name, "VALORANT");
  EXPECT_TRUE(meta->scanned);
  EXPECT_EQ(meta->scan_version, 3u);
}

}  // namespace
}  // namespace quenda::highlights
