/*
 * Checks the library's commands inside one process, from the call a page makes to the reply and
 * events it gets back. A call goes from the fake web view through the command bridge to a Library
 * working with real files, while the trash and the file manager are fakes that record what they
 * are asked. Replies arrive as JSON text that the tests parse again. Events pile up in the shell
 * for the length of a test, so checks on them count from its start.
 */
#include "app/library/commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "app/library/tests/clip_folder_fixture.hpp"
#include "app/media/tests/media_fixtures.hpp"
#include "common/json/parse.hpp"
#include "platform/fake/file_manager.hpp"
#include "platform/fake/trash.hpp"
#include "platform/fake/webview.hpp"
#include "platform/tests/temporary_folder.hpp"

namespace quenda::library {
namespace {

namespace fs = std::filesystem;
using platform::fake::Reply;

class LibraryCommandsTest : public testing::ClipFolderTest {
 protected:
  // Both steps must come before the first call: the shell has to pass invocations to the bridge,
  // and the bridge has to know the commands. The host's callbacks lead back into the fixture, so a
  // command's events end up in the shell's list and the folders it allows in `allowed`.
  void SetUp() override {
    shell.set_invoke_handler([this](platform::Invocation call) { bridge.handle(std::move(call)); });
    register_library_commands(
        bridge, library,
        CommandHost{[this] { return out.string(); },
                    [this](std::string_view event, const app::JsonText& payload) {
                      shell.emit(std::string(event), payload.text);
                    },
                    [this](const fs::path& folder) { allowed.push_back(folder); }, runtime});
  }

  Reply call(const std::string& name, const std::string& args) {
    return shell.invoke_and_wait("main", name, args);
  }
  // Text that does not parse is recorded as a failure and a default value is returned, because an
  // ASSERT cannot be used in a function that returns a value.
  json::Value value_of(const Reply& reply) {
    auto value = json::parse(reply.json);
    EXPECT_TRUE(value.ok()) << reply.json;
    return value.ok() ? *value : json::Value();
  }

