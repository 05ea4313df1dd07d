/*
 * Runs the update swap on real files in a temporary folder and checks what is left in the install
 * folder after success, failure and rollback. A fixture builds the old install, the staged objects
 * and a matching plan; each test bends one of these and then applies the plan, directly or through
 * the helper's command line. Renames pass through a wrapper that can refuse one source path, while
 * a fake clock stands in for the waiting, so a lock of a minute costs no real time.
 */
#include <gtest/gtest.h>

#include "app/updater/helper.hpp"
#include "app/updater/tests/update_fixture.hpp"
#include "platform/fake/handoff.hpp"
#include "platform/fake/uninstall_entry.hpp"

namespace quenda::updater {
namespace {

namespace fs = std::filesystem;

using testing::read_file;
using testing::sha256_hex;
using testing::write_file;

// Real files, where renames from one path fail for as long as the test says.
class RenameBlocker final : public platform::Files {
 public:
  // The one source path whose renames fail; it is compared exactly, so it has to be spelled as the
  // swap builds it, suffix included.
  fs::path blocked;
  int renames = 0;
  platform::Files& real = platform::real_files();

  Result<std::string> read(const fs::path& path) override { return real.read(path); }
  Result<void> write(const fs::path& path, std::string_view bytes,
                     platform::Durability durability) override {
    return real.write(path, bytes, durability);
  }
  Result<platform::RenameOutcome> rename(const fs::path& from, const fs::path& to,
                                         platform::AtTarget at_target) override {
    // Counted before the refusal, so failed tries are included and a count of zero means that no
    // rename was even attempted.
    ++renames;
    if (from == blocked)
      return Error("Could not rename " + from.string()).because("file is locked");
    return real.rename(from, to, at_target);
  }
  Result<void> copy(const fs::path& from, const fs::path& to,
                    platform::AtTarget at_target) override {
    return real.copy(from, to, at_target);
  }
  Result<void> link(const fs::path& existing, const fs::path& name) override {
    return real.link(existing, name);
  }
  Result<void> create_folders(const fs::path& path) override { return real.create_folders(path); }
  Result<bool> remove(const fs::path& path) override { return real.remove(path); }
  Result<void> remove_tree(const fs::path& path) override { return real.remove_tree(path); }
  Result<platform::FileInfo> info(const fs::path& path) override { return real.info(path); }
  Result<std::vector<platform::FolderEntry>> list(const fs::path& folder) override {
    return real.list(folder);
  }
  Result<std::uint64_t> free_space(const fs::path& path) override { return real.free_space(path); }
  Result<void> sync_folder(const fs::path& folder) override { return real.sync_folder(folder); }
};

// An install folder with three files about to be replaced, one of them new in a new folder.
struct SwapFixture {
  platform::testing::TemporaryFolder folder;
  fs::path dest = folder / "install";
  // The staging folder sits inside the update folder, next to the journal and the result file, and
  // outside the install folder, so the search for leftovers doesn't see the staged objects.
  fs::path staging = folder / "update" / "1.3.0";
  RenameBlocker files;
  platform::fake::FakeProcessHandoff handoff;
  platform::fake::FakeUninstallEntry entry;
  testing::FakeClock clock;
  records::Plan plan;

