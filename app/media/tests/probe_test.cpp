#include "app/media/probe.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "app/media/tests/media_fixtures.hpp"
#include "common/json/parse.hpp"
#include "common/json/write.hpp"
#include "platform/fake/files.hpp"
#include "platform/tests/temporary_folder.hpp"

namespace quenda::media {
namespace {

namespace fs = std::filesystem;

// The real launcher, counting what it starts.
class CountingLauncher final : public platform::ProcessLauncher {
 public:
  Result<platform::Child> start(const platform::ProgramStart& start) override {
    ++starts;
    return platform::real_process_launcher().start(start);
  }
  // Atomic, because the worker threads of a batch start programs at the same time.
  std::atomic<int> starts{0};
};

class ProbeTest : public ::testing::Test {
 protected:
  platform::testing::TemporaryFolder folder;
  CountingLauncher launcher;
  MediaTools tools{QUENDA_RUNTIME_DIR, folder / "data", platform::real_files(), launcher};

  // Reads the file itself rather than asking a cache. A file not written yet counts as an empty
  // object, while one that does not parse gives null.
  json::Value probe_file() {
    auto text = platform::real_files().read(folder / "data" / "cache" / "probe.json");
    if (!text) return json::Object{};
    auto parsed = json::parse(*text);
    return parsed ? *parsed : json::Value();
  }
};

TEST_F(ProbeTest, DescribesAClipWithVideoAndTitledTracks) {
  // Both containers are tried, as they store track names differently.
  for (const char* name : {"clip.mkv", "clip.mp4"}) {
    SCOPED_TRACE(name);
    const fs::path clip = folder / name;
    testing::make_clip(clip, 2);
    ProbeCache cache(tools);
    auto probe = cache.probe_clip(clip.string());
    ASSERT_TRUE(probe.has_value());
    // Compared as text, since that also checks the order of the keys; finding it at position 0
    // means the record starts so.
    const std::string text = json::to_compact(*probe);
    // Keys in byte order at every level.
    EXPECT_EQ(text.find(R"({"audio":[{"channels":1,"codec":"aac","index":0,"title":"System"},)"
                        R"({"channels":1,"codec":"aac","index":1,"title":"Microphone"}],)"
                        R"("duration":)"),
              0u)
        << text;
    const json::Value* video = probe->find("video");
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(*video->find("codec"), json::Value("h264"));
    EXPECT_EQ(*video->find("width"), json::Value(160));
    EXPECT_EQ(*video->find("height"), json::Value(90));
    EXPECT_EQ(*video->find("fps"), json::Value(30.0));
    EXPECT_TRUE(video->find("bitrate")->is_unsigned());
    const double duration = probe->find("duration")->as_floating();
    // Encoded audio comes in whole frames, so the length can differ a little from the 2 seconds
    // asked for.
    EXPECT_NEAR(duration, 2.0, 0.1);
  }
}

TEST_F(ProbeTest, ASecondProbeStartsNoFfprobeAndAChangedFileIsProbedAgain) {
  const fs::path clip = folder / "clip.mkv";
  testing::make_clip(clip, 1);
  ProbeCache cache(tools);
  // make_clip uses the real launcher directly, so this count moves only when a probe starts
  // ffprobe.
  const int before = launcher.starts;
  auto first = cache.probe_clip(clip.string());
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(launcher.starts, before + 1);
  EXPECT_EQ(cache.probe_clip(clip.string()), first);
  EXPECT_EQ(launcher.starts, before + 1);

  // A new cache loads "probe.json" and still needs no ffprobe.
  ProbeCache reloaded(tools);
  // The first cache is still alive here; its record is on disk because probe_clip saves at once.
  EXPECT_EQ(reloaded.probe_clip(clip.string()), first);
  EXPECT_EQ(launcher.starts, before + 1);

  // The path stays the same, but the new size and time give a new key, so ffprobe runs a second
  // time.
  testing::make_clip(clip, 3);
  auto longer = reloaded.probe_clip(clip.string());
  ASSERT_TRUE(longer.has_value());
  EXPECT_EQ(launcher.starts, before + 2);
  EXPECT_GT(longer->find("duration")->as_floating(), first->find("duration")->as_floating());
  // The record of the shorter clip stays under its old key, which makes two.
  EXPECT_EQ(probe_file().as_object().size(), 2u);
}

TEST_F(ProbeTest, AudioOnlyFileHasNoVideo) {
  const fs::path clip = folder / "sound.mkv";
  testing::make_clip(clip, 1, /*with_video=*/false);
  ProbeCache cache(tools);
  auto probe = cache.probe_clip(clip.string());
  ASSERT_TRUE(probe.has_value());
  EXPECT_TRUE(probe->find("video")->is_null());
  EXPECT_EQ(probe->find("audio")->as_array().size(), 2u);
  // The first audio track has index 0 with or without a video stream.
  EXPECT_EQ(*probe->find("audio")->as_array()[0].find("index"), json::Value(0));
}

TEST_F(ProbeTest, MissingFileOrMissingProgramGivesNoRecordAndCachesNothing) {
  ProbeCache cache(tools);
  const fs::path clip = folder / "later.mkv";
  // The file does not exist yet. No record is kept, so it can still be probed once it is there.
  EXPECT_EQ(cache.probe_clip(clip.string()), std::nullopt);
  EXPECT_TRUE(probe_file().as_object().empty());

  MediaTools without_ffmpeg(folder / "no-runtime", folder / "data", platform::real_files(),
                            launcher);
  EXPECT_EQ(without_ffmpeg.ffprobe_path(), folder / "no-runtime" / "ffmpeg" / "ffprobe");
  // The clip exists from here on, so the next failure can only come from the missing program.
  testing::make_clip(clip, 1);
  ProbeCache without(without_ffmpeg);
  EXPECT_EQ(without.probe_clip(clip.string()), std::nullopt);
  EXPECT_TRUE(probe_file().as_object().empty());
}

TEST_F(ProbeTest, FourWorkersProbeAFloodingFfprobeWithoutStalling) {
  const fs::path runtime = folder / "runtime";
  fs::create_directories(runtime / "ffmpeg");
  fs::create_symlink(QUENDA_FAKE_FFPROBE, runtime / "ffmpeg" / "ffprobe");
  MediaTools flooding(runtime, folder / "data", platform::real_files(), launcher);
  std::vector<std::string> paths;
  for (int i = 0; i < 40; ++i) {
    paths.push_back((folder / ("clip" + std::to_string(i) + ".mp4")).string());
    std::ofstream(paths.back()) << i;
  }
  ProbeCache cache(flooding);
  auto probes = probe_all(cache, paths);
  ASSERT_EQ(probes.size(), 40u);
  for (const auto& probe : probes) {
    ASSERT_TRUE(probe.has_value());
    EXPECT_EQ(*probe->find("duration"), json::Value(1.5));
  }
  EXPECT_EQ(probe_file().as_object().size(), 40u);
}

TEST_F(ProbeTest, ListingsAtOnceProbeEachFileOnce) {
  const fs::path runtime = folder / "runtime";
  fs::create_directories(runtime / "ffmpeg");
  fs::create_symlink(QUENDA_FAKE_FFPROBE, runtime / "ffmpeg" / "ffprobe");
  MediaTools counted(runtime, folder / "data", platform::real_files(), launcher);
  std::vector<std::string> paths;
  for (int i = 0; i < 12; ++i) {
    paths.push_back((folder / ("clip" + std::to_string(i) + ".mp4")).string());
    std::ofstream(paths.back()) << i;
  }
  ProbeCache cache(counted);
  // Sized before the threads start, because each thread keeps a reference to its element and
  // growth would move them.
  std::vector<std::vector<std::optional<ClipProbe>>> listings(3);
  {
    // The inner scope joins the three threads at its end, before their results are read.
    std::vector<std::jthread> listing;
    for (auto& probes : listings)
      listing.emplace_back([&] { probes = probe_all(cache, paths); });
  }
  for (const auto& probes : listings) {
    ASSERT_EQ(probes.size(), 12u);
    for (const auto& probe : probes)
      EXPECT_TRUE(probe.has_value());
  }
  // Three listings ask for 12 files each, 36 lookups in all, yet each file costs one start: the
  // other lookups wait or find the record.
  EXPECT_EQ(launcher.starts.load(), 12);
}

TEST_F(ProbeTest, ABatchWritesTheFileOnceAndOnlyWhenSomethingIsNew) {
  const fs::path runtime = folder / "runtime";
  fs::create_directories(runtime / "ffmpeg");
  fs::create_symlink(QUENDA_FAKE_FFPROBE, runtime / "ffmpeg" / "ffprobe");
  // The fake records the calls, which makes writes countable. Its writes must also reach the disk,
  // as probe_file reads the real file.
  platform::fake::FakeFiles files;
  MediaTools counted(runtime, folder / "data", files, launcher);
  auto writes = [&] {
    int count = 0;
    for (const auto& [operation, path] : files.calls())
      count += operation == platform::fake::FileOperation::write ? 1 : 0;
    return count;
  };
  std::vector<std::string> paths;
  for (int i = 0; i < 12; ++i) {
    paths.push_back((folder / ("clip" + std::to_string(i) + ".mp4")).string());
    std::ofstream(paths.back()) << i;
  }
  {
    ProbeCache cache(counted);
    probe_all(cache, paths);
    EXPECT_EQ(writes(), 1);
    EXPECT_EQ(probe_file().as_object().size(), 12u);
    // All 12 keys are in memory now, so nothing is unsaved and the count of writes stays at 1.
    probe_all(cache, paths);
    EXPECT_EQ(writes(), 1);
    // One byte becomes six, so this path gets a new key: one more write, and 13 entries with the
    // old one kept.
    std::ofstream(paths.front()) << "longer";
    probe_all(cache, paths);
    EXPECT_EQ(writes(), 2);
    EXPECT_EQ(probe_file().as_object().size(), 13u);
    // A probe left to a later save is written when the cache goes, at the latest.
    std::ofstream(paths.back()) << "longer";
    // The record is made but not written, so the count is still 2 on the next line. The cache's
    // destructor at the end of the scope makes the third write, with 14 entries.
    ASSERT_TRUE(cache.probe_unsaved(paths.back()));
    EXPECT_EQ(writes(), 2);
  }
  EXPECT_EQ(writes(), 3);
  EXPECT_EQ(probe_file().as_object().size(), 14u);
}

json::Value parsed(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? *value : json::Value();
}

TEST(ProbeRecordTest, ReadsFfprobeOutputAsTheRecordLaysItOut) {
  // `what` is printed when a case fails; `record` is the exact text expected for the `ffprobe`
  // input.
  struct Case {
    const char* what;
    const char* ffprobe;
    const char* record;
  };
  // In the audio case the second video and the data stream are left out, and the four audio
  // streams are numbered 0 to 3. In the case of unreadable rates "-1" is refused first, then the
  // container's "N/A", which leaves null.
  const Case cases[] = {
      {"no members", "{}", R"({"audio":[],"duration":0.0,"video":null})"},
      {"average rate 0/0 falls back to the real rate; container bit rate",
       R"({"format":{"duration":"12.5","bit_rate":"8000000"},"streams":[{"codec_type":"video",)"
       R"("codec_name":"h264","width":1920,"height":1080,"avg_frame_rate":"0/0",)"
       R"("r_frame_rate":"60/1"}]})",
       R"({"audio":[],"duration":12.5,"video":{"bitrate":8000000,"codec":"h264","fps":60.0,)"
       R"("height":1080,"width":1920}})"},
      {"NTSC rate rounded, stream bit rate, no size",
       R"({"streams":[{"codec_type":"video","avg_frame_rate":"30000/1001","bit_rate":"+42"}]})",
       R"({"audio":[],"duration":0.0,"video":{"bitrate":42,"codec":null,"fps":29.97,)"
       R"("height":null,"width":null}})"},
      {"unreadable bit rates give null",
       R"({"format":{"bit_rate":"N/A"},"streams":[{"codec_type":"video","bit_rate":"-1"}]})",
       R"({"audio":[],"duration":0.0,"video":{"bitrate":null,"codec":null,"fps":0.0,)"
       R"("height":null,"width":null}})"},
      {"audio numbered among audio streams; titles, names and SoundHandler",
       R"({"streams":[{"codec_type":"video"},{"codec_type":"video","codec_name":"second"},)"
       R"({"codec_type":"audio","tags":{"handler_name":"SoundHandler"}},)"
       R"({"codec_type":"data"},)"
       R"({"codec_type":"audio","tags":{"title":"Track 2 - System","handler_name":"x"}},)"
       R"({"codec_type":"audio","tags":{"title":"","name":"n"}},)"
       R"({"codec_type":"audio","tags":{"name":"Voice"},"channels":6,"codec_name":"opus"}]})",
       R"({"audio":[{"channels":null,"codec":null,"index":0,"title":""},)"
       R"({"channels":null,"codec":null,"index":1,"title":"Track 2 - System"},)"
       R"({"channels":null,"codec":null,"index":2,"title":""},)"
       R"({"channels":6,"codec":"opus","index":3,"title":"Voice"}],"duration":0.0,)"
       R"("video":{"bitrate":null,"codec":null,"fps":0.0,"height":null,"width":null}})"},
      {"duration not finite or unreadable", R"({"format":{"duration":"inf"}})",
       R"({"audio":[],"duration":null,"video":null})"},
      {"duration not a text", R"({"format":{"duration":3}})",
       R"({"audio":[],"duration":0.0,"video":null})"},
  };
  for (const Case& c : cases) {
    // Whole texts are compared, so key order and number form count too: a rate must read 60.0, not
    // 60.
    EXPECT_EQ(json::to_compact(probe_from_ffprobe(parsed(c.ffprobe))), c.record) << c.what;
  }
}

}  // namespace
}  // namespace quenda::media
