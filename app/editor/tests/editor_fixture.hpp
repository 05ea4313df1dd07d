#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "app/editor/editor.hpp"
#include "app/media/tests/media_fixtures.hpp"
#include "platform/tests/temporary_folder.hpp"

namespace quenda::editor::testing {

namespace fs = std::filesystem;

inline const fs::path real_ffmpeg = fs::path(QUENDA_RUNTIME_DIR) / "ffmpeg" / "ffmpeg";
inline const fs::path real_ffprobe = fs::path(QUENDA_RUNTIME_DIR) / "ffmpeg" / "ffprobe";

// Runs the real FFmpeg with the arguments after the common start.
inline void ffmpeg(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"-nostdin", "-hide_banner", "-loglevel", "error", "-y"});
  media::testing::run_program(real_ffmpeg, arguments);
}

// ffprobe's answer for the entries ("stream=codec_name", …), one csv line per item.
inline std::string probe_text(const fs::path& file, const std::string& entries) {
  return media::testing::run_program(
      real_ffprobe, {"-v", "error", "-show_entries", entries, "-of", "csv=p=0", file.string()});
}

// Media made once per test program from FFmpeg's test sources, shared by every test.
class Fixtures {
 public:
  static Fixtures& get() {
    static Fixtures fixtures;
    return fixtures;
  }
  // Each made on first use.
  fs::path mp4_two_tracks() { return make("two.mp4", {"two_tracks"}); }
  fs::path mkv_three_tracks() { return make("three.mkv", {"three_tracks"}); }
  fs::path opus_mkv() { return make("opus.mkv", {"opus"}); }
  fs::path vp8_webm() { return make("vp8.webm", {"vp8"}); }
  fs::path gop60_mp4() { return make("gop60.mp4", {"gop60", "60"}); }
  fs::path gop60_30fps_mp4() { return make("gop60_30.mp4", {"gop60", "30"}); }
  fs::path noise_1080p60() { return make("noise.mp4", {"noise"}); }
  fs::path tone_10s_mkv() { return make("tone.mkv", {"tone"}); }

 private:
  fs::path make(const std::string& name, std::vector<std::string> kind);

  platform::testing::TemporaryFolder folder_;
  std::mutex mutex_;
};

inline std::vector<std::string> lavfi(const std::string& source) {
  return {"-f", "lavfi", "-i", source};
}

