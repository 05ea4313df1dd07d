/*
 * Runs the file operations against a real temporary folder, either through real_files() or through
 * FakeFiles, which works on the same disk but can be told to fail, to stop or to report a given
 * value. The fixture gives each test a new folder and helpers that write and read there through
 * the real files. Tests with a fake run the operation through it and then look at the disk by
 * other means, so an injected failure cannot disturb the check. Several end by comparing the
 * folder's whole listing, which is how a leftover temporary file shows up.
 */
#include "platform/files.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fake/files.hpp"
#include "platform/paths.hpp"
#include "platform/tests/temporary_folder.hpp"

namespace quenda::platform {
namespace {

namespace fs = std::filesystem;
using fake::FakeFiles;
using fake::FileOperation;
using ::testing::HasSubstr;

// Keeps the order that list() gives, and callers compare with name-sorted lists, so they check the
// sorting too.
std::vector<std::string> names_in(Files& files, const fs::path& folder) {
  std::vector<std::string> names;
  // The result stays in a local because the loop refers into it; a temporary could be gone before
  // the first pass.
  auto entries = files.list(folder);
  for (const FolderEntry& entry : entries.value())
    names.push_back(entry.name);
  return names;
}

// Makes writes past a file size fail for real (EFBIG), as a full disk would, for the test's span.
class FileSizeLimit {
 public:
  // SIGXFSZ ends the process by default, so it has to be ignored before a write can come back with
  // EFBIG instead.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    // Only the soft limit is lowered. The hard limit stays as it was, so the destructor may raise
    // the soft one again without privileges.
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // The limit holds for the whole process, the test's own output files included, so users keep the
  // object in a small lambda and assert after it has gone. The signal goes back to its default
  // action, not to a saved handler.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, SIG_DFL);
  }

 private:
  rlimit saved_{};
};

class FilesTest : public ::testing::Test {
 protected:
  fs::path path(const char* name) const { return folder_ / name; }
  std::string content(const char* name) { return files_.read(path(name)).value(); }
  // A failed ASSERT leaves only this helper, not the calling test, which goes on to its next line.
  void put(const char* name, std::string_view bytes) {
    ASSERT_TRUE(files_.write(path(name), bytes, Durability::buffered).ok());
  }

