#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/tests/temporary_folder.hpp"

namespace quenda::highlights::testing {

// A folder with a runtime folder whose FFmpeg programs are the scripted fake, and clips the
// fake plays.
class ScriptedClips : public ::testing::Test {
 protected:
  platform::testing::TemporaryFolder folder;
  std::filesystem::path runtime = folder / "runtime";
  std::filesystem::path clips = folder / "clips";

  void SetUp() override {
    std::filesystem::create_directories(runtime / "ffmpeg");
    std::filesystem::create_directories(clips);
    std::filesystem::create_symlink(QUENDA_FAKE_FFMPEG, runtime / "ffmpeg" / "ffmpeg");
    std::filesystem::create_symlink(QUENDA_FAKE_FFMPEG, runtime / "ffmpeg" / "ffprobe");
  }

  // A clip of `frames` dark 64-wide frames; without frames the fake decoder fails on it.
  std::string scripted_clip(const std::string& name, std::size_t frames = 1) {
    const std::filesystem::path clip = clips / name;
    std::ofstream(clip) << "clip";
    std::ofstream(clip.string() + ".probe") << "64,720\n";
    if (frames > 0) {
      std::ofstream(clip.string() + ".rgb", std::ios::binary)
          << std::string(frames * 64 * 720 * 3, '\0');
    }
    return clip.string();
  }

  // The clips the fake decoder was started on, in order.
  std::vector<std::string> decoded() const {
    std::vector<std::string> paths;
    std::ifstream log(clips / "ffmpeg.log");
    for (std::string line; std::getline(log, line);)
      paths.push_back(line);
    return paths;
  }
};

}  // namespace quenda::highlights::testing
