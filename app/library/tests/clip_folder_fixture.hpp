#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>

#include "app/media/tests/media_fixtures.hpp"
#include "platform/tests/temporary_folder.hpp"

namespace quenda::library::testing {

// Dates a file at a moment given in Unix seconds.
inline void set_time(const std::filesystem::path& path, std::int64_t unix_seconds) {
  std::filesystem::last_write_time(path, std::chrono::file_clock::from_sys(std::chrono::sys_seconds(
                                             std::chrono::seconds(unix_seconds))));
}

// A real clip of a few seconds at out/relative, dated at a moment in Unix seconds.
inline std::filesystem::path put_clip(const std::filesystem::path& out,
                                      const std::filesystem::path& relative, std::int64_t time,
                                      double seconds = 2) {
  const std::filesystem::path path = out / relative;
  std::filesystem::create_directories(path.parent_path());
  media::testing::make_clip(path, seconds);
  set_time(path, time);
  return path;
}

// A temporary home with the clip folder in it.
class ClipFolderTest : public ::testing::Test {
 protected:
  std::filesystem::path put_clip(const std::filesystem::path& relative, std::int64_t time) {
    return testing::put_clip(out, relative, time);
  }

  platform::testing::TemporaryFolder folder;
  std::filesystem::path out = folder / "Videos" / "Quenda";
};

}  // namespace quenda::library::testing
