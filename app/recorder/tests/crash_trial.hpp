#pragma once

// One kill -9 of a program while it records: the program ("crash_child") records, is killed at
// the moment given, and the recovery a next start runs must leave one whole file at least as
// long as the time recorded minus 2 s.

#include <dirent.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/audiocap/system_streams.hpp"
#include "app/recorder/ffmpeg_jobs.hpp"
#include "app/recorder/output_check.hpp"
#include "app/recorder/recovery.hpp"
#include "app/recorder/tests/real_host.hpp"
#include "platform/testing/test_services.hpp"

namespace quenda::recorder::testing {

struct CrashTrial {
  double recorded_seconds = 0;
  double file_seconds = 0;
  // Empty when the recording was saved whole.
  std::string fault;
};

// Whether a process's command line names the text (zombies have none).
inline bool process_names(const std::string& text) {
  DIR* processes = ::opendir("/proc");
  bool found = false;
  while (const dirent* entry = processes ? ::readdir(processes) : nullptr) {
    try {
      std::ifstream in(std::string("/proc/") + entry->d_name + "/cmdline", std::ios::binary);
      std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (line.find(text) != std::string::npos) found = true;
    } catch (const std::exception&) {
      // The process ended while it was read.
    }
  }
  if (processes) ::closedir(processes);
  return found;
}

inline CrashTrial run_crash_trial(const std::filesystem::path& child_program,
                                  const std::filesystem::path& folder, const std::string& display,
                                  std::chrono::milliseconds kill_after,
                                  std::chrono::milliseconds stop_after) {
  namespace fs = std::filesystem;
  using Clock = std::chrono::steady_clock;
  CrashTrial trial;
  platform::ProgramStart start;
  start.program = child_program;
  start.arguments = {folder.string(), display, std::to_string(stop_after.count())};
  start.output = platform::StreamSetup::piped;
  auto child = platform::real_process_launcher().start(start);
  if (!child) return {0, 0, child.error().text()};
  auto line = child->output->read_line();
  if (!line.ok() || !*line || **line != "recording") {
    (void)child->process->kill();
    (void)child->process->wait();
    return {0, 0, "the program did not start recording"};
  }
  const auto recording = Clock::now();
  std::this_thread::sleep_for(kill_after);
  (void)child->process->kill();
  const auto killed = Clock::now();
  (void)child->process->wait();
  trial.recorded_seconds =
      std::chrono::duration<double>(std::min(killed - recording, Clock::duration(stop_after)))
          .count();
  // The capture FFmpeg, interrupted by the program's end, completes its file.
  if (!quenda::testing::eventually([&] { return !process_names((folder / "work").string()); })) {
    return {trial.recorded_seconds, 0, "FFmpeg went on after the program ended"};
  }
  audiocap::SystemRecordStreams streams(
      [] { return platform::connect_audio_streams("Quenda crash recovery"); });
  records::Settings settings;
  RecorderHost host = real_recorder_host(folder, display, streams, settings,
                                         [](std::string_view, const json::Value&) {});
  recover_left_recordings(host, folder / "captures");
  std::vector<fs::path> files;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder / "captures", ignored))
    files.push_back(entry.path());
  if (files.size() != 1)
    return {trial.recorded_seconds, 0, std::to_string(files.size()) + " files"};
  if (!fs::is_empty(folder / "work", ignored)) {
    return {trial.recorded_seconds, 0, "work files were left"};
  }
  auto seconds = mp4_seconds(files.front());
  if (!seconds) return {trial.recorded_seconds, 0, seconds.error().text()};
  trial.file_seconds = *seconds;
  if (auto played = run_ffmpeg_once(
          host, {"-v", "error", "-xerror", "-i", files.front().string(), "-f", "null", "-"});
      !played) {
    trial.fault = "not playable: " + played.error().text();
    return trial;
  }
  if (trial.file_seconds < trial.recorded_seconds - 2) trial.fault = "too short";
  return trial;
}

}  // namespace quenda::recorder::testing
