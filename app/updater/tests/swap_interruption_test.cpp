// The swap stopped or failing at each of its file operations, then recovered as the next start
// does: the install is wholly the old version or wholly the new one.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "app/updater/helper.hpp"
#include "app/updater/tests/update_fixture.hpp"
#include "platform/fake/files.hpp"
#include "platform/fake/handoff.hpp"
#include "platform/fake/uninstall_entry.hpp"

namespace quenda::updater {
namespace {

namespace fs = std::filesystem;
using platform::fake::FakeFiles;
using platform::fake::FileOperation;
using testing::read_file;
using testing::sha256_hex;
using testing::write_file;

// Two files replaced and one added in a new folder, beside one the update leaves alone.
struct Install {
  platform::testing::TemporaryFolder folder;
  fs::path dest = folder / "install";
  fs::path update = folder / "update";
  platform::fake::FakeProcessHandoff handoff;
  platform::fake::FakeUninstallEntry entry;
  testing::FakeClock clock;
  records::Plan plan;
  // The relative path, the old content ("" for none) and the new content.
  std::vector<std::array<std::string, 3>> changes = {{"quenda", "old program", "new program"},
                                                     {"lib/x.so", "old library", "new library"},
                                                     {"plugins/new/p.so", "", "new plug-in"}};

  Install() {
    write_file(dest / "kept.txt", "kept");
    plan.dest = dest.string();
    plan.staging = (update / "1.3.0").string();
    plan.version = "1.3.0";
    for (const auto& [path, before, after] : changes) {
      if (!before.empty()) write_file(dest / path, before);
      write_file(update / "1.3.0" / sha256_hex(after), after);
      plan.changed.push_back({path, after.size(), sha256_hex(after)});
      plan.all_files.push_back(path);
    }
    plan.all_files.push_back("kept.txt");
  }
  HelperServices services(platform::Files& files) { return {files, handoff, entry, clock}; }

