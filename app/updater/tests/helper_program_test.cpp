// The real program in update-helper mode, on an install folder of the test's own.
#include <gtest/gtest.h>

#include <thread>

#include "app/updater/tests/swap_trial.hpp"
#include "app/updater/tests/update_fixture.hpp"

namespace quenda::updater {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::sha256_hex;
using testing::write_file;

// An old install, a staged version 1.3.0 and the plan that joins them, for running the helper as a
// real process. The plan is kept in memory; a test writes it to disk once it is complete.
struct HelperRun {
  platform::testing::TemporaryFolder folder;
  fs::path dest = folder / "install";
  fs::path update = folder / "update";
  fs::path helper = update / "helper/quenda-update";
  fs::path started = folder / "started.txt";
  records::Plan plan;

  HelperRun() {
    fs::create_directories(helper.parent_path());
    fs::copy_file(QUENDA_PROGRAM, helper);
    write_file(dest / "quenda", "#!/bin/sh\necho old > '" + started.string() + "'\n");
    // The old program can run as well, so if the helper started it by mistake, the output file
    // would say old.
    fs::permissions(dest / "quenda", fs::perms::owner_all, fs::perm_options::add);
    write_file(dest / "a.txt", "old a");
    write_file(dest / "bin/x.dll", "old library");
    write_file(dest / "old.txt", "no longer shipped");
    write_file(folder / "outside.txt", "not ours");
    // The old manifest lists two files that the new version lacks. The first must be removed,
    // while the second lies outside the install folder and must survive although it is listed.
    write_file(dest / "install-manifest.json",
               R"(["quenda","a.txt","bin/x.dll","old.txt","../outside.txt"])");
    plan.dest = dest.string();
    plan.staging = (update / "1.3.0").string();
    plan.version = "1.3.0";
    stage("quenda", "#!/bin/sh\necho \"new $PWD\" > '" + started.string() + "'\n");
    stage("a.txt", "new a");
    // The backslash checks that the helper treats a manifest path as bin/x.dll on this platform
    // too.
    stage("bin\\x.dll", "new library");
    plan.all_files = {"quenda", "a.txt", "bin\\x.dll"};
  }
  // Writes the content under its hash, where the helper looks for it, and adds the matching entry
  // to the plan, so size and hash agree with the file.
  void stage(const std::string& path, const std::string& content) {
    write_file(update / "1.3.0" / sha256_hex(content), content);
    plan.changed.push_back({path, content.size(), sha256_hex(content)});
  }
  // Waits for the helper to exit. A failed start is recorded as a test failure and gives a default
  // status.
  platform::ExitStatus run_helper(std::vector<std::string> arguments) {
    auto child = platform::real_process_launcher().start(
        testing::program_start(helper, std::move(arguments)));
    EXPECT_TRUE(child.ok());
    return child.ok() ? child->process->wait().value() : platform::ExitStatus{};
  }
};

TEST(UpdateHelperProgram, WaitsSwapsPrunesAndStartsTheNewProgram) {
  HelperRun run;
  // A one-second sleep stands in for the running application that the helper has to outwait.
  auto waited =
      platform::real_process_launcher().start(testing::program_start("/bin/sleep", {"1"}));
  ASSERT_TRUE(waited.ok());
  run.plan.pid = static_cast<std::uint32_t>(waited->process->id());
  write_file(run.update / "plan.json", *records::write_plan_json(run.plan));

  auto began = std::chrono::steady_clock::now();
  auto status = run.run_helper({"--apply-update", (run.update / "plan.json").string()});
  EXPECT_EQ(status.code, 0);
  // The sleep began slightly before the clock was read, so the limit is 900 milliseconds rather
  // than a full second.
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(900));
  (void)waited->process->wait();

  EXPECT_EQ(read_file(run.update / "result.json"), R"({"ok":true,"version":"1.3.0","message":""})");
  EXPECT_EQ(read_file(run.dest / "a.txt"), "new a");
  EXPECT_EQ(read_file(run.dest / "bin/x.dll"), "new library");
  EXPECT_FALSE(fs::exists(run.dest / "old.txt"));
  EXPECT_EQ(read_file(run.folder / "outside.txt"), "not ours");
  // The new manifest comes from the plan's full file list and keeps its spelling, with the
  // backslash escaped for JSON.
  EXPECT_EQ(read_file(run.dest / "install-manifest.json"), R"(["quenda","a.txt","bin\\x.dll"])");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Waits for content rather than for the file, because the shell creates the file before echo
  // writes to it.
  while (read_file(run.started).empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(read_file(run.started), "new " + run.dest.string() + "\n");
}

// A missing argument exits with 2, and a plan that is absent or can't be parsed exits with 3. In
// these cases the install stays as it was, no result is written and no program is started.
TEST(UpdateHelperProgram, MissingOrUnreadablePlansExitWithTheirCodes) {
  HelperRun run;
  EXPECT_EQ(run.run_helper({"--apply-update"}).code, 2);
  EXPECT_EQ(run.run_helper({"--apply-update", (run.update / "missing.json").string()}).code, 3);
  write_file(run.update / "plan.json", "not json");
  EXPECT_EQ(run.run_helper({"--apply-update", (run.update / "plan.json").string()}).code, 3);
  EXPECT_EQ(read_file(run.dest / "a.txt"), "old a");
  EXPECT_FALSE(fs::exists(run.update / "result.json"));
  EXPECT_FALSE(fs::exists(run.started));
}

TEST(UpdateHelperProgram, KillsDuringTheSwapLeaveNoMixedInstallOnceRecovered) {
  testing::SwapTrial trial(QUENDA_PROGRAM, 300, 4);
  // The run makes 10 + 6 = 16 kills, and the 6 are the ones counted while staging.
  auto counts = trial.run(10, 6, 40);
  EXPECT_EQ(counts.kills, 16);
  EXPECT_EQ(counts.while_staging, 6);
  EXPECT_EQ(counts.mixed, 0);
  EXPECT_EQ(counts.missing, 0);
  EXPECT_EQ(counts.stray, 0);
  // After recovery each killed swap must end as entirely old or entirely new, so the two counts
  // add up to the number of kills.
  EXPECT_EQ(counts.wholly_new + counts.wholly_old, counts.kills);
}

}  // namespace
}  // namespace quenda::updater
