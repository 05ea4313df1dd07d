#pragma once

// A recorder host over the real things (FFmpeg of the runtime folder, the X display and the
// sound server of the environment) for the programs that run a recorder by themselves.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "app/audiocap/record_stream.hpp"
#include "app/recorder/host.hpp"
#include "app/shot/screenshot.hpp"

namespace quenda::recorder::testing {

inline std::uint64_t wall_clock_millis() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

// Work files in "work" and captures in "captures" below the folder; events go to `emit`.
inline RecorderHost real_recorder_host(
    const std::filesystem::path& folder, const std::string& display,
    audiocap::RecordStreams& streams, records::Settings settings,
    std::function<void(std::string_view event, const json::Value& payload)> emit) {
  namespace fs = std::filesystem;
  settings.shot_dir = (folder / "captures").string();
  RecorderHost host;
  host.ffmpeg = fs::path(QUENDA_RUNTIME_DIR) / "ffmpeg" / "ffmpeg";
  host.launcher = &platform::real_process_launcher();
  host.streams = &streams;
  host.work_dir = [folder] {
    fs::create_directories(folder / "work");
    return folder / "work";
  };
  host.picture_input = [display](const PixelRect&) {
    return PictureInput{std::nullopt, display, ""};
  };
  host.unix_millis = wall_clock_millis;
  host.stamp = shot::capture_stamp;
  host.settings = [settings] { return settings; };
  host.encoder_family = [] { return std::string(); };
  host.voice_active = [] { return false; };
  host.frozen_monitor = [] { return PixelRect{0, 0, 1920, 1080}; };
  host.reset_overlay = [] {};
  host.show_rec_area = [](const PixelRect&, const PixelRect&) {};
  host.hide_rec_overlays = [] {};
  host.emit = std::move(emit);
  host.refresh_tray = [] {};
  host.toast = [](std::string_view, std::string_view, std::string_view) {};
  host.toast_with_image = [](std::string_view, std::string_view, std::string_view,
                             std::string_view) {};
  host.copy_to_clipboard = [](const fs::path&) { return false; };
  host.probe = [](const fs::path&) { return std::optional<json::Value>(); };
  host.encode_for_online = [](const editor::OnlineEncode&, const editor::Progress&) {
    return Result<void>(Error("no sized copies"));
  };
  return host;
}

}  // namespace quenda::recorder::testing
