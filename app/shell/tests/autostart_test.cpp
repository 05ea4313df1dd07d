/*
 * Checks the start-up entry as real desktop files in a temporary folder, which the fake
 * environment names as the settings folder. One test runs a small program as its own process,
 * because the entry has to name the binary that wrote it; the others call the functions directly.
 * The last one checks only how a path is quoted for the Exec line.
 */
#include "app/shell/autostart.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/fake/environment.hpp"
#include "platform/testing/test_services.hpp"
#include "platform/tests/temporary_folder.hpp"

namespace quenda::app {
namespace {

namespace fs = std::filesystem;

class AutostartTest : public ::testing::Test {
 protected:
  // Runs after `entries` has been built, so `entries` has to look the folder up when it is used.
  AutostartTest() { environment.set_folder(platform::KnownFolder::settings, folder.path()); }

  fs::path autostart() { return folder / "autostart"; }
  void put(const std::string& name, const std::string& text) {
    fs::create_directories(autostart());
    std::ofstream(autostart() / name, std::ios::binary) << text;
  }
  std::string read(const std::string& name) {
    std::ifstream in(autostart() / name);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // Declared first, so the folder outlives the members that work in it.
  platform::testing::TemporaryFolder folder;
  platform::fake::FakeEnvironment environment;
  platform::XdgAutostart entries{environment, platform::real_files()};
};

TEST_F(AutostartTest, TheProgramWritesAValidEntryStartingItselfInTheBackground) {
  put("vornkit.desktop", "[Desktop Entry]\nType=Application\nName=vornkit\nExec=vornkit\n");
  // The space in the folder name makes the quotes around the path in Exec necessary.
  fs::path program = folder / "Quenda dir" / "quenda";
  fs::create_directories(program.parent_path());
  fs::copy_file(QUENDA_AUTOSTART_PROGRAM, program);
  // Points the child process at the same folder that `entries` reads, so both see one autostart
  // folder.
  auto env = quenda::testing::environment_with({{"XDG_CONFIG_HOME", folder.path().string()}});
  ASSERT_EQ(quenda::testing::wait_for(quenda::testing::spawn({program.string(), "on"}, env)), 0);

  std::string text = read("quenda.desktop");
  EXPECT_NE(text.find("\nExec=\"" + program.string() + "\" --background\n"), std::string::npos)
      << text;
  // Switching on also removes the older entry, which would otherwise start a second program at
  // login.
  EXPECT_FALSE(fs::exists(autostart() / "vornkit.desktop"));
  EXPECT_EQ(quenda::testing::wait_for(quenda::testing::spawn(
                {"desktop-file-validate", (autostart() / "quenda.desktop").string()}, env)),
            0);
  EXPECT_TRUE(autostart_enabled(entries));

  ASSERT_EQ(quenda::testing::wait_for(quenda::testing::spawn({program.string(), "off"}, env)), 0);
  EXPECT_FALSE(fs::exists(autostart() / "quenda.desktop"));
  EXPECT_FALSE(autostart_enabled(entries));
}

TEST_F(AutostartTest, ALoneLegacyEntryReadsOnAndSwitchingOffRemovesIt) {
  put("vornkit.desktop", "[Desktop Entry]\nType=Application\nName=vornkit\nExec=vornkit\n");
  // The older entry alone counts as on, so switching off has to remove it too, or autostart would
  // still read as on.
  EXPECT_TRUE(autostart_enabled(entries));
  ASSERT_TRUE(set_autostart(entries, false));
  EXPECT_FALSE(fs::exists(autostart() / "vornkit.desktop"));
  EXPECT_FALSE(autostart_enabled(entries));
}

TEST_F(AutostartTest, AnEntryThatIsNoDesktopEntryWithACommandReadsOff) {
  // The explicit length keeps the zero byte, which would otherwise end the string. The second text
  // has no Exec line, and the third has one outside the [Desktop Entry] group.
  for (std::string junk : {std::string("\xff\xfe\x00\x01[Desktop Entry]\nExec=x\n", 22),
                           std::string("[Desktop Entry]\nType=Application\nName=Quenda\n"),
                           std::string("[Other]\nExec=quenda\n")}) {
    put("quenda.desktop", junk);
    EXPECT_FALSE(autostart_enabled(entries)) << junk;
  }
}

TEST_F(AutostartTest, AnAutostartFolderThatIsAFileFailsWithTheSystemsSentence) {
  // A plain file takes the name of the folder, so creating the folder fails.
  std::ofstream(autostart()) << "not a folder";
  auto done = set_autostart(entries, true);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(),
            "Could not create the folder \"" + autostart().string() + "\": Not a directory");
}

TEST(DesktopExecValue, ThePathCannotChangeTheCommand) {
  struct Case {
    const char* path;
    const char* exec;
  };
  // Two layers of escaping add up. Quoting puts a backslash before a quote, backtick, dollar sign
  // or backslash, and the string rule then doubles that backslash, so $ becomes \\$ and one
  // backslash becomes four. A percent sign is doubled because a single one begins a field code,
  // and a line break becomes the two characters \n, which keeps the value on one line.
  for (Case c : {Case{"/opt/Quenda/quenda", R"("/opt/Quenda/quenda" --background)"},
                 Case{"/a b/q\"x", R"("/a b/q\\"x" --background)"},
                 Case{"/a/$(rm)`id`", R"("/a/\\$(rm)\\`id\\`" --background)"},
                 Case{"/a\\b/100%", R"("/a\\\\b/100%%" --background)"},
                 Case{"/a\nb", R"("/a\nb" --background)"}}) {
    EXPECT_EQ(platform::desktop_exec_value(c.path, "--background"), c.exec) << c.path;
  }
}

}  // namespace
}  // namespace quenda::app
