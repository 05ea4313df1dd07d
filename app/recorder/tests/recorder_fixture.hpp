#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "app/audiocap/tests/fake_streams.hpp"
#include "app/recorder/host.hpp"
#include "common/json/write.hpp"

namespace quenda::recorder::testing {

// A stand-in FFmpeg: a capture reports a frame, writes its output and quits on "q"; any other
// job writes its output (the last argument) and succeeds; a thumbnail writes nothing.
inline constexpr const char* kWorkingFfmpeg = R"(#!/bin/sh
for last; do :; done
case " $* " in
  *" -stats_period "*)
    printf 'frame=    1 fps=0.0\r' >&2
    echo video > "$last"
    read -r key
    exit 0 ;;
  *" image2pipe "*) exit 0 ;;
  *) echo output > "$last"; exit 0 ;;
esac
)";

// A host over a temporary folder, the scripted FFmpeg, fake sound streams and recorders of
// every event and notice.
class RecorderFixture : public ::testing::Test {
 protected:
  RecorderFixture() {
    char pattern[] = "/tmp/quenda-recorder.XXXXXX";
    folder = ::mkdtemp(pattern);
    std::filesystem::create_directories(folder / "work");
    write_ffmpeg(kWorkingFfmpeg);
    host.ffmpeg = folder / "ffmpeg";
    host.launcher = &platform::real_process_launcher();
    host.streams = &streams;
    host.work_dir = [this] { return folder / "work"; };
    host.picture_input = [](const PixelRect&) { return PictureInput{std::nullopt, ":0", ""}; };
    host.unix_millis = [this] { return ++millis; };
    host.stamp = [] { return std::string("2025-03-07 21-05-09"); };
    host.settings = [this] {
      std::lock_guard lock(mutex);
      return settings;
    };
    host.encoder_family = [] { return std::string(); };
    host.voice_active = [] { return false; };
    host.frozen_monitor = [] { return PixelRect{0, 0, 1920, 1080}; };
    host.reset_overlay = [this] { note("reset overlay"); };
    host.show_rec_area = [this](const PixelRect&, const PixelRect& region) {
      note("show area " + std::to_string(region.left) + "," + std::to_string(region.top) + " " +
           std::to_string(region.right - region.left) + "x" +
           std::to_string(region.bottom - region.top));
    };
    host.hide_rec_overlays = [this] { note("hide overlays"); };
    host.emit = [this](std::string_view event, const json::Value& payload) {
      std::string text;
      json::write_compact(payload, text);
      note(std::string(event) + " " + text);
    };
    host.refresh_tray = [] {};
    host.toast = [this](std::string_view kind, std::string_view title, std::string_view detail) {
      note("toast " + std::string(kind) + " | " + std::string(title) + " | " + std::string(detail));
    };
    host.toast_with_image = [this](std::string_view kind, std::string_view title,
                                   std::string_view detail, std::string_view) {
      note("toast " + std::string(kind) + " | " + std::string(title) + " | " + std::string(detail) +
           " | image");
    };
    host.copy_to_clipboard = [this](const std::filesystem::path& file) {
      note("clipboard " + file.filename().string());
      return true;
    };
    host.probe = [](const std::filesystem::path&) { return std::optional<json::Value>(); };
    host.encode_for_online = [](const editor::OnlineEncode&, const editor::Progress&) {
      return Result<void>(Error("no sized copies here"));
    };
    settings.shot_dir = (folder / "captures").string();
    settings.rec_countdown = false;
    settings.rec_system_audio = false;
  }
  ~RecorderFixture() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  void write_ffmpeg(const std::string& script) {
    const auto path = folder / "ffmpeg";
    std::filesystem::remove(path);
    std::ofstream(path) << script;
    ::chmod(path.c_str(), 0755);
  }

  void note(std::string line) {
    std::lock_guard lock(mutex);
    notes.push_back(std::move(line));
  }
  std::vector<std::string> noted() {
    std::lock_guard lock(mutex);
    return notes;
  }
  // The notes that begin with the prefix.
  std::vector<std::string> noted(const std::string& prefix) {
    std::vector<std::string> found;
    for (auto& line : noted())
      if (line.rfind(prefix, 0) == 0) found.push_back(line);
    return found;
  }

  std::filesystem::path folder;
  audiocap::testing::FakeStreams streams;
  RecorderHost host;
  std::mutex mutex;
  records::Settings settings;
  std::vector<std::string> notes;
  std::uint64_t millis = 1'700'000'000'000;
};

}  // namespace quenda::recorder::testing
