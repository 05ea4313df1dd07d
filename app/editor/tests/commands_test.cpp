// The editor's commands through the command bridge: arguments, replies, events, asset scope.
#include "app/editor/commands.hpp"

#include "app/editor/tests/editor_fixture.hpp"
#include "common/json/parse.hpp"
#include "platform/fake/webview.hpp"

namespace quenda::editor {
namespace {

using namespace testing;
using platform::fake::Reply;

// Sends each command the way the page would: the fake shell passes the call to the bridge, which
// runs the registered command and returns its reply as JSON text. The host callbacks given at
// registration record what the commands ask for, namely events, files opened to the page and files
// put on the clipboard. The tests compare those recordings once the reply is back. Clips,
// processes and the run log are real and come from the base fixture.
class EditorCommandsTest : public EditorTest {
 protected:
  void SetUp() override {
    shell.set_invoke_handler([this](platform::Invocation call) { bridge.handle(std::move(call)); });
    shell.on_event([this](const platform::fake::SentEvent& sent) {
      std::lock_guard lock(mutex);
      // Name and payload are joined by one space, so a test compares a whole event with one
      // string.
      events.push_back(sent.event + " " + sent.payload_json);
    });
    register_editor_commands(
        bridge, editor,
        EditorHost{[this] { return videos.string(); },
                   [this](std::string_view event, const app::JsonText& payload) {
                     shell.emit(std::string(event), payload.text);
                   },
                   [this](const fs::path& file) {
                     std::lock_guard lock(mutex);
                     allowed.push_back(file);
                   },
                   [this](const fs::path& file) {
                     std::lock_guard lock(mutex);
                     copied.push_back(file);
                     // Reports a successful copy without touching a real clipboard.
                     return true;
                   },
                   runtime});
  }

  // The arguments go out as raw JSON text, so a test can also leave required fields out.
  Reply call(const std::string& name, const std::string& args) {
    return shell.invoke_and_wait("main", name, args);
  }
  json::Value value_of(const Reply& reply) {
    auto value = json::parse(reply.json);
    EXPECT_TRUE(value.ok()) << reply.json;
    return value.ok() ? *value : json::Value();
  }
  // Adds quotes but escapes nothing, so the path must hold no quote or backslash.
  static std::string quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

  platform::fake::FakeWebViewShell shell;
  app::TaskRuntime runtime;
  // Declared after the runtime it is built on, so it is also destroyed before it.
  app::CommandBridge bridge{runtime};
  fs::path videos = logged.scratch() / "Videos";
  std::mutex mutex;
  std::vector<std::string> events;
  std::vector<fs::path> allowed;
  std::vector<fs::path> copied;
};

TEST_F(EditorCommandsTest, LoadingGivesTheSortedRecordAndOpensOnlyReadableClips) {
  const fs::path clip = own_copy(Fixtures::get().mp4_two_tracks(), "Videos/X.MP4");
  Reply loaded = call("editor_load", R"({"path":)" + quoted(clip) + "}");
  ASSERT_TRUE(loaded.ok) << loaded.json;
  const json::Value value = value_of(loaded);
  std::vector<std::string> keys;
  for (const auto& member : value.as_object())
    keys.push_back(member.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"meta", "path", "probe", "size", "stems", "video"}));
  // The raw text shows the order as it was sent, whatever the parser does with members.
  EXPECT_TRUE(loaded.json.starts_with(R"({"meta":null,"path":)")) << loaded.json;
  EXPECT_EQ(*value.find("video"), json::Value(clip.string()));
  EXPECT_EQ(value.find("stems")->as_array().size(), 2u);
  EXPECT_EQ(*value.find("size"), json::Value(fs::file_size(clip)));
  // The two stems add nothing here: a clip that plays as it is opens only itself.
  EXPECT_EQ(allowed, std::vector<fs::path>{clip});