inline fs::path Fixtures::make(const std::string& name, std::vector<std::string> kind) {
  std::lock_guard lock(mutex_);
  const fs::path path = folder_ / name;
  if (fs::exists(path)) return path;
  const std::string what = kind.front();
  std::vector<std::string> a;
  auto add = [&a](std::vector<std::string> more) { a.insert(a.end(), more.begin(), more.end()); };
  const std::string video = "testsrc2=size=320x180:rate=30:duration=3";
  if (what == "two_tracks" || what == "three_tracks" || what == "opus") {
    add(lavfi(video));
    const int tracks = what == "three_tracks" ? 3 : 2;
    for (int t = 0; t < tracks; ++t)
      add(lavfi("sine=frequency=" + std::to_string(440 * (t + 1)) + ":duration=3"));
    add({"-map", "0:v"});
    const char* titles[] = {"System", "Microphone", "Discord"};
    for (int t = 0; t < tracks; ++t) {
      const std::string s = "-metadata:s:a:" + std::to_string(t);
      add({"-map", std::to_string(t + 1) + ":a", s, std::string("title=") + titles[t], s,
           std::string("handler_name=") + titles[t]});
    }
    add({"-c:v", "libx264", "-preset", "ultrafast", "-c:a", what == "opus" ? "libopus" : "aac"});
  } else if (what == "vp8") {
    add(lavfi(video));
    add(lavfi("sine=frequency=440:duration=3"));
    add({"-c:v", "libvpx", "-deadline", "realtime", "-b:v", "500k", "-c:a", "libopus"});
  } else if (what == "gop60") {
    add(lavfi("testsrc2=size=320x180:rate=" + kind.back() + ":duration=6"));
    add(lavfi("sine=frequency=440:duration=6"));
    add({"-c:v", "libx264", "-preset", "ultrafast", "-g", "60", "-keyint_min", "60",
         "-sc_threshold", "0", "-c:a", "aac"});
  } else if (what == "noise") {
    add(lavfi("color=c=gray:size=1920x1080:rate=60:duration=10,noise=alls=40:allf=t"));
    add(lavfi("anoisesrc=duration=10"));
    add({"-c:v", "libx264", "-preset", "ultrafast", "-b:v", "20M", "-c:a", "aac"});
  } else if (what == "tone") {
    add(lavfi("testsrc2=size=160x90:rate=30:duration=10"));
    add(lavfi("aevalsrc=0.25*sin(2*PI*440*t):s=8000:d=10"));
    // Lossless, so that the peaks are the tone's own.
    add({"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "pcm_s16le"});
  }
  a.push_back(path.string());
  ffmpeg(a);
  return path;
}

// Stand-ins for FFmpeg and ffprobe in a runtime folder of the test's: each logs its arguments
// (one line per run, separated by US characters), runs the hook the test wrote, if any, and
// then the real program.
class LoggingTools {
 public:
  LoggingTools() {
    fs::create_directories(folder_ / "runtime" / "ffmpeg");
    write_wrapper("ffmpeg", real_ffmpeg);
    write_wrapper("ffprobe", real_ffprobe);
  }

  fs::path runtime() const { return folder_ / "runtime"; }
  fs::path data() const { return folder_ / "data"; }
  fs::path scratch() const { return folder_.path(); }

  // Bash run by the stand-in before the real program ($@ are the arguments; "exit" ends it).
  void hook(const std::string& program, const std::string& script) {
    std::ofstream(folder_ / "runtime" / "ffmpeg" / (program + ".hook")) << script;
  }

  // The arguments of every run of the program so far.
  std::vector<std::vector<std::string>> runs(const std::string& program) const {
    std::vector<std::vector<std::string>> all;
    std::ifstream log(folder_ / "runtime" / "ffmpeg" / (program + ".log"));
    for (std::string line; std::getline(log, line);) {
      std::vector<std::string> arguments;
      std::stringstream fields(line);
      for (std::string field; std::getline(fields, field, '\x1f');)
        arguments.push_back(field);
      all.push_back(arguments);
    }
    return all;
  }
  void forget_runs() {
    for (const char* program : {"ffmpeg", "ffprobe"})
      fs::remove(folder_ / "runtime" / "ffmpeg" / (std::string(program) + ".log"));
  }

 private:
  void write_wrapper(const std::string& name, const fs::path& real) {
    const fs::path wrapper = folder_ / "runtime" / "ffmpeg" / name;
    std::ofstream(wrapper) << "#!/bin/bash\n"
                           << "here=\"$(dirname \"$0\")\"\n"
                           << "line=\"$(printf '%s\\x1f' \"$@\")\"\n"
                           << "printf '%s\\n' \"$line\" >> \"$here/" << name << ".log\"\n"
                           << "if [ -f \"$here/" << name << ".hook\" ]; then source \"$here/"
                           << name << ".hook\"; fi\n"
                           << "exec " << real.string() << " \"$@\"\n";
    fs::permissions(wrapper, fs::perms::owner_all);
  }

  platform::testing::TemporaryFolder folder_;
};

// An editor over the logging tools, real files and real processes.
class EditorTest : public ::testing::Test {
 protected:
  EditorTest()
      : tools_(logged.runtime(), logged.data(), platform::real_files(),
               platform::real_process_launcher()),
        probes_(tools_),
        index_(platform::real_files(), logged.data() / "clips.json"),
        editor(tools_, probes_, index_, 4242) {}

  // A copy of a shared fixture in the test's own folder (its own cache key).
  fs::path own_copy(const fs::path& fixture, const std::string& relative) {
    const fs::path path = logged.scratch() / relative;
    fs::create_directories(path.parent_path());
    fs::copy_file(fixture, path, fs::copy_options::overwrite_existing);
    return path;
  }
  std::vector<std::vector<std::string>> ffmpeg_runs() const { return logged.runs("ffmpeg"); }

  LoggingTools logged;

 private:
  media::MediaTools tools_;
  media::ProbeCache probes_;
  library::ClipIndex index_;

 protected:
  Editor editor;
};

// The value after the first `option` in the arguments; empty when there is none.
inline std::string after(const std::vector<std::string>& arguments, const std::string& option) {
  for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
    if (arguments[i] == option) return arguments[i + 1];
  }
  return "";
}

inline bool holds(const std::vector<std::string>& arguments, const std::string& text) {
  return std::find(arguments.begin(), arguments.end(), text) != arguments.end();
}

}  // namespace quenda::editor::testing
