/*
 * Runs the settings store against real files in a temporary folder, with a fake environment that
 * names the known folders and a fake file layer that logs its calls and can be told to fail one. A
 * test puts text at the main or backup path, then loads, saves or migrates through a store and
 * compares the bytes and names left on disk. Stores made within one test share the fixture's
 * folder and fakes, so files left by one are found by the next. A planned failure is used up by
 * the first matching call, which lets a test follow a failed step with a successful one.
 */
#include "app/settings/store.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

#include "app/settings/tests/random_settings.hpp"
#include "platform/fake/environment.hpp"
#include "platform/fake/files.hpp"
#include "platform/process.hpp"
#include "platform/tests/temporary_folder.hpp"

namespace quenda::records {
namespace {

namespace fs = std::filesystem;
using platform::KnownFolder;
using platform::fake::FileOperation;

// Beyond the kernel's largest process id, so no process the test starts can share it.
constexpr std::uint32_t kProcessId = 4194305;

// A file that cannot be opened gives nullopt, so a missing file differs from an empty one, which
// gives an empty string. Binary mode keeps the bytes exact for comparison.
std::optional<std::string> contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces any earlier content. The stream is a temporary, so it is flushed and closed before the
// function returns and the store sees the whole text.
void put(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Directory iteration has no fixed order, so the names are sorted to compare with a literal list.
// A missing folder gives an empty list.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class SettingsStoreTest : public ::testing::Test {
 protected:
  // Only names the folders; nothing is created on disk, which lets a test check that a load made
  // no folder.
  SettingsStoreTest() {
    environment_.set_folder(KnownFolder::settings, root_ / "config");
    environment_.set_folder(KnownFolder::data, root_ / "data");
  }

  // Each call builds a new store. Tests that check what a save does about an earlier load keep one
  // store in a variable instead. The expected values pass the same kind of always-false callback
  // to sanitize_settings, so both sides are sanitised alike.
  SettingsStore store() {
    return SettingsStore(environment_, files_, kProcessId, [] { return false; });
  }

  fs::path folder() const { return root_ / "config" / "Quenda"; }
  fs::path main_file() const { return folder() / "settings.json"; }
  fs::path backup() const { return folder() / "settings.json.bak"; }
  fs::path rejected() const { return folder() / "settings.json.rejected"; }
  fs::path temporary() const { return folder() / "settings.4194305.tmp"; }

  // The settings a load should return for this text. The read result is dereferenced unchecked, so
  // the text must be readable.
  static Settings loaded(const std::string& text) {
    return sanitize_settings(*record::read_text<Settings>(text), [] { return false; });
  }

  platform::testing::TemporaryFolder root_;
  platform::fake::FakeEnvironment environment_;
  platform::fake::FakeFiles files_;
};

TEST_F(SettingsStoreTest, FoldersAreQuendaInTheKnownFolders) {
  EXPECT_EQ(settings_dir(environment_), root_ / "config" / "Quenda");
  EXPECT_EQ(data_dir(environment_), root_ / "data" / "Quenda");
  // Without a known folder only the last path component is checked; where the folder then lies is
  // left open here.
  environment_.unset_folder(KnownFolder::settings);
  EXPECT_EQ(settings_dir(environment_).filename(), "Quenda");
}

TEST_F(SettingsStoreTest, NoFilesGiveTheDefaultsAndWriteNothing) {
  EXPECT_EQ(store().load_settings(), sanitize_settings(default_settings(), [] { return false; }));
  // Checks the parent of the settings folder, so even creating an empty folder would fail the
  // test.
  EXPECT_FALSE(fs::exists(root_ / "config"));
}

// In memory 59 becomes 60 and the monitor is switched off, yet both files keep their bytes. The
// backup's 120 shows that it is not used while the main file is readable.
TEST_F(SettingsStoreTest, ReadableMainFileIsSanitisedAndNotSaved) {
  put(main_file(), R"({"fps":59,"voice":{"monitor":true}})");
  put(backup(), R"({"fps":120})");
  const Settings settings = store().load_settings();
  EXPECT_EQ(settings.fps, 60u);
  EXPECT_FALSE(settings.voice.monitor);
  EXPECT_EQ(contents(main_file()), R"({"fps":59,"voice":{"monitor":true}})");
  EXPECT_EQ(contents(backup()), R"({"fps":120})");
}

// The x after the closing brace gets the main file refused. Its bytes then appear twice: as the
// backup, because a save copies the old main file there, and as the rejected file, which outlasts
// the next save's new backup.
TEST_F(SettingsStoreTest, RefusedMainFileFallsBackToTheBackupAndSavesIt) {
  put(main_file(), R"({"fps":30}x)");
  put(backup(), R"({"fps":120,"voice":{"monitor":true}})");
  const Settings settings = store().load_settings();
  EXPECT_EQ(settings.fps, 120u);
  EXPECT_FALSE(settings.voice.monitor);
  EXPECT_EQ(contents(main_file()), record::to_pretty(settings));
  EXPECT_EQ(contents(backup()), R"({"fps":30}x)");
  EXPECT_EQ(contents(rejected()), R"({"fps":30}x)");
  EXPECT_EQ(names_in(folder()), (std::vector<std::string>{"settings.json", "settings.json.bak",
                                                          "settings.json.rejected"}));
}

// Covers empty text, a byte order mark, a byte that is not UTF-8, a number given as a string and a
// repeated key. Both files are written again in each round because the load before it saved the
// backup's settings and left the refused text as the backup.
TEST_F(SettingsStoreTest, UnreadableFilesAreRefusedLikeBadText) {
  for (const std::string& bad :
       {std::string(), std::string("\xEF\xBB\xBF{}"), std::string("{\"mode\":\"\xff\"}"),
        std::string(R"({"fps":"60"})"), std::string(R"({"fps":1,"fps":2})")}) {
    put(main_file(), bad);
    put(backup(), R"({"fps":144})");
    EXPECT_EQ(store().load_settings().fps, 144u);
  }
}

// 1e400 is beyond a double's largest value, about 1.8e308. The two voice levels take their
// defaults while fps keeps 120, and the same number inside zzz does not get the file refused.
TEST_F(SettingsStoreTest, NumbersBeyondTheDoubleRangeSpoilOnlyTheirOwnSetting) {
  put(main_file(), R"({"fps":120,"voice":{"inputDb":1e400,"outputDb":-1e400},"zzz":[1e400]})");
  const Settings settings = store().load_settings();
  EXPECT_EQ(settings.fps, 120u);
  EXPECT_EQ(settings.voice.input_db, voice_types::default_config().input_db);
  EXPECT_EQ(settings.voice.output_db, voice_types::default_config().output_db);
  // An integer setting cannot hold one: the file is refused, as for any value out of range.
  put(main_file(), R"({"fps":1e400})");
  put(backup(), R"({"fps":144})");
  EXPECT_EQ(store().load_settings().fps, 144u);
}

// The temporary files of saves killed before their rename, by real processes' ids.
TEST_F(SettingsStoreTest, LoadRemovesTheTemporaryFilesOfSavesWhoseProcessIsGone) {
  // Moves the process handle out of the launch result, so the test owns the process and can wait
  // for it or kill it.
  auto start = [](const char* program, std::vector<std::string> arguments) {
    platform::ProgramStart start;
    start.program = program;
    start.arguments = std::move(arguments);
    return std::move(platform::real_process_launcher().start(start).value().process);
  };
  auto ended = start("/usr/bin/true", {});
  // The wait must come before the load: the first file name counts as abandoned only once its
  // process has ended.
  ASSERT_TRUE(ended->wait()->success());
  auto running = start("/usr/bin/sleep", {"60"});
  const std::string gone = "settings." + std::to_string(ended->id()) + ".tmp";
  const std::string saving = "settings." + std::to_string(running->id()) + ".tmp";
  // Two of these must go: the ended process's file and 4194305, which no running process has. The
  // sleeping process could still rename its file, so that stays. So do the names whose middle part
  // is x, empty or 99999999999, which is above the 32-bit limit of 4294967295.
  for (const std::string& name :
       {gone, saving, std::string("settings.4194305.tmp"), std::string("settings.x.tmp"),
        std::string("settings..tmp"), std::string("settings.99999999999.tmp")}) {
    put(folder() / name, "{\n  \"fps\": 30");
  }
  put(main_file(), R"({"fps":144})");
  EXPECT_EQ(store().load_settings().fps, 144u);
  std::vector<std::string> kept = {"settings..tmp", saving, "settings.99999999999.tmp",
                                   "settings.json", "settings.x.tmp"};
  // Where the running process's name sorts depends on its id, so the expected list is sorted the
  // same way as names_in sorts.
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(names_in(folder()), kept);
  // Ends the 60-second sleep and collects it, so no child process outlives the test.
  ASSERT_TRUE(running->kill().ok());
  ASSERT_TRUE(running->wait().ok());
}

// The first save finds no main file to copy, so no backup appears. The second copies the 30
// version to the backup before 144 takes its place.
TEST_F(SettingsStoreTest, TwoSavesKeepThePreviousVersionAsBackup) {
  SettingsStore settings_store = store();
  Settings first = default_settings();
  first.fps = 30;
  Settings second = first;
  second.fps = 144;
  ASSERT_TRUE(settings_store.save_settings(first).ok());
  EXPECT_FALSE(fs::exists(backup()));
  ASSERT_TRUE(settings_store.save_settings(second).ok());
  EXPECT_EQ(contents(main_file()), record::to_pretty(second));
  EXPECT_EQ(contents(backup()), record::to_pretty(first));
  EXPECT_EQ(names_in(folder()), (std::vector<std::string>{"settings.json", "settings.json.bak"}));
  // The file ends at the closing brace, with no newline after it.
  EXPECT_EQ(contents(main_file())->back(), '}');
}

// Eight threads save 20 times each through one store. The temporary file's name depends only on
// the process id, so overlapping saves would write to the same file. Which fps wins is a matter of
// timing, so the end state is only checked for being readable and free of leftovers.
TEST_F(SettingsStoreTest, SavesFromManyThreadsRunOneAtATime) {
  SettingsStore settings_store = store();
  std::vector<std::thread> savers;
  for (std::uint32_t fps : {30u, 60u, 120u, 144u, 240u, 30u, 60u, 120u}) {
    savers.emplace_back([&settings_store, fps] {
      Settings settings = default_settings();
      settings.fps = fps;
      for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(settings_store.save_settings(settings).ok());
    });
  }
  // The threads hold a reference to the store, and the checks below need finished files, so all
  // are joined first.
  for (std::thread& saver : savers)
    saver.join();
  EXPECT_TRUE(record::read_text<Settings>(*contents(main_file())).ok());
  EXPECT_TRUE(record::read_text<Settings>(*contents(backup())).ok());
  EXPECT_EQ(names_in(folder()), (std::vector<std::string>{"settings.json", "settings.json.bak"}));
}

// The new text is complete in the temporary file before the rename, so the main file holds either
// the old version or the new one. The folder is synced last because the rename itself must reach
// the disk. For copy and rename the logged path is the source.
TEST_F(SettingsStoreTest, SaveWritesSyncsAndRenamesInOrder) {
  put(main_file(), "{}");
  ASSERT_TRUE(store().save_settings(default_settings()).ok());
  std::vector<std::pair<FileOperation, fs::path>> writes;
  for (const auto& call : files_.calls()) {
    // Lookups and folder creation change no file content, so they are left out of the compared
    // order.
    if (call.first != FileOperation::info && call.first != FileOperation::create_folders) {
      writes.push_back(call);
    }
  }
  const std::vector<std::pair<FileOperation, fs::path>> expected = {
      {FileOperation::write, temporary()},
      {FileOperation::copy, main_file()},
      {FileOperation::rename, temporary()},
      {FileOperation::sync_folder, folder()},
  };
  EXPECT_EQ(writes, expected);
}

TEST_F(SettingsStoreTest, FailedMoveLeavesTheOldFileAndReportsIt) {
  put(main_file(), R"({"fps":30})");
  files_.fail(FileOperation::rename, Error("no space"));
  const Result<void> saved = store().save_settings(default_settings());
  ASSERT_FALSE(saved.ok());
  // text() joins the message and its cause with a colon, whereas message() gives the first part
  // alone.
  EXPECT_EQ(saved.error().text(), "The settings could not be saved: no space");
  EXPECT_EQ(contents(main_file()), R"({"fps":30})");
  // The temporary file stays after the failed rename and holds the complete new text.
  EXPECT_EQ(contents(temporary()), record::to_pretty(default_settings()));
}

// JSON has no form for NaN, so the save fails while producing the text, before even the temporary
// file exists.
TEST_F(SettingsStoreTest, RecordTheFileCannotHoldIsNotWritten) {
  put(main_file(), R"({"fps":30})");
  Settings unsanitised = default_settings();
  unsanitised.voice.gate_db = std::numeric_limits<float>::quiet_NaN();
  const Result<void> saved = store().save_settings(unsanitised);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().message(), "The settings could not be saved");
  EXPECT_EQ(contents(main_file()), R"({"fps":30})");
  EXPECT_FALSE(fs::exists(temporary()));
}

// Writing the temporary file comes before the copy to the backup, so a failure there leaves no
// backup behind.
TEST_F(SettingsStoreTest, FailedWriteIsReportedAndTouchesNothing) {
  put(main_file(), R"({"fps":30})");
  files_.fail(FileOperation::write, Error("read-only"));
  EXPECT_FALSE(store().save_settings(default_settings()).ok());
  EXPECT_EQ(contents(main_file()), R"({"fps":30})");
  EXPECT_FALSE(fs::exists(backup()));
}

// The re-save from the backup copies the refused file over the backup before it moves the new
// file into place; when the move fails the good backup must come back.
TEST_F(SettingsStoreTest, FailedMoveOfTheResaveRestoresTheBackup) {
  put(main_file(), R"({"fps":30}x)");
  put(backup(), R"({"fps":120})");
  files_.fail(FileOperation::rename, Error("no space"));
  // The load still returns the backup's settings although saving them failed.
  EXPECT_EQ(store().load_settings().fps, 120u);
  EXPECT_EQ(contents(main_file()), R"({"fps":30}x)");
  EXPECT_EQ(contents(backup()), R"({"fps":120})");
  EXPECT_EQ(contents(rejected()), R"({"fps":30}x)");
  // The planned failure is spent, so this load saves the backup's settings as the main file.
  EXPECT_EQ(store().load_settings().fps, 120u);
  EXPECT_EQ(contents(main_file()), record::to_pretty(loaded(R"({"fps":120})")));
}

// Both files are cut off, so the load gives defaults and writes nothing. The first save would turn
// the refused main file into the backup and the second would overwrite that, so two saves are
// needed to show that the text survives. Of the two refused files, the main one is kept.
TEST_F(SettingsStoreTest, FileNoLoadCouldReadSurvivesTheNextSaves) {
  put(main_file(), R"({"fps":30)");
  put(backup(), R"({"fps":)");
  SettingsStore settings_store = store();
  EXPECT_EQ(settings_store.load_settings(),
            sanitize_settings(default_settings(), [] { return false; }));
  EXPECT_FALSE(fs::exists(rejected()));
  ASSERT_TRUE(settings_store.save_settings(default_settings()).ok());
  ASSERT_TRUE(settings_store.save_settings(default_settings()).ok());
  EXPECT_EQ(contents(rejected()), R"({"fps":30)");
  EXPECT_EQ(contents(main_file()), record::to_pretty(default_settings()));
}

// With no main file the first save has nothing to copy over the backup; only the second would
// destroy the refused text.
TEST_F(SettingsStoreTest, RefusedBackupWithoutMainFileIsKeptToo) {
  put(backup(), R"({"fps":)");
  SettingsStore settings_store = store();
  (void)settings_store.load_settings();
  ASSERT_TRUE(settings_store.save_settings(default_settings()).ok());
  ASSERT_TRUE(settings_store.save_settings(default_settings()).ok());
  EXPECT_EQ(contents(rejected()), R"({"fps":)");
}

TEST_F(SettingsStoreTest, KeptAsideAgainWhenTheFirstTryFails) {
  put(main_file(), "nonsense");
  SettingsStore settings_store = store();
  (void)settings_store.load_settings();
  // The file kept aside is the first write of a save.
  files_.fail(FileOperation::write, Error("busy"));
  ASSERT_TRUE(settings_store.save_settings(default_settings()).ok());
  EXPECT_FALSE(fs::exists(rejected()));
  // The main file was already replaced by the previous save, yet this one still manages to keep
  // the refused text.
  ASSERT_TRUE(settings_store.save_settings(default_settings()).ok());
  EXPECT_EQ(contents(rejected()), "nonsense");
}

// The whole folder moves, files unrelated to settings included, and the data folder moves with the
// same call.
TEST_F(SettingsStoreTest, OldFolderIsMovedOnce) {
  const fs::path old_folder = root_ / "config" / "vornkit";
  put(old_folder / "settings.json", R"({"fps":144})");
  put(old_folder / "other.txt", "x");
  put(root_ / "data" / "vornkit" / "clips.json", "{}");
  SettingsStore settings_store = store();
  settings_store.migrate_legacy_dirs();
  EXPECT_FALSE(fs::exists(old_folder));
  EXPECT_EQ(contents(folder() / "settings.json"), R"({"fps":144})");
  EXPECT_EQ(contents(folder() / "other.txt"), "x");
  EXPECT_EQ(contents(root_ / "data" / "Quenda" / "clips.json"), "{}");
  EXPECT_EQ(settings_store.load_settings().fps, 144u);

  // The new folder exists by now, so a recreated old folder is left where it is and its 30 does
  // not replace 144.
  put(old_folder / "settings.json", R"({"fps":30})");
  settings_store.migrate_legacy_dirs();
  EXPECT_TRUE(fs::exists(old_folder / "settings.json"));
  EXPECT_EQ(contents(folder() / "settings.json"), R"({"fps":144})");
}

// Even an empty new folder is enough to stop the move.
TEST_F(SettingsStoreTest, ExistingNewFolderLeavesTheOldOneAlone) {
  put(root_ / "config" / "vornkit" / "settings.json", "{}");
  fs::create_directories(folder());
  store().migrate_legacy_dirs();
  EXPECT_TRUE(fs::exists(root_ / "config" / "vornkit" / "settings.json"));
  EXPECT_TRUE(names_in(folder()).empty());
}

// A rename cannot cross volumes. Here the two JSON files are copied, notes.txt is not, and the old
// folder stays in place.
TEST_F(SettingsStoreTest, FolderOnAnotherVolumeIsCopied) {
  const fs::path old_folder = root_ / "config" / "vornkit";
  put(old_folder / "settings.json", R"({"fps":144})");
  put(old_folder / "caps.json", "{}");
  put(old_folder / "notes.txt", "x");
  files_.separate_volumes(true);
  store().migrate_legacy_dirs();
  EXPECT_EQ(names_in(folder()), (std::vector<std::string>{"caps.json", "settings.json"}));
  EXPECT_TRUE(fs::exists(old_folder / "settings.json"));
}

}  // namespace
}  // namespace quenda::records