  // A null "forceProxy" passes as an argument: the failure is about the clip, and nothing more is
  // opened.
  Reply missing = call("editor_load",
                       R"({"path":")" + (videos / "gone.mkv").string() + R"(","forceProxy":null})");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.json, R"("Could not read this clip")");
  EXPECT_EQ(allowed.size(), 1u);
  EXPECT_FALSE(call("editor_load", "{}").ok);
  // Text that FFmpeg would read as a protocol names a local file, which is not there.
  Reply remote = call("editor_load", R"({"path":"http://127.0.0.1:9/x.mkv"})");
  EXPECT_EQ(remote.json, R"("Could not read this clip")");
  // Peaks of an unreadable file are silence, one zero for each of the 2 buckets, not a failure.
  EXPECT_EQ(call("editor_peaks", R"({"path":"concat:a.mp4|b.mp4","track":0,"buckets":2})").json,
            "[0.0,0.0]");
  for (const auto& run : ffmpeg_runs())
    EXPECT_TRUE(after(run, "-i").starts_with("/")) << after(run, "-i");
}

TEST_F(EditorCommandsTest, FramesKeyframesAndPeaksTakeTheirDefaults) {
  const fs::path clip = own_copy(Fixtures::get().mp4_two_tracks(), "Videos/clip.mp4");
  // Left without its closing brace, so that each call can add fields before closing it.
  const std::string path = R"({"path":)" + quoted(clip);
  Reply strip = call("editor_filmstrip", path + "}");
  ASSERT_TRUE(strip.ok) << strip.json;
  EXPECT_EQ(value_of(strip).as_array().size(), 12u);
  // An explicit 0 is kept and does not fall back to the default of 12.
  EXPECT_EQ(call("editor_filmstrip", path + R"(,"count":0})").json, "[]");
  Reply thumbnail = call("clip_thumbnail", path + "}");
  ASSERT_TRUE(thumbnail.ok);
  EXPECT_TRUE(value_of(thumbnail).as_string().ends_with(".jpg"));
  // 12 frames and 1 thumbnail; the empty strip opened nothing.
  EXPECT_EQ(allowed.size(), 13u);
  EXPECT_EQ(call("editor_keyframes", path + "}").json, "[0.0]");
  Reply peaks = call("editor_peaks", path + R"(,"track":1})");
  ASSERT_TRUE(peaks.ok);
  EXPECT_EQ(value_of(peaks).as_array().size(), 1200u);
  EXPECT_EQ(call("editor_peaks", path + R"(,"track":1,"buckets":3})").json.front(), '[');
  // The track has no default, unlike the 1200 buckets.
  EXPECT_FALSE(call("editor_peaks", path + "}").ok);

  const fs::path broken = logged.scratch() / "Videos" / "broken.mp4";
  std::ofstream(broken) << "not media";
  EXPECT_EQ(call("clip_thumbnail", R"({"path":)" + quoted(broken) + "}").json, "null");
}

TEST_F(EditorCommandsTest, ExportReportsProgressThenTheNewFile) {
  const fs::path clip = own_copy(Fixtures::get().mp4_two_tracks(), "Videos/clip.mp4");
  EXPECT_EQ(call("cancel_export", "{}").json, "null");
  Reply exported =
      call("export_clip", R"({"req":{"input":)" + quoted(clip) +
                              R"(,"start":0,"end":1,"precise":false,"layout":"mix","tracks":[)"
                              R"({"index":0,"keep":true,"gainDb":0,"title":"System"}],)"
                              R"("overwrite":false,"name":"short","online":"elsewhere"}})");
  ASSERT_TRUE(exported.ok) << exported.json;
  const fs::path output = videos / "Cut" / "short.mp4";
  EXPECT_EQ(exported.json, quoted(output));
  // With fewer than two events, the unsigned size() - 2 below would wrap around.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2], "export://progress 1.0");
  EXPECT_EQ(events.back(), R"(library://changed {"path":)" + quoted(output) + "}");
  EXPECT_EQ(copied, std::vector<fs::path>{output});
  EXPECT_FALSE(call("export_clip", R"({"req":{"input":"x"}})").ok);
}

}  // namespace
}  // namespace quenda::editor