  // GoogleTest builds a new fixture for each test, so listings start from an empty folder and can
  // be compared exactly.
  testing::TemporaryFolder folder_;
  Files& files_ = real_files();
};

TEST_F(FilesTest, WritesAndReadsWholeFiles) {
  std::string bytes(300000, '\0');
  // Multiplying by 7 runs through all 256 byte values before it repeats, so NUL, line feed and
  // bytes above 127 all occur. Index 37 gives 259, stored as 3.
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(i * 7);
  put("a.bin", bytes);
  EXPECT_EQ(content("a.bin"), bytes);
  // Five bytes over 300000: without truncation the old tail would still follow "short".
  put("a.bin", "short");
  EXPECT_EQ(content("a.bin"), "short");
  put("empty", "");
  EXPECT_EQ(content("empty"), "");
}

TEST_F(FilesTest, FailuresNameThePathAndTheSystemsReason) {
  // The whole message is compared here, to pin its form: the action, the quoted path, then the
  // system's reason. The later checks look for the reason alone.
  auto missing = files_.read(path("missing.json"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(),
            "Could not read " + quoted(path("missing.json")) + ": No such file or directory");

  auto into_missing_folder = files_.write(path("no/such/a"), "x", Durability::synced);
  ASSERT_FALSE(into_missing_folder.ok());
  EXPECT_THAT(into_missing_folder.error().text(), HasSubstr("No such file or directory"));

  // On Linux a folder can be opened for reading and only the read itself fails, so this reason
  // comes from a later step than a missing file's.
  EXPECT_THAT(files_.read(folder_.path()).error().text(), HasSubstr("Is a directory"));
}

// Cut at its NUL byte, "sub\0.mp4" would be the folder "sub" and "clip.tmp\0.mp4" another file.
TEST_F(FilesTest, PathsWithANulByteAreRefusedByEveryOperation) {
  put("clip.tmp", "keep");
  ASSERT_TRUE(files_.create_folders(path("sub")).ok());
  put("sub/a.mp4", "clip");
  // The explicit lengths carry the bytes after the NUL into the string: "/sub", the NUL and ".mp4"
  // make 4 + 1 + 4 = 9. Built from a plain literal, the string would end at "/sub".
  const fs::path folder = folder_.path().string() + std::string("/sub\0.mp4", 9);
  const fs::path file = folder_.path().string() + std::string("/clip.tmp\0.mp4", 14);
  const fs::path fresh = folder_.path().string() + std::string("/new\0/x", 7);

  const std::vector<std::pair<const char*, Result<void>>> outcomes = [&] {
    // The operations return results of different types. This drops the values and keeps the
    // errors, so that one vector can hold the outcomes.
    auto done = [](auto result) -> Result<void> {
      if (!result.ok()) return result.take_error();
      return {};
    };
    // Elements of a braced list are evaluated in order, so the operations have run one after
    // another before the first outcome is checked. The two-path operations appear twice, with the
    // bad path on either side.
    return std::vector<std::pair<const char*, Result<void>>>{
        {"read", done(files_.read(file))},
        {"write", files_.write(file, "x", Durability::buffered)},
        {"rename", done(files_.rename(file, path("renamed"), AtTarget::replace))},
        {"rename to", done(files_.rename(path("clip.tmp"), file, AtTarget::replace))},
        {"copy", files_.copy(file, path("copied"), AtTarget::replace)},
        {"link", files_.link(file, path("linked"))},
        {"link to", files_.link(path("clip.tmp"), file)},
        {"create_folders", files_.create_folders(fresh)},
        {"remove", done(files_.remove(file))},
        {"remove_tree", files_.remove_tree(folder)},
        {"info", done(files_.info(folder))},
        {"list", done(files_.list(folder))},
        {"free_space", done(files_.free_space(folder))},
        {"sync_folder", files_.sync_folder(folder)},
        {"replace_atomically", files_.replace_atomically(file, "x")},
    };
  }();
  for (const auto& [operation, outcome] : outcomes) {
    ASSERT_FALSE(outcome.ok()) << operation;
    EXPECT_THAT(outcome.error().text(), HasSubstr(": the path holds a NUL byte")) << operation;
  }
  // Had a path been cut, the damage would show here: remove_tree would have taken "sub", and a
  // write or replace would have put "x" into clip.tmp.
  EXPECT_EQ(content("clip.tmp"), "keep");
  EXPECT_EQ(content("sub/a.mp4"), "clip");
  // No "renamed", "copied", "linked" or "new" either, so nothing was created before the refusal.
  EXPECT_EQ(names_in(files_, folder_.path()), (std::vector<std::string>{"clip.tmp", "sub"}));
}

TEST_F(FilesTest, ReplaceAtomicallyCreatesAndReplacesLeavingNoTemporaryFile) {
  ASSERT_TRUE(files_.replace_atomically(path("settings.json"), "first").ok());
  EXPECT_EQ(content("settings.json"), "first");
  ASSERT_TRUE(files_.replace_atomically(path("settings.json"), "second").ok());
  EXPECT_EQ(content("settings.json"), "second");
  // The exact listing proves that the temporary file was renamed into place and not left beside
  // the target.
  EXPECT_EQ(names_in(files_, folder_.path()), std::vector<std::string>{"settings.json"});
}

TEST_F(FilesTest, FailedReplaceLeavesTheOldFileIntact) {
  put("settings.json", "old");
  // These are the two stages of a replace: filling the temporary file and renaming it over the
  // target. When the rename fails, a complete temporary file already exists and has to be removed.
  for (FileOperation failing : {FileOperation::write, FileOperation::rename}) {
    SCOPED_TRACE(static_cast<int>(failing));
    // A new fake for each round, so the failure set for one stage does not carry over to the
    // other.
    FakeFiles files;
    files.fail(failing, Error("Input/output error"));
    auto replaced = files.replace_atomically(path("settings.json"), "new");
    ASSERT_FALSE(replaced.ok());
    EXPECT_THAT(replaced.error().text(),
                HasSubstr("Could not save " + quoted(path("settings.json"))));
    EXPECT_THAT(replaced.error().text(), HasSubstr("Input/output error"));
    // Read through files_, since the fake is still set to fail.
    EXPECT_EQ(content("settings.json"), "old");
    EXPECT_EQ(names_in(files_, folder_.path()), std::vector<std::string>{"settings.json"});
  }
}

TEST_F(FilesTest, ReplaceThatRunsOutOfSpaceLeavesTheOldFileIntact) {
  put("clips.json", "old");
  // The lambda ends the limit before any assertion runs. Of the 100000 bytes only the first 4096
  // fit, so the failure comes after part of the data is on the disk.
  auto replaced = [&] {
    FileSizeLimit limit(4096);
    return files_.replace_atomically(path("clips.json"), std::string(100000, 'x'));
  }();
  ASSERT_FALSE(replaced.ok());
  EXPECT_THAT(replaced.error().text(), HasSubstr("File too large"));
  EXPECT_EQ(content("clips.json"), "old");
  EXPECT_EQ(names_in(files_, folder_.path()), std::vector<std::string>{"clips.json"});
}

TEST_F(FilesTest, RenameKeepingTargetsNeverReplaces) {
  put("a", "A");
  put("b", "B");
  // Both files must survive the refusal: the target keeps its bytes and the source keeps its name.
  auto refused = files_.rename(path("a"), path("b"), AtTarget::keep_and_fail);
  ASSERT_FALSE(refused.ok());
  EXPECT_THAT(refused.error().text(), HasSubstr("File exists"));
  EXPECT_EQ(content("a"), "A");
  EXPECT_EQ(content("b"), "B");

  EXPECT_EQ(files_.rename(path("a"), path("c"), AtTarget::keep_and_fail).value(),
            RenameOutcome::renamed);
  // With replace, "b" now names the file that began as "a", which is why it reads "A" and is the
  // only name left.
  EXPECT_EQ(files_.rename(path("c"), path("b"), AtTarget::replace).value(), RenameOutcome::renamed);
  EXPECT_EQ(content("b"), "A");
  EXPECT_EQ(names_in(files_, folder_.path()), std::vector<std::string>{"b"});
}

TEST_F(FilesTest, ALinkIsASecondNameThatOutlivesARenameOverTheFirst) {
  put("a", "A");
  put("b", "B");
  ASSERT_TRUE(files_.link(path("a"), path("kept")).ok());
  // Both names lead to one file on disk, which same_file tells apart from two files with equal
  // bytes.
  EXPECT_TRUE(files_.same_file(path("a"), path("kept")));
  // link takes no AtTarget, and an existing name is refused.
  auto taken = files_.link(path("b"), path("kept"));
  ASSERT_FALSE(taken.ok());
  EXPECT_THAT(taken.error().text(), HasSubstr("File exists"));
  // The rename only changes what the name "a" points to. The old file stays alive through "kept",
  // so its content can still be reached after a replacement.
  ASSERT_TRUE(files_.rename(path("b"), path("a"), AtTarget::replace).ok());
  EXPECT_EQ(content("a"), "B");
  EXPECT_EQ(content("kept"), "A");
}

TEST(FakeFilesTest, FailsOrStopsAtTheGivenCall) {
  testing::TemporaryFolder folder;
  FakeFiles files;
  // Calls are counted from zero: writing "a" is call 0 and passes, "b" is call 1 and fails. Only
  // that one call is hit, so "c" is written again.
  files.fail_at(1, Error("Input/output error"));
  EXPECT_TRUE(files.write(folder / "a", "A", Durability::buffered).ok());
  EXPECT_EQ(files.write(folder / "b", "B", Durability::buffered).error().text(),
            "Input/output error");
  EXPECT_TRUE(files.write(folder / "c", "C", Durability::buffered).ok());
  EXPECT_FALSE(fs::exists(folder / "b"));

  // Counting starts afresh here: the link and the removal are the two calls let through, and
  // whatever follows fails.
  files.stop_after(2);
  EXPECT_TRUE(files.link(folder / "a", folder / "d").ok());
  EXPECT_TRUE(files.remove(folder / "c").ok());
  // Repeated to show that a stop lasts, unlike the single failure above; the read after it fails
  // as well.
  for (int call = 0; call < 3; ++call)
    EXPECT_FALSE(files.rename(folder / "a", folder / "e", AtTarget::replace).ok());
  EXPECT_FALSE(files.read(folder / "a").ok());
  // Asked of std::filesystem because the stopped fake would refuse to answer.
  EXPECT_TRUE(fs::exists(folder / "a"));
  EXPECT_FALSE(fs::exists(folder / "e"));
  // Three writes, a link, a removal, three renames and a read make 9, so refused calls are
  // recorded too.
  EXPECT_EQ(files.calls().size(), 9u);
}

TEST(FakeFilesTest, AStopInsideACopyOrAWriteLeavesHalfOfItsBytes) {
  testing::TemporaryFolder folder;
  ASSERT_TRUE(real_files().write(folder / "a", "ABCDEFGH", Durability::buffered).ok());
  FakeFiles files;
  // Stops within the next call instead of before it, as if the program had died halfway.
  files.stop_inside(0);
  EXPECT_FALSE(files.copy(folder / "a", folder / "b", AtTarget::replace).ok());
  auto names = names_in(real_files(), folder.path());
  ASSERT_EQ(names.size(), 2u);
  // A copy fills a temporary file beside its target, so "b" itself never appears. The temporary
  // name starts with a dot and sorts before "a", hence index 0. Half of the 8 bytes is "ABCD".
  EXPECT_TRUE(is_temporary_beside(folder / "b", names[0])) << names[0];
  EXPECT_EQ(real_files().read(folder / names[0]).value(), "ABCD");

  // Setting a new stop point lifts the earlier stop. A plain write has no temporary file, so the
  // half, "1234", lands in the target itself.
  files.stop_inside(0);
  EXPECT_FALSE(files.write(folder / "c", "12345678", Durability::synced).ok());
  EXPECT_EQ(real_files().read(folder / "c").value(), "1234");
  // After the interrupted call the fake stays stopped, so this write does not even create its
  // file.
  EXPECT_FALSE(files.write(folder / "d", "1234", Durability::synced).ok());
  EXPECT_FALSE(fs::exists(folder / "d"));
}

TEST(TemporaryNames, AreToldApartFromOtherNamesInTheFolder) {
  // The target's own name holds dots and a dash, so a check that splits at the wrong one would
  // give wrong answers.
  const fs::path target = "/install/lib/x.so.quenda-new";
  EXPECT_TRUE(is_temporary_beside(target, temporary_beside(target).filename().string()));
  EXPECT_TRUE(is_temporary_beside(target, ".x.so.quenda-new.9f03ab-12.tmp"));
  // An accepted name is a dot, the target's name, a dot, lower-case hex, a dash, a number and
  // ".tmp". These each break one part: no leading dot, nothing in the middle, an empty half,
  // capital hex, an extra piece, or another target's name.
  for (const char* other :
       {"x.so.quenda-new", ".x.so.quenda-new.tmp", ".x.so.quenda-new.-1.tmp",
        ".x.so.quenda-new.9f03ab-.tmp", ".x.so.quenda-new.9F03AB-1.tmp",
        ".x.so.quenda-new.b.9f03ab-1.tmp", ".x.so.9f03ab-1.tmp", ".y.so.quenda-new.9f03ab-1.tmp"}) {
    EXPECT_FALSE(is_temporary_beside(target, other)) << other;
  }
  // ".x.so." begins with ".x." too, so a mere prefix and suffix match would mistake the temporary
  // file of "x.so" for one of "x".
  EXPECT_FALSE(
      is_temporary_beside("/install/x", temporary_beside("/install/x.so").filename().string()));
}

TEST_F(FilesTest, CopyKeepsPermissionsAndTimeAndRefusesToReplaceWhenAsked) {
  put("clip.mp4", "frames");
  ::chmod(path("clip.mp4").c_str(), 0640);
  // The first entry is the access time, the second the modification time, and only the second is
  // checked below. Its odd nanoseconds reveal a copy that rounds to seconds or microseconds.
  const timespec times[2] = {{1000, 0}, {1700000000, 123456789}};
  ::utimensat(AT_FDCWD, path("clip.mp4").c_str(), times, 0);

  ASSERT_TRUE(files_.copy(path("clip.mp4"), path("copy.mp4"), AtTarget::keep_and_fail).ok());
  EXPECT_EQ(content("copy.mp4"), "frames");
  struct stat status;
  ASSERT_EQ(::stat(path("copy.mp4").c_str(), &status), 0);
  // The mask drops the file type bits, which st_mode also holds.
  EXPECT_EQ(status.st_mode & 0777, 0640u);
  EXPECT_EQ(status.st_mtim.tv_sec, 1700000000);
  EXPECT_EQ(status.st_mtim.tv_nsec, 123456789);

  put("other.mp4", "other");
  EXPECT_FALSE(files_.copy(path("clip.mp4"), path("other.mp4"), AtTarget::keep_and_fail).ok());
  EXPECT_EQ(content("other.mp4"), "other");
  ASSERT_TRUE(files_.copy(path("clip.mp4"), path("other.mp4"), AtTarget::replace).ok());
  EXPECT_EQ(content("other.mp4"), "frames");
  EXPECT_EQ(names_in(files_, folder_.path()),
            (std::vector<std::string>{"clip.mp4", "copy.mp4", "other.mp4"}));
}

TEST_F(FilesTest, CopyThatFailsMidwayLeavesNothingBehind) {
  // Written before the limit is set. At 1 MiB against a limit of 64 KiB, the copy fails after it
  // has written something.
  put("big.mp4", std::string(1 << 20, 'v'));
  put("kept.mp4", "kept");
  for (AtTarget at_target : {AtTarget::keep_and_fail, AtTarget::replace}) {
    auto copied = [&] {
      FileSizeLimit limit(64 * 1024);
      // Each mode gets the target that could go wrong: an existing file that must keep its bytes,
      // or a new name that must not appear.
      return files_.copy(path("big.mp4"),
                         path(at_target == AtTarget::replace ? "kept.mp4" : "new.mp4"), at_target);
    }();
    ASSERT_FALSE(copied.ok());
    EXPECT_THAT(copied.error().text(), HasSubstr("File too large"));
  }
  EXPECT_EQ(content("kept.mp4"), "kept");
  EXPECT_EQ(names_in(files_, folder_.path()), (std::vector<std::string>{"big.mp4", "kept.mp4"}));
}

TEST_F(FilesTest, MoveAcrossVolumesCopiesThenRemovesTheOriginal) {
  FakeFiles files;
  // Makes the fake treat paths as lying on different volumes, where a rename cannot work, so move
  // has to copy and then remove.
  files.separate_volumes(true);
  put("clip.mp4", "frames");
  ASSERT_TRUE(files.move(path("clip.mp4"), path("game.mp4"), AtTarget::keep_and_fail).ok());
  EXPECT_EQ(content("game.mp4"), "frames");
  EXPECT_FALSE(files_.exists(path("clip.mp4")));

  // The real files create the folder; the move then refuses it instead of copying a tree.
  ASSERT_TRUE(files_.create_folders(path("folder")).ok());
  auto folder = files.move(path("folder"), path("elsewhere"), AtTarget::keep_and_fail);
  ASSERT_FALSE(folder.ok());
  EXPECT_THAT(folder.error().text(), HasSubstr("only files can be moved to another volume"));
}

TEST_F(FilesTest, MoveKeepsTheOriginalUntilTheCopyIsDurable) {
  FakeFiles files;
  files.separate_volumes(true);
  put("clip.mp4", "frames");
  // The copy succeeds and only making its folder entry durable fails. The original may be removed
  // after that step alone, so here both files remain: a duplicate is acceptable, a lost clip is
  // not.
  files.fail(FileOperation::sync_folder, Error("Input/output error"));
  auto moved = files.move(path("clip.mp4"), path("game.mp4"), AtTarget::keep_and_fail);
  ASSERT_FALSE(moved.ok());
  EXPECT_THAT(moved.error().text(), HasSubstr("Input/output error"));
  EXPECT_EQ(content("clip.mp4"), "frames");
  EXPECT_EQ(content("game.mp4"), "frames");
}

TEST_F(FilesTest, MoveWhoseCopyFailsLeavesTheOriginalAndNoTarget) {
  FakeFiles files;
  files.separate_volumes(true);
  put("clip.mp4", "frames");
  files.fail(FileOperation::copy, Error("No space left on device"));
  auto moved = files.move(path("clip.mp4"), path("game.mp4"), AtTarget::keep_and_fail);
  ASSERT_FALSE(moved.ok());
  // The injected reason follows move's own message, which names both paths.
  EXPECT_EQ(moved.error().text(), "Could not move " + quoted(path("clip.mp4")) + " to " +
                                      quoted(path("game.mp4")) + ": No space left on device");
  EXPECT_EQ(names_in(files_, folder_.path()), std::vector<std::string>{"clip.mp4"});
}

TEST_F(FilesTest, FoldersAreCreatedListedAndRemoved) {
  ASSERT_TRUE(files_.create_folders(path("a/b/c")).ok());
  // Creating folders that exist already succeeds, but a file in the middle of the path is an
  // error.
  ASSERT_TRUE(files_.create_folders(path("a/b/c")).ok());
  put("a/file", "x");
  EXPECT_FALSE(files_.create_folders(path("a/file/d")).ok());

  auto entries = files_.list(path("a")).value();
  EXPECT_EQ(entries, (std::vector<FolderEntry>{{"b", FileKind::folder}, {"file", FileKind::file}}));
  EXPECT_EQ(files_.info(path("a/file"))->kind, FileKind::file);
  EXPECT_EQ(files_.info(path("a/file"))->size_bytes, 1u);

  EXPECT_FALSE(files_.remove(path("a/b")).ok());  // not empty
  // remove has three outcomes: true when something was removed, false when nothing was there, and
  // an error otherwise, as for the folder above.
  EXPECT_TRUE(files_.remove(path("a/b/c")).value());
  EXPECT_TRUE(files_.remove(path("a/file")).value());
  EXPECT_FALSE(files_.remove(path("a/file")).value());
  ASSERT_TRUE(files_.remove_tree(path("a")).ok());
  // The second call finds nothing and still succeeds, so callers need not check first.
  ASSERT_TRUE(files_.remove_tree(path("a")).ok());
  EXPECT_FALSE(files_.exists(path("a")));
}

TEST_F(FilesTest, FreeSpaceOfAVolume) {
  auto free = files_.free_space(folder_.path());
  ASSERT_TRUE(free.ok());
  EXPECT_GT(*free, 0u);
  EXPECT_THAT(files_.free_space(path("missing")).error().text(),
              HasSubstr("No such file or directory"));

  FakeFiles almost_full;
  // The fake answers with this figure whatever the disk really holds, which lets code for a full
  // disk be tested.
  almost_full.report_free_space(4096);
  EXPECT_EQ(almost_full.free_space(folder_.path()).value(), 4096u);
}

TEST_F(FilesTest, PathsIdentifyFilesCaseSensitively) {
  put("Clip.mp4", "a");
  put("clip.mp4", "b");
  EXPECT_FALSE(same_path(path("Clip.mp4"), path("clip.mp4")));
  // A backslash is an ordinary character in a Linux file name, not a separator.
  EXPECT_FALSE(same_path("/videos\\clip.mp4", "/videos/clip.mp4"));
  EXPECT_TRUE(same_path("/videos/clip.mp4", "/videos/clip.mp4"));

  // same_path compares the paths, while same_file asks the disk: a hard link and a detour through
  // "." both count as the same file.
  ASSERT_EQ(::link(path("clip.mp4").c_str(), path("linked.mp4").c_str()), 0);
  EXPECT_TRUE(files_.same_file(path("clip.mp4"), path("linked.mp4")));
  EXPECT_TRUE(files_.same_file(path("clip.mp4"), folder_.path() / "." / "clip.mp4"));
  EXPECT_FALSE(files_.same_file(path("Clip.mp4"), path("clip.mp4")));
  // Equal paths are not enough: with no file there, nothing can be the same file.
  EXPECT_FALSE(files_.same_file(path("missing"), path("missing")));
}

}  // namespace
}  // namespace quenda::platform
