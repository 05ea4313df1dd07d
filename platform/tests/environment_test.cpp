/*
 * Checks how folders and variables are derived from the process environment, and that the fake
 * environment follows the same rules. The fixture clears the variables concerned, sets HOME to a
 * temporary folder and puts the old values back afterwards. Tests then set variables or write a
 * user-dirs.dirs file and ask the real environment, which is one shared object and has to see each
 * change on the next call. The program folders are checked through settings_folder and
 * data_folder, which take either environment.
 */
#include "platform/environment.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "platform/fake/environment.hpp"
#include "platform/tests/temporary_folder.hpp"

namespace quenda::platform {
namespace {

namespace fs = std::filesystem;

// Points the variables the folders come from at a temporary home, and restores them after.
class EnvironmentTest : public ::testing::Test {
 protected:
  EnvironmentTest() {
    for (const char* name : kVariables) {
      const char* value = ::getenv(name);
      // The value is copied into a string before the variable is unset, since getenv's pointer
      // need not outlast that. A variable set to empty is saved too; one that was unset is not,
      // and so stays unset after the test.
      if (value != nullptr) saved_.emplace_back(name, value);
      ::unsetenv(name);
    }
    ::setenv("HOME", home().c_str(), 1);
  }
  // Clears everything first, so a variable that a test set but that was unset before does not leak
  // into the next test.
  ~EnvironmentTest() override {
    for (const char* name : kVariables)
      ::unsetenv(name);
    for (const auto& [name, value] : saved_)
      ::setenv(name.c_str(), value.c_str(), 1);
  }

  // Only the path is made here; the folder itself is not created.
  fs::path home() const { return folder_ / "home"; }

  void write_user_dirs(const fs::path& config, const std::string& text) {
    fs::create_directories(config);
    std::ofstream(config / "user-dirs.dirs") << text;
  }

