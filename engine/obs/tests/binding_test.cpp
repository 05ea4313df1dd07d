/*
 * Checks how libobs is loaded and wrapped, using fake libraries instead of the real one. Tests
 * that inspect calls also open the fake with dlopen themselves, so its call log stays mapped after
 * the binding lets go, and read that log through fake_calls. The helpers for call data, text,
 * versions and log lines are tested without a library.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdarg>
#include <string>

#include "engine/obs/obs.hpp"

namespace fs = std::filesystem;
using namespace quenda::obs;

namespace {

// Copies the log into a string, because fake_obs_calls returns a buffer that its next call
// overwrites.
std::string fake_calls(void* library) {
  auto calls = reinterpret_cast<const char* (*)()>(dlsym(library, "fake_obs_calls"));
  return calls();
}

TEST(ObsLoad, LooksUpEveryFunction) {
  auto obs = Obs::load(FAKE_OBS);
  ASSERT_TRUE(obs) << obs.error().text();
  EXPECT_STREQ(obs->obs_get_version_string(), "29.0.2");
  EXPECT_NE(obs->obs_property_list_item_int, nullptr);
}

TEST(ObsLoad, ReportsOnlyTheFirstMissingFunctionAndUnloads) {
  {
    auto obs = Obs::load(FAKE_OBS_MISSING);
    ASSERT_FALSE(obs);
    EXPECT_EQ(obs.error().message(), "libobs.so.0 missing obs_output_get_last_error");
    EXPECT_EQ(obs.error().causes().size(), 1u);
    EXPECT_EQ(obs.error().text().find("base_set_log_handler"), std::string::npos);
  }
  // RTLD_NOLOAD gives a handle only for a library already in the process, so null proves that the
  // failed load closed it.
  EXPECT_EQ(dlopen(FAKE_OBS_MISSING, RTLD_NOW | RTLD_NOLOAD), nullptr);
}

TEST(ObsLoad, MissingLibraryIsTheLoadersError) {
  auto obs = Obs::load("/nonexistent/libobs.so.0");
  ASSERT_FALSE(obs);
  EXPECT_EQ(obs.error().message(), "dlopen failed");
  EXPECT_NE(obs.error().text().find("/nonexistent/libobs.so.0"), std::string::npos);
}

TEST(ObsLoad, LoadObsTakesTheRuntimesLibraryAndRegistersTheLogHandler) {
  char pattern[] = "/tmp/quenda-load-XXXXXX";
  fs::path root = mkdtemp(pattern);
  fs::create_directories(root / "bin" / "64bit");
  fs::create_symlink(FAKE_OBS, root / "bin" / "64bit" / "libobs.so.0");
  Paths paths{.bin = root / "bin" / "64bit", .plugins = {}, .data = {}, .config = {}};
  // The link and FAKE_OBS are the same file, so this handle shares one instance, and one log, with
  // what load_obs opens.
  void* held = dlopen(FAKE_OBS, RTLD_NOW);
  {
    auto obs = load_obs(paths, [](int, const char*, va_list, void*) {});
    ASSERT_TRUE(obs) << obs.error().text();
    EXPECT_NE(fake_calls(held).find("base_set_log_handler\n"), std::string::npos);
  }
  dlclose(held);
  fs::remove_all(root);
}

TEST(ObsData, SettersChainAndTheObjectIsReleasedOnce) {
  void* held = dlopen(FAKE_OBS, RTLD_NOW);
  // The log may already hold calls, so only what follows this prefix is compared.
  std::string before = fake_calls(held);
  {
    auto obs = Obs::load(FAKE_OBS);
    ASSERT_TRUE(obs);
    Data data(*obs);
    data.integer("a", 1).text("b", "c").boolean("d", true);
    Data moved(std::move(data));
  }
  std::string calls = fake_calls(held).substr(before.size());
  EXPECT_EQ(calls,
            "obs_data_create\nobs_data_set_int\nobs_data_set_string\nobs_data_set_bool\n"
            "obs_data_release\n");
  dlclose(held);
}

TEST(ObsCallData, FixedBlockStartsAfterOneWord) {
  FixedCallData call(256);
  EXPECT_EQ(call.get()->size, 8u);
  EXPECT_EQ(call.get()->capacity, 256u);
  EXPECT_TRUE(call.get()->fixed);
  for (size_t i = 0; i < 256; ++i)
    ASSERT_EQ(call.get()->stack[i], 0);
}

TEST(ObsText, ConversionsBothWays) {
  EXPECT_EQ(cs(std::string("a\0b", 3)), "ab");
  EXPECT_EQ(cs(""), "");
  EXPECT_EQ(cs("").c_str()[0], '\0');
  EXPECT_EQ(to_string(nullptr), "");
  EXPECT_EQ(to_string("caf\xc3\xa9"), "caf\xc3\xa9");
  // The bad byte becomes U+FFFD. The literal is split because the b would otherwise be read as a
  // hex digit of the escape.
  EXPECT_EQ(to_string("a\xff"
                      "b"),
            "a\xef\xbf\xbd"
            "b");
}

TEST(ObsVersion, LeadingReleaseMustMatch) {
  for (const char* good : {"29.0.2", "29.0.2.1-1+b1", "29.0.2-rc1", "29.0.2 (linux)"}) {
    EXPECT_TRUE(is_required_version(good)) << good;
  }
  // 29.0.20 begins with the right characters but its last number is 20, so a plain prefix
  // comparison would not do.
  for (const char* bad :
       {"", "29.0.1", "29.0.20", "29.0", "29.0.", "29.1.2", "v29.0.2", "32.2.2"}) {
    EXPECT_FALSE(is_required_version(bad)) << bad;
  }
}

std::optional<std::string> format_line(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  auto line = log_line_for(level, format, args);
  va_end(args);
  return line;
}

TEST(ObsLog, LevelsAndLength) {
  struct Case {
    int level;
    std::optional<std::string> line;
  };
  // 150 lies between two known levels and is labelled debug, while 400 and 500 give no line.
  for (const Case& c :
       {Case{100, "[obs error] n=7"}, Case{200, "[obs warning] n=7"}, Case{300, "[obs info] n=7"},
        Case{150, "[obs debug] n=7"}, Case{400, std::nullopt}, Case{500, std::nullopt}}) {
    EXPECT_EQ(format_line(c.level, "n=%d", 7), c.line) << c.level;
  }
  std::string long_text(5000, 'x');
  auto line = format_line(300, "%s", long_text.c_str());
  ASSERT_TRUE(line);
  // Only the message is cut, to 4095 characters: with the 11 of the prefix the line has 4106.
  EXPECT_EQ(line->size(), std::string("[obs info] ").size() + 4095);
  EXPECT_EQ(format_line(300, nullptr), "[obs info] ");
}

}  // namespace