  // The third file has no old version on disk, so the swap records its index, 2, as created, and a
  // rollback removes that file instead of restoring it. The backslash in the second path has to
  // lead to the same file as "bin/x.dll".
  SwapFixture() {
    write_file(dest / "quenda", "old program");
    write_file(dest / "bin/x.dll", "old library");
    add("quenda", "new program");
    add("bin\\x.dll", "new library");
    add("plugins/new/extra.so", "new plug-in");
    plan.dest = dest.string();
    plan.staging = staging.string();
    plan.version = "1.3.0";
    plan.size_kb = 2049;
    plan.all_files = {"quenda", "bin\\x.dll", "plugins/new/extra.so"};
  }
  // The swap looks for each source in the staging folder under its hash, not its path, and so the
  // content is stored under that name.
  void add(const std::string& path, const std::string& content) {
    write_file(staging / sha256_hex(content), content);
    plan.changed.push_back({path, content.size(), sha256_hex(content)});
  }
  // The services refer to the fixture's own members, so they are good only while the fixture
  // lives. A temporary is enough for a call, since the swap keeps its reference to it no longer
  // than that.
  HelperServices services() { return {files, handoff, entry, clock}; }
  Result<void> apply() { return apply_update(plan, folder / "update", services()); }
  // Collects what a finished or rolled back swap must not leave behind: staged copies, kept
  // previous files, temporary files and the journal. It walks the whole install folder, new
  // subfolders included.
  std::vector<fs::path> leftovers() {
    std::vector<fs::path> found;
    for (const auto& item : fs::recursive_directory_iterator(dest)) {
      std::string name = item.path().filename().string();
      if (name.ends_with(".quenda-new") || name.ends_with(".quenda-old") || name.ends_with(".tmp"))
        found.push_back(item.path());
    }
    if (fs::exists(folder / "update" / kSwapJournalName))
      found.push_back(folder / "update" / kSwapJournalName);
    return found;
  }
};

TEST(ApplyUpdate, SwapsEveryFileAndLeavesNoSuffixFiles) {
  SwapFixture swap;
  // If this file stayed, the swap would take it for the kept previous version and make no copy of
  // the real one, and a rollback would restore the wrong content.
  write_file(swap.dest / "quenda.quenda-old", "left by an earlier failed update");
  ASSERT_TRUE(swap.apply().ok());
  EXPECT_EQ(read_file(swap.dest / "quenda"), "new program");
  EXPECT_EQ(read_file(swap.dest / "bin/x.dll"), "new library");
  EXPECT_EQ(read_file(swap.dest / "plugins/new/extra.so"), "new plug-in");
  EXPECT_TRUE(swap.leftovers().empty());
  // The list is the plan's own, written as it stands: the backslash path isn't normalized, only
  // escaped for JSON.
  EXPECT_EQ(read_file(swap.dest / "install-manifest.json"),
            "[\"quenda\",\"bin\\\\x.dll\",\"plugins/new/extra.so\"]");
}

TEST(ApplyUpdate, ASwapThatStaysLockedRollsBack) {
  SwapFixture swap;
  // The first file is already replaced when the second one gets stuck, so the rollback has a
  // finished replacement to undo as well as a pending one.
  swap.files.blocked = swap.dest / "bin/x.dll.quenda-new";
  auto applied = swap.apply();
  ASSERT_FALSE(applied.ok());
  EXPECT_EQ(applied.error().text(),
            "replace file: Could not rename " + swap.files.blocked.string() + ": file is locked");
  EXPECT_EQ(read_file(swap.dest / "quenda"), "old program");
  EXPECT_EQ(read_file(swap.dest / "bin/x.dll"), "old library");
  EXPECT_FALSE(fs::exists(swap.dest / "plugins/new/extra.so"));
  EXPECT_TRUE(swap.leftovers().empty());
  // Tried every 300 ms until more than 60 s had passed.
  auto sleeps = swap.clock.sleeps();
  // After 200 sleeps exactly 60,000 ms have passed, which is not more than the limit, so a 201st
  // sleep follows; the rename after it fails at 60,300 ms and ends the loop.
  EXPECT_EQ(sleeps.size(), 201u);
  for (auto span : sleeps)
    EXPECT_EQ(span, std::chrono::milliseconds(300));
}

TEST(ApplyUpdate, ANewFileInANewFolderGoesAgainOnRollback) {
  SwapFixture swap;
  // With the order changed, the new plug-in is moved into place before the library blocks. The
  // rollback then has to delete a file that really arrived, where in the original order it never
  // got that far.
  std::swap(swap.plan.changed[1], swap.plan.changed[2]);
  swap.files.blocked = swap.dest / "bin/x.dll.quenda-new";
  ASSERT_FALSE(swap.apply().ok());
  EXPECT_FALSE(fs::exists(swap.dest / "plugins/new/extra.so"));
  EXPECT_EQ(read_file(swap.dest / "quenda"), "old program");
  EXPECT_TRUE(swap.leftovers().empty());
}

TEST(ApplyUpdate, AStagedFileChangedAfterItsDownloadIsNotInstalled) {
  SwapFixture swap;
  // The object keeps its name but no longer matches it. The check runs on the copy beside the
  // target, before the first target is renamed, so undoing means only removing staged copies.
  write_file(fs::path(swap.plan.staging) / swap.plan.changed[1].sha256, "tampered library");
  auto applied = swap.apply();
  ASSERT_FALSE(applied.ok());
  EXPECT_TRUE(applied.error().text().starts_with("Couldn't write " +
                                                 (swap.dest / "bin/x.dll").string() + ": "))
      << applied.error().text();
  EXPECT_EQ(read_file(swap.dest / "quenda"), "old program");
  EXPECT_EQ(read_file(swap.dest / "bin/x.dll"), "old library");
  EXPECT_TRUE(swap.leftovers().empty());
}

TEST(ApplyUpdate, UnsafePlanPathsChangeNothing) {
  SwapFixture swap;
  // The bad path comes last on purpose of order: the two good entries before it must not be acted
  // on, because the paths of the whole plan are resolved before the journal or any copy is
  // written.
  swap.plan.changed[2].path = "../outside";
  EXPECT_EQ(swap.apply().error().text(), "unsafe path in manifest: ../outside");
  EXPECT_EQ(read_file(swap.dest / "quenda"), "old program");
  EXPECT_EQ(swap.files.renames, 0);
}

TEST(ApplyUpdate, PrunesWhatTheNewVersionNoLongerShips) {
  SwapFixture swap;
  // With nothing to replace, the swap goes straight to its finishing steps, and the old install
  // list alone decides what is removed.
  swap.plan.changed.clear();
  write_file(swap.dest / "gone.dll", "dropped");
  write_file(swap.folder / "outside.txt", "not ours");
  // Two entries are missing from the new list. "gone.dll" is deleted, but "../outside.txt" is
  // refused as an unsafe path, so a list can't reach beyond the install folder.
  write_file(swap.dest / "install-manifest.json",
             "[\"quenda\",\"bin/x.dll\",\"gone.dll\",\"../outside.txt\"]");
  ASSERT_TRUE(swap.apply().ok());
  EXPECT_FALSE(fs::exists(swap.dest / "gone.dll"));
  EXPECT_EQ(read_file(swap.folder / "outside.txt"), "not ours");
  // "bin/x.dll" before and "bin\x.dll" now are the same file.
  EXPECT_EQ(read_file(swap.dest / "bin/x.dll"), "old library");
  EXPECT_EQ(read_file(swap.dest / "quenda"), "old program");
}

TEST(ApplyUpdate, TheUninstallEntryFollowsOnlyThisFolder) {
  struct Case {
    std::string location;
    bool written;
  };
  // Gives one install path that is known before the loop; each case points its plan there, so that
  // the locations in the table can match it.
  SwapFixture probe;
  const Case cases[] = {{probe.dest.string(), true},
                        {probe.dest.string() + "/", true},
                        {probe.dest.string() + "\\", true},
                        {(probe.folder / "elsewhere").string(), false}};
  for (const auto& c : cases) {
    SwapFixture swap;
    swap.plan.dest = probe.dest.string();
    swap.plan.changed.clear();
    swap.entry.location = c.location;
    ASSERT_TRUE(swap.apply().ok());
    EXPECT_EQ(swap.entry.display_version, c.written ? "1.3.0" : "1.2.1") << c.location;
    EXPECT_EQ(swap.entry.estimated_size, c.written ? 2049u : 0u) << c.location;
  }
  // Without a recorded location there is nothing to compare, and the entry must not be written at
  // all.
  SwapFixture none;
  none.plan.changed.clear();
  ASSERT_TRUE(none.apply().ok());
  EXPECT_EQ(none.entry.writes, 0);
}

TEST(UpdateHelperMode, ExitCodesAndTheOutcome) {
  SwapFixture swap;
  swap.plan.pid = 4242;
  fs::path plan_path = swap.folder / "update/plan.json";
  write_file(plan_path, *records::write_plan_json(swap.plan));
  // No value means that the arguments don't ask for the helper, and the program goes on as usual.
  // Code 2 stands for a missing plan path, 3 for a plan that is absent or doesn't parse, 1 for a
  // failed swap and 0 for success.
  EXPECT_EQ(run_update_helper({"quenda", "--background"}, swap.services()), std::nullopt);
  EXPECT_EQ(run_update_helper({"quenda", "--apply-update"}, swap.services()), 2);
  EXPECT_EQ(run_update_helper({"quenda", "--apply-update", (swap.folder / "none.json").string()},
                              swap.services()),
            3);
  write_file(swap.folder / "bad.json", "{\"dest\":1}");
  EXPECT_EQ(run_update_helper({"quenda", "--apply-update", (swap.folder / "bad.json").string()},
                              swap.services()),
            3);
  // The refusals above come before any waiting, since without a plan there is no process to wait
  // for.
  EXPECT_TRUE(swap.handoff.waits().empty());

  swap.files.blocked = swap.dest / "bin/x.dll.quenda-new";
  EXPECT_EQ(run_update_helper({"quenda", "--apply-update", plan_path.string()}, swap.services()),
            1);
  // The helper waits for the process named in the plan before it touches the files.
  EXPECT_EQ(swap.handoff.waits(), std::vector<std::uint32_t>{4242});
  auto outcome = record::read_text<records::Outcome>(read_file(swap.folder / "update/result.json"));
  ASSERT_TRUE(outcome.ok());
  EXPECT_FALSE(outcome->ok);
  EXPECT_EQ(outcome->version, "1.3.0");
  EXPECT_TRUE(outcome->message.starts_with("replace file: ")) << outcome->message;
  // The previous version starts again.
  ASSERT_EQ(swap.handoff.starts().size(), 1u);
  EXPECT_EQ(swap.handoff.starts()[0].program, swap.dest / "quenda");
  EXPECT_TRUE(swap.handoff.starts()[0].arguments.empty());
  EXPECT_EQ(swap.handoff.starts()[0].working_folder, swap.dest);

  // The same plan can run again because the swap copies the staged objects rather than moving
  // them, and the rollback left them in place.
  swap.files.blocked.clear();
  EXPECT_EQ(run_update_helper({"quenda", "--apply-update", plan_path.string()}, swap.services()),
            0);
  EXPECT_EQ(read_file(swap.folder / "update/result.json"),
            "{\"ok\":true,\"version\":\"1.3.0\",\"message\":\"\"}");
}

}  // namespace
}  // namespace quenda::updater
