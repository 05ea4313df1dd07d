/*
 * Lets a recording run from start to saved file with no real encoder, sound device or desktop: a
 * shell script answers as FFmpeg and the host is a set of lambdas over a temporary folder.
 * Callbacks that would show something write their arguments as text lines into one list, and tests
 * read it back through noted(). The same mutex guards that list and the settings copy handed to
 * the host. Tests adjust the host and the settings first and build their recorder afterwards.
 */
#pragma once

#include <gtest/gtest.h>
#include <sys/mount.h>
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

// The stand-in FFmpeg's job output: the MP4 "made.mp4" beside it, any other file as a GIF.
inline constexpr const char* kFakeJobOutput = R"(
case "$last" in
  *.mp4) cp "$(dirname "$0")/made.mp4" "$last" ;;
  *) printf 'GIF89a fake;' > "$last" ;;
esac)";

// A stand-in FFmpeg: a capture reports a frame, writes its video (the Matroska argument) and
// quits on "q"; any other job writes its output (the last argument) and succeeds.
inline const std::string kWorkingFfmpeg = std::string(R"(#!/bin/sh
for last; do :; done
case " $* " in
  *" -stats_period "*)
    printf 'frame=    1 fps=0.0\r' >&2
    for video; do case "$video" in *.mkv) break ;; esac; done
    echo video > "$video"
    read -r key
    exit 0 ;;
esac)") + kFakeJobOutput + "\n";

// A tmpfs of a few bytes mounted on a folder of its own, for a full disk; needs root (CI runs
// as root), else mounted() is false.
class SmallVolume {
 public:
  SmallVolume(std::filesystem::path where, std::uint64_t bytes) : where_(std::move(where)) {
    std::filesystem::create_directories(where_);
    // tmpfs rounds the size up to whole pages, so a limit of a few bytes still leaves one page to
    // fill. A size of 0 would mean no limit at all.
    const std::string options = "size=" + std::to_string(bytes);
    mounted_ = ::mount("tmpfs", where_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallVolume() {
    // A lazy unmount detaches the folder even while a file on it is still open. Without a mount of
    // its own there is nothing to undo.
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  // A copy would unmount the same folder a second time.
  SmallVolume(const SmallVolume&) = delete;
  SmallVolume& operator=(const SmallVolume&) = delete;
  bool mounted() const { return mounted_; }
  const std::filesystem::path& path() const { return where_; }

 private:
  std::filesystem::path where_;
  bool mounted_ = false;
};

// The boxes of an MP4 whose index states this length, and nothing else.
inline void write_mp4_index(const std::filesystem::path& file, double seconds) {
  // MP4 fields are big-endian, so the highest byte goes first: 1000 becomes 00 00 03 E8.
  auto u32 = [](std::uint32_t value) {
    return std::string{static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                       static_cast<char>(value >> 8), static_cast<char>(value)};
  };
  // Version and flags, two times, a timescale of 1000 units a second, then the length in those
  // units: 1.5 seconds is stored as 1500. With the 80 zero bytes the content is 100 bytes, the
  // fixed size of a version 0 header. The length must be nonnegative and fit in 32 bits.
  std::string mvhd = u32(0) + u32(0) + u32(0) + u32(1000) +
                     u32(static_cast<std::uint32_t>(seconds * 1000)) + std::string(80, '\0');
  // A box's size counts its own 8 bytes of size and name, so 100 bytes of content give 108 here
  // and 116 for the moov around it.
  mvhd = u32(static_cast<std::uint32_t>(mvhd.size() + 8)) + "mvhd" + mvhd;
  const std::string moov = u32(static_cast<std::uint32_t>(mvhd.size() + 8)) + "moov" + mvhd;
  std::ofstream(file, std::ios::binary) << u32(16) + "ftypisom" + u32(0x200) + moov;
}

// A host over a temporary folder, the scripted FFmpeg, fake sound streams and recorders of
// every event and notice.
class RecorderFixture : public ::testing::Test {
 protected:
  RecorderFixture() {
    char pattern[] = "/tmp/quenda-recorder.XXXXXX";
    // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array.
    folder = ::mkdtemp(pattern);
    std::filesystem::create_directories(folder / "work");
    write_ffmpeg(kWorkingFfmpeg);
    // The script copies made.mp4 from its own folder, so this file must lie beside it before a job
    // runs.
    write_mp4_index(folder / "made.mp4", 0);
    host.ffmpeg = folder / "ffmpeg";
    host.launcher = &platform::real_process_launcher();
    host.streams = &streams;
    host.work_dir = [this] { return folder / "work"; };
    host.picture_input = [](const PixelRect&) { return PictureInput{std::nullopt, ":0", ""}; };
    // Each reading is one higher than the last, the first being 1700000000001, so a test reads a
    // start time back instead of assuming it.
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
      // Noted as position and size, not corners: 100,50 to 740,410 reads "100,50 640x360".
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
    // Only the file name is noted, because the folder's name differs on each run.
    host.copy_to_clipboard = [this](const std::filesystem::path& file) {
      note("clipboard " + file.filename().string());
      return true;
    };
    host.probe = [](const std::filesystem::path&) { return std::optional<json::Value>(); };
    host.encode_for_online = [](const editor::OnlineEncode&, const editor::Progress&) {
      return Result<void>(Error("no sized copies here"));
    };
    // With the countdown off, a plain start goes straight to the "starting" phase; tests that need
    // a countdown or system sound switch it on.
    settings.shot_dir = (folder / "captures").string();
    settings.rec_countdown = false;
    settings.rec_system_audio = false;
  }
  ~RecorderFixture() override {
    // The error code keeps a failed removal from throwing out of a destructor. Members of a
    // derived fixture, such as its recorder, are already gone by now.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  void write_ffmpeg(const std::string& script) {
    const auto path = folder / "ffmpeg";
    std::filesystem::remove(path);
    // The unnamed stream closes at the end of this statement. Linux refuses to execute a file that
    // is still open for writing, so it must be closed before the script is run.
    std::ofstream(path) << script;
    ::chmod(path.c_str(), 0755);
  }

  void note(std::string line) {
    std::lock_guard lock(mutex);
    notes.push_back(std::move(line));
  }
  // Returns a copy, so a test can walk the lines while callbacks add more.
  std::vector<std::string> noted() {
    std::lock_guard lock(mutex);
    return notes;
  }
  // The notes that begin with the prefix.
  std::vector<std::string> noted(const std::string& prefix) {
    std::vector<std::string> found;
    // The lock is taken inside noted() alone; holding it here as well would deadlock, as the mutex
    // is not recursive.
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