  // "old" or "new" when every file is wholly of one version and, unless tolerated, the install
  // folder holds that version's files and nothing else; else what is wrong.
  std::string state(bool tolerate_leftovers = false) {
    std::map<std::string, int> versions;
    for (const auto& [path, before, after] : changes) {
      bool present = fs::exists(dest / path);
      std::string content = present ? read_file(dest / path) : "";
      if (present && content == after) {
        ++versions["new"];
      } else if (present ? content == before : before.empty()) {
        ++versions["old"];
      } else {
        return path + " is " + (present ? "\"" + content + "\"" : "missing");
      }
    }
    if (read_file(dest / "kept.txt") != "kept") return "kept.txt changed";
    if (fs::exists(update / kSwapJournalName)) return "the journal is left";
    if (versions.size() != 1) return "mixed";
    const std::string version = versions.begin()->first;
    if (!tolerate_leftovers && listing() != files_of(version)) {
      std::string found;
      for (const auto& name : listing())
        found += " " + name;
      return version + ", but the install holds" + found;
    }
    return version;
  }
  // Every file in the install folder, hidden ones included (a folder made for a new file may stay
  // empty after a rollback).
  std::set<std::string> listing() const {
    std::set<std::string> names;
    for (const auto& item : fs::recursive_directory_iterator(dest)) {
      if (!item.is_directory()) names.insert(item.path().lexically_relative(dest).string());
    }
    return names;
  }
  std::set<std::string> files_of(const std::string& version) const {
    std::set<std::string> names{"kept.txt"};
    for (const auto& [path, before, after] : changes) {
      if (version == "new" || !before.empty()) names.insert(path);
    }
    if (version == "new") names.insert("install-manifest.json");
    return names;
  }
  std::string outcome_state() {
    auto outcome = record::read_text<records::Outcome>(read_file(update / "result.json"));
    if (!outcome.ok()) return "no outcome";
    return outcome->ok ? "new" : "old";
  }
};

// The operations an uninterrupted swap makes.
std::size_t swap_operations() {
  Install install;
  FakeFiles files;
  EXPECT_TRUE(apply_update(install.plan, install.update, install.services(files)).ok());
  EXPECT_EQ(install.state(), "new");
  return files.calls().size();
}

// Where a stop lands: before the operation, or inside it (a copy or a write cut short leaves its
// file with part of the bytes).
void stop(FakeFiles& files, std::size_t operations, bool inside) {
  inside ? files.stop_inside(operations) : files.stop_after(operations);
}

TEST(InterruptedSwap, AStopAtAnyStepIsFinishedOrRolledBackAtTheNextStart) {
  const std::size_t operations = swap_operations();
  ASSERT_GT(operations, 20u);
  int finished = 0, rolled_back = 0;
  for (std::size_t run = 0; run < 4 * (operations + 1); ++run) {
    const std::size_t at = run / 4;
    const bool inside = run % 2 == 1;
    // Every other pair of runs loses the last staged copy with the stop, as a disk might: the
    // recovery must then roll back whatever had been replaced.
    const bool lose_a_copy = run / 2 % 2 == 1;
    Install install;
    FakeFiles stopped;
    stop(stopped, at, inside);
    (void)apply_update(install.plan, install.update, install.services(stopped));
    if (lose_a_copy) fs::remove(install.dest / (install.changes.back()[0] + ".quenda-new"));
    FakeFiles next_start;
    auto recovered = recover_interrupted_swap(install.update, install.services(next_start));
    std::string state = install.state();
    ASSERT_TRUE(state == "old" || state == "new")
        << "stopped " << (inside ? "inside " : "at ") << at
        << (lose_a_copy ? ", a copy lost: " : ": ") << state;
    if (!recovered) continue;
    EXPECT_EQ(recovered->outcome.ok, state == "new") << at;
    EXPECT_EQ(install.outcome_state(), state) << at;
    EXPECT_EQ(recovered->install_folder, install.dest);
    (state == "new" ? finished : rolled_back) += 1;
  }
  // Stops before the copies ended roll back, later ones finish.
  EXPECT_GT(finished, 0);
  EXPECT_GT(rolled_back, 0);
}

TEST(InterruptedSwap, EveryCopyStoppedHalfwayIsClearedAway) {
  Install probe;
  FakeFiles counted;
  ASSERT_TRUE(apply_update(probe.plan, probe.update, probe.services(counted)).ok());
  int copies = 0;
  for (std::size_t at = 0; at < counted.calls().size(); ++at) {
    if (counted.calls()[at].first != FileOperation::copy) continue;
    ++copies;
    Install install;
    FakeFiles stopped;
    stopped.stop_inside(at);
    (void)apply_update(install.plan, install.update, install.services(stopped));
    bool left = false;
    for (const auto& item : fs::recursive_directory_iterator(install.dest))
      left = left || item.path().filename().string().ends_with(".tmp");
    ASSERT_TRUE(left) << "the copy at " << at << " left nothing to clear";
    FakeFiles next_start;
    ASSERT_TRUE(recover_interrupted_swap(install.update, install.services(next_start)));
    EXPECT_EQ(install.state(), "old") << "stopped inside the copy at " << at;
  }
  EXPECT_EQ(copies, static_cast<int>(probe.changes.size()));
}

TEST(InterruptedSwap, ARecoveryStoppedInTurnIsRecoveredAgain) {
  const std::size_t operations = swap_operations();
  for (std::size_t at = 0; at <= operations; at += 3) {
    for (std::size_t second = 0;; ++second) {
      // Alternately before an operation and inside it, for each of the two stops.
      const bool inside = (at + second) % 2 == 1;
      Install install;
      FakeFiles stopped;
      stop(stopped, at, inside);
      (void)apply_update(install.plan, install.update, install.services(stopped));
      FakeFiles stopped_again;
      stop(stopped_again, second, !inside);
      (void)recover_interrupted_swap(install.update, install.services(stopped_again));
      FakeFiles last;
      (void)recover_interrupted_swap(install.update, install.services(last));
      std::string state = install.state();
      ASSERT_TRUE(state == "old" || state == "new")
          << "stopped after " << at << " and " << second << (inside ? " (inside the first)" : "")
          << ": " << state;
      if (fs::exists(install.update / "result.json")) {
        EXPECT_EQ(install.outcome_state(), state);
      }
      // The second stop came after the whole recovery.
      if (stopped_again.calls().size() <= second) break;
    }
  }
}

TEST(InterruptedSwap, AFailureAtAnyStepLeavesOneVersion) {
  const std::size_t operations = swap_operations();
  const FileOperation changes[] = {FileOperation::write,      FileOperation::rename,
                                   FileOperation::copy,       FileOperation::link,
                                   FileOperation::remove,     FileOperation::create_folders,
                                   FileOperation::sync_folder};
  for (std::size_t failing = 0; failing < operations; ++failing) {
    Install install;
    FakeFiles probe;
    (void)apply_update(install.plan, install.update, install.services(probe));
    // Only failures of operations that change files: a failed look is not a missing file.
    FileOperation kind = probe.calls()[failing].first;
    if (std::find(std::begin(changes), std::end(changes), kind) == std::end(changes)) continue;

    Install run;
    FakeFiles files;
    files.fail_at(failing, Error("Input/output error"));
    auto applied = apply_update(run.plan, run.update, run.services(files));
    FakeFiles next_start;
    auto recovered = recover_interrupted_swap(run.update, run.services(next_start));
    // A suffix file whose removal failed may stay; the next update removes it.
    std::string state = run.state(true);
    ASSERT_TRUE(state == "old" || state == "new") << "failing at " << failing << ": " << state;
    EXPECT_EQ(recovered ? recovered->outcome.ok : applied.ok(), state == "new") << failing;
  }
}

TEST(InterruptedSwap, AnUnreadableJournalIsDroppedAndReported) {
  Install install;
  write_file(install.update / kSwapJournalName, "{\"plan\":");
  FakeFiles files;
  auto recovered = recover_interrupted_swap(install.update, install.services(files));
  ASSERT_TRUE(recovered);
  EXPECT_FALSE(recovered->outcome.ok);
  EXPECT_EQ(install.outcome_state(), "old");
  EXPECT_EQ(install.state(), "old");
  EXPECT_FALSE(recover_interrupted_swap(install.update, install.services(files)));
}

TEST(InterruptedSwap, TheRecoveryWaitsForTheSwapsProcessToEnd) {
  Install install;
  FakeFiles stopped;
  stopped.stop_after(12);
  (void)apply_update(install.plan, install.update, install.services(stopped));
  // A recovery in the process that made the journal does not wait for itself.
  std::string journal = read_file(install.update / kSwapJournalName);
  std::string own = "\"helper\":" + std::to_string(::getpid());
  ASSERT_NE(journal.find(own), std::string::npos) << journal;
  write_file(install.update / kSwapJournalName,
             journal.replace(journal.find(own), own.size(), "\"helper\":4242"));
  FakeFiles files;
  ASSERT_TRUE(recover_interrupted_swap(install.update, install.services(files)));
  EXPECT_EQ(install.handoff.waits(), std::vector<std::uint32_t>{4242});
  EXPECT_EQ(install.state(), "old");
}

}  // namespace
}  // namespace quenda::updater