  // A variable that a test changes has to be listed here, or it is neither cleared nor restored.
  static constexpr const char* kVariables[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                               "XDG_RUNTIME_DIR", "QUENDA_TEST_VARIABLE"};
  testing::TemporaryFolder folder_;
  std::vector<std::pair<std::string, std::string>> saved_;
  Environment& environment_ = real_environment();
};

TEST_F(EnvironmentTest, ProgramFoldersFollowTheXdgVariables) {
  struct Case {
    const char* config_home;  // nullptr: unset
    const char* data_home;
    fs::path settings;
    fs::path data;
  };
  const Case cases[] = {
      {nullptr, nullptr, home() / ".config/Quenda", home() / ".local/share/Quenda"},
      {"/srv/config", "/srv/data", "/srv/config/Quenda", "/srv/data/Quenda"},
      // Empty and relative values are not valid XDG folders: the defaults stand.
      {"", "relative/data", home() / ".config/Quenda", home() / ".local/share/Quenda"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    // A nullptr skips the call and leaves the variable unset, while "" sets it to empty: two
    // different cases that must both end in the default. Both variables are unset after each
    // round, so no case sees the values of the one before.
    if (c.config_home) ::setenv("XDG_CONFIG_HOME", c.config_home, 1);
    if (c.data_home) ::setenv("XDG_DATA_HOME", c.data_home, 1);
    EXPECT_EQ(settings_folder(environment_), c.settings);
    EXPECT_EQ(data_folder(environment_), c.data);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
  }
}

TEST_F(EnvironmentTest, WithoutAHomeTheProgramFoldersAreRelative) {
  ::unsetenv("HOME");
  // The videos folder defaults to a place under the home, so without one it is missing too, while
  // the program folders fall back to the current folder.
  EXPECT_EQ(environment_.folder(KnownFolder::profile), std::nullopt);
  EXPECT_EQ(environment_.folder(KnownFolder::videos), std::nullopt);
  EXPECT_EQ(settings_folder(environment_), fs::path("./Quenda"));
  EXPECT_EQ(data_folder(environment_), fs::path("./Quenda"));

  ::setenv("XDG_CONFIG_HOME", "/srv/config", 1);
  // An absolute XDG_CONFIG_HOME is enough by itself; the home is needed for the default alone.
  EXPECT_EQ(settings_folder(environment_), fs::path("/srv/config/Quenda"));
}

TEST_F(EnvironmentTest, UserFoldersComeFromUserDirsElseTheHome) {
  EXPECT_EQ(environment_.folder(KnownFolder::profile), home());
  // No user-dirs.dirs exists yet, so these are the defaults.
  EXPECT_EQ(environment_.folder(KnownFolder::videos), home() / "Videos");
  EXPECT_EQ(environment_.folder(KnownFolder::pictures), home() / "Pictures");
  EXPECT_EQ(environment_.folder(KnownFolder::documents), home() / "Documents");

  const fs::path config = folder_ / "config";
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  write_user_dirs(config,
                  "# written by xdg-user-dirs-update\n"
                  "XDG_VIDEOS_DIR=\"$HOME/My \\\"Films\\\"\"\n"
                  "  XDG_PICTURES_DIR = \"/media/pictures\"\n"
                  "XDG_DOCUMENTS_DIR=\"relative/is/ignored\"\n"
                  "#XDG_DOCUMENTS_DIR=\"/commented/out\"\n");
  // $HOME is replaced by the home and each escaped quote in the file becomes a plain one.
  EXPECT_EQ(environment_.folder(KnownFolder::videos), home() / "My \"Films\"");
  // Blanks before the name and around the equals sign do no harm.
  EXPECT_EQ(environment_.folder(KnownFolder::pictures), fs::path("/media/pictures"));
  // The relative value is passed over and the line after # is a comment, so the default stays.
  EXPECT_EQ(environment_.folder(KnownFolder::documents), home() / "Documents");

  // Read on every call: a changed file is seen at once.
  write_user_dirs(config, "XDG_VIDEOS_DIR=\"$HOME\"\n");
  EXPECT_EQ(environment_.folder(KnownFolder::videos), home());
}

TEST_F(EnvironmentTest, VariablesThatAreNotUnicodeReadAsUnset) {
  EXPECT_EQ(environment_.variable("QUENDA_TEST_VARIABLE"), std::nullopt);
  EXPECT_FALSE(environment_.has_variable("QUENDA_TEST_VARIABLE"));

  ::setenv("QUENDA_TEST_VARIABLE", "", 1);
  // Set but empty is not the same as unset: the variable reads as an empty string.
  EXPECT_EQ(environment_.variable("QUENDA_TEST_VARIABLE"), "");
  EXPECT_TRUE(environment_.has_variable("QUENDA_TEST_VARIABLE"));

  ::setenv("QUENDA_TEST_VARIABLE", "caf\xc3\xa9", 1);
  EXPECT_EQ(environment_.variable("QUENDA_TEST_VARIABLE"), "caf\xc3\xa9");

  ::setenv("QUENDA_TEST_VARIABLE", "caf\xe9", 1);
  // The byte e9 opens a three-byte UTF-8 sequence that does not follow, so the text is invalid.
  // variable() gives nothing, yet has_variable() still tells that it is set.
  EXPECT_EQ(environment_.variable("QUENDA_TEST_VARIABLE"), std::nullopt);
  EXPECT_TRUE(environment_.has_variable("QUENDA_TEST_VARIABLE"));

  // A home that is not Unicode is no home.
  ::setenv("HOME", "/home/caf\xe9", 1);
  EXPECT_EQ(settings_folder(environment_), fs::path("./Quenda"));
}

TEST_F(EnvironmentTest, RuntimeFolderNeedsAnAbsoluteVariable) {
  // The runtime folder has no default under the home: unset or relative, it is simply missing.
  EXPECT_EQ(environment_.folder(KnownFolder::runtime), std::nullopt);
  ::setenv("XDG_RUNTIME_DIR", "run", 1);
  EXPECT_EQ(environment_.folder(KnownFolder::runtime), std::nullopt);
  ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
  EXPECT_EQ(environment_.folder(KnownFolder::runtime), fs::path("/run/user/1000"));
}

TEST(FakeEnvironmentTest, ServesWhatTheTestSets) {
  fake::FakeEnvironment environment;
  // With no folders set, the fake gives the same relative fallback as a real environment without a
  // home.
  EXPECT_EQ(settings_folder(environment), fs::path("./Quenda"));
  environment.set_folder(KnownFolder::settings, "/tmp/settings");
  EXPECT_EQ(settings_folder(environment), fs::path("/tmp/settings/Quenda"));

  environment.set_variable("QUENDA_SHOW_IN_CAPTURE", "\xff");
  // The byte ff cannot occur in UTF-8, so the fake hides the value but reports the variable as
  // set, as the real one does.
  EXPECT_EQ(environment.variable("QUENDA_SHOW_IN_CAPTURE"), std::nullopt);
  EXPECT_TRUE(environment.has_variable("QUENDA_SHOW_IN_CAPTURE"));
  environment.unset_variable("QUENDA_SHOW_IN_CAPTURE");
  EXPECT_FALSE(environment.has_variable("QUENDA_SHOW_IN_CAPTURE"));
}

}  // namespace
}  // namespace quenda::platform
