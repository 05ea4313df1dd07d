/*
 * Checks the name helpers of the clip index, then what storing, cutting, removing and pruning
 * leave in "clips.json". The indexes write into a real temporary folder through fake files, which
 * can fail a chosen operation and record the calls, and they take their time from a fixed clock.
 * Tests change one index and then read the file back, either as a map or through a second index,
 * so that what was saved is checked and not only what is in memory. Damaged files, failed saves
 * and log lines are covered the same way.
 */
#include "app/library/clip_index.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>

#include "common/json/parse.hpp"
#include "common/json/record.hpp"
#include "common/log.hpp"
#include "platform/fake/files.hpp"
#include "platform/paths.hpp"
#include "platform/tests/temporary_folder.hpp"

namespace quenda::library {
namespace {

namespace fs = std::filesystem;
using records::Event;

TEST(ClipNamesTest, KeysStemsAndModes) {
  // This platform's file names are case-sensitive byte strings: the key is the path itself.
  EXPECT_EQ(clip_key("/videos/Replay_1.MP4"), "/videos/Replay_1.MP4");
  EXPECT_NE(clip_key("/videos/Replay_1.MP4"), clip_key("/videos/replay_1.mp4"));
  EXPECT_EQ(clip_key("/videos/./a.mp4"), "/videos/./a.mp4");

  struct StemCase {
    const char* stem;
    std::optional<std::string> source;
  };
  // The last marker decides: the third stem is cut at "_discord_" and keeps its earlier
  // "_trimmed_" part. Markers match in either case, and the source comes back in lower case,
  // beyond ASCII too. A stem that begins with the marker has an empty source, which differs from
  // having none.
  const StemCase stems[] = {
      {"clip", std::nullopt},
      {"_trimmed_x", ""},
      {"Replay_2024_trimmed_12-00-00_discord_5", "replay_2024_trimmed_12-00-00"},
      {"Replay_1_MESSENGER_2", "replay_1"},
      {"Ärger_Trimmed_1", "ärger"},
  };
  for (const auto& c : stems)
    EXPECT_EQ(cut_source_stem(c.stem), c.source) << c.stem;

  // The prefix counts only with its underscore and its capital letter, so "Replay" and "replay_1"
  // are unknown while a bare "Replay_" is enough.
  const std::pair<const char*, const char*> modes[] = {
      {"Recording_", "recording"},  {"Recording", "unknown"}, {"Replay", "unknown"},
      {"replay_1", "unknown"},      {"Replay_", "replay"},    {"Replay_2024-01-01", "replay"},
      {"Recording_1", "recording"}, {"Clip", "unknown"},
  };
  for (const auto& [stem, mode] : modes)
    EXPECT_EQ(clip_mode_from_name(stem), mode) << stem;
}

class ClipIndexTest : public ::testing::Test {
 protected:
  platform::testing::TemporaryFolder folder;
  platform::fake::FakeFiles files;
  // Read by make_index at each call, so a test can point it elsewhere before making its index.
  fs::path clips_json = folder / "data" / "clips.json";

  ClipIndex make_index() {
    // The fixed clock makes the savedAt of a recorded cut predictable: 1700000000 in the expected
    // files below.
    return ClipIndex(files, clips_json, [] { return std::uint64_t{1700000000}; });
  }