  // The order of these members matters: the bridge takes the runtime and the library takes the
  // trash and the file manager, so those must be constructed first and destroyed last.
  platform::fake::FakeWebViewShell shell;
  app::TaskRuntime runtime;
  app::CommandBridge bridge{runtime};
  platform::fake::FakeTrash trash{folder / "trash"};
  platform::fake::FakeFileManager file_manager;
  Library library{{platform::real_files(), platform::real_process_launcher(), trash, file_manager,
                   platform::real_volumes()},
                  QUENDA_RUNTIME_DIR,
                  folder / "data",
                  1234};
  std::vector<fs::path> allowed;
};

TEST_F(LibraryCommandsTest, ListClipsGivesTheNewestFirstWithProbesAndFacts) {
  const fs::path older = put_clip("Replay_1.mp4", 1'700'000'000);
  const fs::path newer = put_clip("VALORANT/Replay_2.mkv", 1'700'000'100);
  ClipMeta meta;
  meta.game = "VALORANT-Win64-Shipping.exe";
  meta.game_name = "VALORANT";
  meta.mode = "replay";
  meta.tracks = {"Mixed audio", "System"};
  library.index().store(newer.string(), meta);

  // A missing limit, a null one and one above the number of clips give the same list.
  for (const char* args : {"{}", R"({"limit":null})", R"({"limit":5})"}) {
    SCOPED_TRACE(args);
    Reply reply = call("list_clips", args);
    ASSERT_TRUE(reply.ok) << reply.json;
    const json::Value clips = value_of(reply);
    ASSERT_EQ(clips.as_array().size(), 2u);
    const json::Value& first = clips.as_array()[0];
    EXPECT_EQ(*first.find("path"), json::Value(newer.string()));
    EXPECT_EQ(*first.find("gameName"), json::Value("VALORANT"));
    EXPECT_EQ(*first.find("valorant"), json::Value(true));
    EXPECT_EQ(first.find("probe")->find("audio")->as_array().size(), 2u);
    EXPECT_EQ(*clips.as_array()[1].find("path"), json::Value(older.string()));
    // Nothing was stored in the index for the older clip, yet it is listed with the mode "replay".
    EXPECT_EQ(*clips.as_array()[1].find("mode"), json::Value("replay"));
    EXPECT_EQ(*clips.as_array()[1].find("modified"), json::Value(1'700'000'000));
    // Keys in byte order, as every value built for the pages.
    EXPECT_EQ(reply.json.rfind("[{\"collection\":", 0), 0u) << reply.json;
  }
  EXPECT_EQ(allowed.front(), out);
  // Zero is a real limit and gives an empty list, unlike null, which sets none.
  EXPECT_EQ(call("list_clips", R"({"limit":0})").json, "[]");
  EXPECT_EQ(call("list_clips", R"({"limit":1})").json.find(older.string()), std::string::npos);

  Reply refused = call("list_clips", R"({"limit":-1})");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(value_of(refused),
            json::Value("invalid args `limit` for command `list_clips`: invalid value: integer "
                        "`-1`, expected u64"));
}

TEST_F(LibraryCommandsTest, DeletingTrashesOnlyClipsOfTheOutputFolder) {
  const fs::path clip = put_clip("Replay_1.mp4", 1'700'000'000);
  const fs::path second = put_clip("Replay_2.mp4", 1'700'000'000);
  library.index().store(clip.string(), ClipMeta{});
  fs::create_directories(folder / "Videos" / "elsewhere");
  std::ofstream(folder / "Videos" / "elsewhere" / "x.mp4") << "x";
  // This path begins with the output folder's own text and leaves it through `..`, so comparing
  // prefixes alone would accept it.
  const std::string outside = (out / ".." / "elsewhere" / "x.mp4").string();

  Reply refused = call("delete_clip", json::to_compact(json::Object{{"path", outside}}));
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(value_of(refused), json::Value("That file is outside the replay folder"));
  EXPECT_TRUE(shell.events().empty());

  Reply deleted = call("delete_clip", json::to_compact(json::Object{{"path", clip.string()}}));
  EXPECT_TRUE(deleted.ok) << deleted.json;
  EXPECT_EQ(deleted.json, "null");
  EXPECT_EQ(trash.trashed(), std::vector<fs::path>{clip});
  // Deleting also drops the clip's index entry, which was stored above for this check.
  EXPECT_FALSE(library.index().clip_meta(clip.string()).has_value());
  ASSERT_EQ(shell.events().size(), 1u);
  EXPECT_EQ(shell.events()[0].event, "library://changed");
  // The payload is wrapped as a successful reply so that value_of can parse it too.
  EXPECT_EQ(value_of({true, shell.events()[0].payload_json}),
            json::Value(json::Object{{"deleted", clip.string()}}));

  // A batch succeeds even when some paths are refused: the reply lists the paths that were not
  // deleted, here the outside one, and the allowed clip is still removed. The whole batch adds one
  // event with an empty payload, where a single deletion names its path.
  Reply several =
      call("delete_clips",
           json::to_compact(json::Object{{"paths", json::Array{second.string(), outside}}}));
  EXPECT_TRUE(several.ok);
  EXPECT_EQ(value_of(several), json::Value(json::Array{outside}));
  EXPECT_FALSE(fs::exists(second));
  ASSERT_EQ(shell.events().size(), 2u);
  EXPECT_EQ(shell.events()[1].payload_json, "{}");

  Reply missing = call("delete_clip", "{}");
  EXPECT_EQ(value_of(missing), json::Value("invalid args `path` for command `delete_clip`: "
                                           "command delete_clip missing required key path"));
}

TEST_F(LibraryCommandsTest, FoldersAreShownInTheFileManager) {
  EXPECT_EQ(call("reveal_clip", R"({"path":"/x/y.mp4"})").json, "null");
  EXPECT_EQ(file_manager.shown_items(), std::vector<fs::path>{"/x/y.mp4"});
  // A null `cut` counts as false and opens the output folder itself; true opens its Cut subfolder,
  // which has to exist by then.
  EXPECT_EQ(call("open_folder", R"({"cut":true})").json, "null");
  EXPECT_EQ(call("open_folder", R"({"cut":null})").json, "null");
  EXPECT_EQ(file_manager.opened_folders(), (std::vector<fs::path>{out / "Cut", out}));
  EXPECT_TRUE(fs::is_directory(out / "Cut"));

  const json::Value info = value_of(call("disk_info", "{}"));
  EXPECT_EQ(*info.find("drive"), json::Value("/"));
  EXPECT_GT(info.find("total")->as_unsigned(), 0u);
}

}  // namespace
}  // namespace quenda::library