  std::string file_text(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The names in the data folder: no temporary file may be left.
  std::vector<std::string> data_files() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder / "data")) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  void write_file(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
};

// "clips.json" read back as a sorted map.
std::map<std::string, ClipMeta> read_index(std::string_view text) {
  auto parsed = json::parse(text);
  // A failed check does not end the test here; the empty map returned next lets the caller's own
  // comparison run without touching a missing object.
  EXPECT_TRUE(parsed.ok() && parsed->is_object()) << text;
  std::map<std::string, ClipMeta> clips;
  if (!parsed || !parsed->is_object()) return clips;
  for (const auto& member : parsed->as_object()) {
    // Comparing entries as records in a sorted map keeps the order of keys in the file out of the
    // result.
    auto meta = record::read_value<ClipMeta>(member.value);
    EXPECT_TRUE(meta.ok()) << member.key;
    if (meta) clips[member.key] = *meta;
  }
  return clips;
}

ClipMeta scanned_source() {
  ClipMeta meta;
  meta.game = "VALORANT-Win64-Shipping.exe";
  meta.game_name = "VALORANT";
  meta.mode = "replay";
  meta.tracks = {"Mixed audio"};
  meta.saved_at = 5;
  meta.scanned = true;
  meta.scan_version = 3;
  // The times are chosen around the range 2 to 5 used below: one before it, one on each end and
  // one after it.
  meta.events = {{1.0, "kill", "a"}, {2.0, "ace", "b"}, {5.0, "round", "c"}, {6.5, "kill", "d"}};
  return meta;
}

TEST_F(ClipIndexTest, RecordCutLeavesExactlyTheExpectedFile) {
  // Stops before "cuts", because the cases differ from there on. The last case cuts it shorter
  // still, before "tracks", as trimming in place replaces the tracks as well.
  const std::string meta_of_source =
      R"({"game":"VALORANT-Win64-Shipping.exe","gameName":"VALORANT","mode":"replay",)"
      R"("tracks":["Mixed audio"],"savedAt":5,"cutFrom":"","cutRange":[],)";
  struct Case {
    const char* what;
    bool source_known;
    std::vector<const char*> outputs;  // exported one after the other
    std::string expected;              // "clips.json" when keys are sorted
  };
  const Case cases[] = {
      {"a new cut keeps the events inside the range, shifted, both ends included",
       true,
       {"/v/Cut/a_trimmed_1.mp4"},
       R"({"/v/Cut/a_trimmed_1.mp4":{"game":"VALORANT-Win64-Shipping.exe","gameName":"VALORANT",)"
       R"("mode":"replay","tracks":["T1","T2"],"savedAt":1700000000,"cutFrom":"/v/a.mp4",)"
       R"("cutRange":[2.0,5.0],"cuts":[],"trimmed":false,"events":[{"t":0.0,"kind":"ace",)"
       R"("label":"b"},{"t":3.0,"kind":"round","label":"c"}],"scanned":true,"scanVersion":3},)"
       R"("/v/a.mp4":)" +
           meta_of_source +
           R"("cuts":["/v/Cut/a_trimmed_1.mp4"],"trimmed":false,"events":[{"t":1.0,"kind":)"
           R"("kill","label":"a"},{"t":2.0,"kind":"ace","label":"b"},{"t":5.0,"kind":"round",)"
           R"("label":"c"},{"t":6.5,"kind":"kill","label":"d"}],"scanned":true,"scanVersion":3}})"},
      {"a source without an entry gets one; the cut has no game",
       false,
       {"/v/Cut/a_trimmed_1.mp4"},
       R"({"/v/Cut/a_trimmed_1.mp4":{"game":"","gameName":"","mode":"","tracks":["T1","T2"],)"
       R"("savedAt":1700000000,"cutFrom":"/v/a.mp4","cutRange":[2.0,5.0],"cuts":[],)"
       R"("trimmed":false,"events":[],"scanned":false,"scanVersion":0},"/v/a.mp4":{"game":"",)"
       R"("gameName":"","mode":"","tracks":[],"savedAt":0,"cutFrom":"","cutRange":[],)"
       R"("cuts":["/v/Cut/a_trimmed_1.mp4"],"trimmed":false,"events":[],"scanned":false,)"
       R"("scanVersion":0}})"},
      {"exporting twice to one path lists it once, at the end",
       false,
       {"/v/Cut/x.mp4", "/v/Cut/y.mp4", "/v/Cut/x.mp4"},
       ""},
      {"an export over its own source trims it in place",
       true,
       {"/v/a.mp4"},
       R"({"/v/a.mp4":)" + meta_of_source.substr(0, meta_of_source.find("\"tracks\"")) +
           R"("tracks":["T1","T2"],"savedAt":5,"cutFrom":"","cutRange":[],"cuts":[],)"
           R"("trimmed":true,"events":[{"t":0.0,"kind":"ace","label":"b"},{"t":3.0,)"
           R"("kind":"round","label":"c"}],"scanned":true,"scanVersion":3}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case must start without a file, or its index would load the entries of the case before.
    fs::remove_all(folder / "data");
    ClipIndex index = make_index();
    if (c.source_known) index.store("/v/a.mp4", scanned_source());
    // With the range 2 to 5, the events at 2.0 and 5.0 move to 0.0 and 3.0, and those at 1.0 and
    // 6.5 are dropped.
    for (const char* output : c.outputs)
      index.record_cut("/v/a.mp4", output, {"T1", "T2"}, 2, 5);
    auto written = read_index(file_text(clips_json));
    if (!c.expected.empty()) {
      EXPECT_EQ(written, read_index(c.expected));
    } else {
      // The outputs were x, y and x again: the second export of x takes it out of first place and
      // puts it after y, so the list has two entries and not three.
      EXPECT_EQ(written.at("/v/a.mp4").cuts,
                (std::vector<std::string>{"/v/Cut/y.mp4", "/v/Cut/x.mp4"}));
    }
    EXPECT_EQ(data_files(), std::vector<std::string>{"clips.json"});
  }
}

TEST_F(ClipIndexTest, RecordCutDropsEventsWhoseTimeIsNotANumber) {
  ClipIndex index = make_index();
  ClipMeta source = scanned_source();
  // Comparisons with NaN are false, so a filter that only rejects times before the start or after
  // the end would let this event through, and JSON has no number to write it as.
  source.events.insert(source.events.begin(), {std::nan(""), "kill", "lost"});
  index.store("/v/a.mp4", source);
  // A range starting at 0 and reaching past 6.5 keeps the other four events unshifted, so they can
  // be compared with the source's own.
  index.record_cut("/v/a.mp4", "/v/Cut/b.mp4", {}, 0, 10);
  EXPECT_EQ(index.clip_meta("/v/Cut/b.mp4")->events, scanned_source().events);
  EXPECT_EQ(data_files(), std::vector<std::string>{"clips.json"});
}

TEST_F(ClipIndexTest, TheFileIsOneCompactObjectReadBackByANewIndex) {
  {
    // The inner block ends this index before the next one is made, which leaves the file as the
    // only way for the entries to get across.
    ClipIndex index = make_index();
    index.store("/v/a.mp4", scanned_source());
    index.update("/v/b.mp4", [](ClipMeta& meta) { meta.trimmed = true; });
  }
  const std::string text = file_text(clips_json);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  // These searches work because no key or text stored above holds a colon or comma followed by a
  // space; test data that did would fail them without any change in the format.
  EXPECT_EQ(text.find("\": "), std::string::npos);
  EXPECT_EQ(text.find(", "), std::string::npos);
  ClipIndex reloaded = make_index();
  EXPECT_EQ(reloaded.clip_meta("/v/a.mp4"), scanned_source());
  ASSERT_TRUE(reloaded.clip_meta("/v/b.mp4").has_value());
  EXPECT_TRUE(reloaded.clip_meta("/v/b.mp4")->trimmed);
  reloaded.remove("/v/a.mp4");
  // A third index no longer finds the clip, so the removal reached the file and not just the
  // memory of the index that made it.
  EXPECT_EQ(make_index().clip_meta("/v/a.mp4"), std::nullopt);
}

TEST_F(ClipIndexTest, AnUnreadableFileIsMovedAsideBeforeTheFirstSave) {
  // An array in place of the object, an object that ends too early and one with broken syntax: in
  // each the file as a whole is unusable, unlike the single bad entries of the next test.
  for (const char* text : {R"([{"game":"x"}])", R"({"/v/a.mp4":{"game":"x")", "{\"/v/a.mp4\":[}"}) {
    SCOPED_TRACE(text);
    fs::remove_all(folder / "data");
    write_file(clips_json, text);
    ClipIndex index = make_index();
    EXPECT_EQ(index.clip_meta("/v/a.mp4"), std::nullopt);
    EXPECT_EQ(file_text(clips_json), text);  // reading changes nothing
    index.store("/v/new.mp4", ClipMeta{});
    EXPECT_EQ(file_text(folder / "data" / "clips.json.bad"), text);
    // The one entry is the clip just stored; nothing is salvaged from the damaged text.
    EXPECT_EQ(read_index(file_text(clips_json)).size(), 1u);
    EXPECT_EQ(data_files(), (std::vector<std::string>{"clips.json", "clips.json.bad"}));
  }
}

TEST_F(ClipIndexTest, AnEntryThatCannotBeReadIsDroppedAndTheOthersKept) {
  const std::string good = R"("/v/good.mp4":{"game":"g.exe","events":[{"t":1.5,"kind":"kill",)"
                           R"("label":"a"}],"cutFrom":"/v/src.mp4"})";
  struct Case {
    const char* what;
    std::string text;
    bool moved_aside;
  };
  // A value of the wrong type costs its whole entry, not just the field, and the original file is
  // then kept aside. A byte-order mark alone is skipped and counts as no damage, so that case
  // expects neither a log line nor a copy.
  const Case cases[] = {
      {"a string savedAt", "{" + good + R"(,"/v/bad.mp4":{"game":"b","savedAt":"5"}})", true},
      {"an event time as a string",
       "{" + good + R"(,"/v/bad.mp4":{"events":[{"t":"1","kind":"kill","label":""}]}})", true},
      {"a byte-order mark", "\xef\xbb\xbf{" + good + "}", false},
      {"a mark and a bad entry first",
       "\xef\xbb\xbf{" + std::string(R"("/v/bad.mp4":7,)") + good + "}", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder / "data");
    write_file(clips_json, c.text);
    std::vector<std::string> logged;
    log::set_sink([&](const log::Entry& entry) { logged.emplace_back(entry.message); });
    ClipIndex index = make_index();
    const auto kept = index.clip_meta("/v/good.mp4");
    const auto dropped = index.clip_meta("/v/bad.mp4");
    index.store("/v/new.mp4", ClipMeta{});
    // The sink refers to the local vector, so it is replaced before the first ASSERT, which may
    // leave the test early.
    log::set_sink(log::line_sink([](std::string_view) {}));
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->game, "g.exe");
    EXPECT_EQ(kept->cut_from, "/v/src.mp4");
    EXPECT_EQ(kept->events, (std::vector<Event>{{1.5, "kill", "a"}}));
    EXPECT_EQ(dropped, std::nullopt);
    // The good entry and the new one; the bad entry is not written back.
    EXPECT_EQ(read_index(file_text(clips_json)).size(), 2u);
    if (c.moved_aside) {
      ASSERT_EQ(logged.size(), 1u);
      EXPECT_THAT(logged[0], ::testing::StartsWith("The clip index entry \"/v/bad.mp4\" was "
                                                   "dropped: "));
      EXPECT_EQ(file_text(folder / "data" / "clips.json.bad"), c.text);
      EXPECT_EQ(data_files(), (std::vector<std::string>{"clips.json", "clips.json.bad"}));
    } else {
      EXPECT_TRUE(logged.empty());
      EXPECT_EQ(data_files(), std::vector<std::string>{"clips.json"});
    }
  }
}

TEST_F(ClipIndexTest, AnUnreadableFileThatCannotBeMovedAsideIsNotOverwritten) {
  write_file(clips_json, "{oops");
  write_file(folder / "data" / "clips.json.bad", "older");
  // One failed rename stops the file from being moved aside. The save must then be given up, since
  // writing anyway would destroy the only copy of the old text.
  files.fail(platform::fake::FileOperation::rename, Error("no"), 1);
  ClipIndex index = make_index();
  std::vector<std::string> logged;
  log::set_sink([&](const log::Entry& entry) { logged.emplace_back(entry.message); });
  index.store("/v/new.mp4", ClipMeta{});
  log::set_sink(log::line_sink([](std::string_view) {}));
  EXPECT_EQ(file_text(clips_json), "{oops");
  EXPECT_EQ(logged,
            std::vector<std::string>{"The clip index was not saved: the unreadable " +
                                     platform::quoted(clips_json) + " could not be moved aside"});
  // The next change succeeds, and the older copy aside is kept.
  index.store("/v/other.mp4", ClipMeta{});
  EXPECT_EQ(file_text(folder / "data" / "clips.json.bad"), "older");
  EXPECT_EQ(file_text(folder / "data" / "clips.json.bad.2"), "{oops");
  // The clip stored while saving was impossible stayed in memory and reached the file with the
  // following change.
  EXPECT_TRUE(make_index().clip_meta("/v/new.mp4").has_value());
}

TEST_F(ClipIndexTest, ASaveThatFailsIsLoggedAndTheNextChangeSavesAgain) {
  // A file where the data folder should be: creating the folder fails for real.
  write_file(folder / "data" / "blocked", "");
  clips_json = folder / "data" / "blocked" / "clips.json";
  std::vector<std::string> logged;
  log::set_sink([&](const log::Entry& entry) { logged.emplace_back(entry.message); });
  ClipIndex index = make_index();
  index.store("/v/a.mp4", scanned_source());
  // With the file gone the folder can be created, so the second store succeeds and writes both
  // clips.
  fs::remove(folder / "data" / "blocked");
  index.store("/v/b.mp4", ClipMeta{});
  log::set_sink(log::line_sink([](std::string_view) {}));
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_THAT(logged[0], ::testing::StartsWith("The clip index was not saved: Could not create "
                                               "the folder"));
  EXPECT_EQ(read_index(file_text(clips_json)).size(), 2u);
}

TEST_F(ClipIndexTest, KeysThatAreNoUtf8StillLeaveAReadableFile) {
  ClipIndex index = make_index();
  // The byte E9 is a letter in Latin-1 but not valid UTF-8 here. JSON text has to be UTF-8, so
  // writing the key unchanged could make the whole file unreadable and lose the other entries with
  // it.
  index.store("/v/latin1_\xE9t\xE9.mp4", ClipMeta{});
  index.store("/v/a.mp4", scanned_source());
  EXPECT_EQ(make_index().clip_meta("/v/a.mp4"), scanned_source());
  EXPECT_EQ(data_files(), std::vector<std::string>{"clips.json"});
}

TEST_F(ClipIndexTest, PruneDropsOnlyVanishedClipsBelowTheFolder) {
  const fs::path out = folder / "out";
  write_file(out / "kept.mp4", "x");
  ClipIndex index = make_index();
  // Both "outer" and "out2" begin with the letters of "out", so comparing paths as plain text
  // would wrongly take them for clips below it. Neither file exists, which means only their place
  // protects their entries.
  for (const fs::path& clip : {out / "kept.mp4", out / "gone.mp4", folder / "outer" / "gone.mp4",
                               folder / "out2" / "gone.mp4"}) {
    index.store(clip.string(), ClipMeta{});
  }
  // The second round has nothing left to drop; it checks that a trailing slash does not change
  // which clips count as below the folder.
  for (const std::string& given : {out.string(), out.string() + "/"}) {
    SCOPED_TRACE(given);
    index.prune(given);
    EXPECT_TRUE(index.clip_meta((out / "kept.mp4").string()).has_value());
    EXPECT_FALSE(index.clip_meta((out / "gone.mp4").string()).has_value());
    EXPECT_TRUE(index.clip_meta((folder / "outer" / "gone.mp4").string()).has_value());
    EXPECT_TRUE(index.clip_meta((folder / "out2" / "gone.mp4").string()).has_value());
  }
  // Nothing more to drop: the file is not written again.
  auto writes = [&] {
    const auto calls = files.calls();
    return std::count_if(calls.begin(), calls.end(), [](const auto& call) {
      return call.first == platform::fake::FileOperation::write;
    });
  };
  // The counts are taken just around the call, so the writes of the earlier stores and prunes do
  // not matter.
  const auto writes_before = writes();
  index.prune(out.string());
  const auto writes_after = writes();
  EXPECT_EQ(writes_after, writes_before);
}

}  // namespace
}  // namespace quenda::library
