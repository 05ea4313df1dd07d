#pragma once

// What the screen recorder needs of the program around it. The program fills it from the app;
// tests give fakes and clocks of their own.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/audiocap/record_stream.hpp"
#include "app/editor/online.hpp"
#include "app/recorder/capture_command.hpp"
#include "app/recorder/progress.hpp"
#include "app/settings/settings.hpp"
#include "common/error.hpp"
#include "common/json/value.hpp"
#include "platform/process.hpp"

namespace quenda::recorder {

struct RecorderHost {
  // FFmpeg, run from this absolute path, and the sound devices.
  std::filesystem::path ffmpeg;
  platform::ProcessLauncher* launcher = nullptr;
  audiocap::RecordStreams* streams = nullptr;
  // The work folder, created when asked for.
  std::function<std::filesystem::path()> work_dir;
  std::function<PictureInput(const PixelRect& monitor)> picture_input;

  // The monotonic clock, its waits, the Unix time in milliseconds, and the local time as
  // capture file names write it.
  std::function<Instant()> now = [] { return std::chrono::steady_clock::now(); };
  std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds span) {
    std::this_thread::sleep_for(span);
  };
  std::function<double()> unix_seconds = [] {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  std::function<std::uint64_t()> unix_millis;
  std::function<std::string()> stamp;

  // A copy of the settings; the cached engine's "vendor" text (empty when unknown); whether
  // Voice Studio runs.
  std::function<records::Settings()> settings;
  std::function<std::string()> encoder_family;
  std::function<bool()> voice_active;

  // The capture overlay: the frozen monitor's edges, and hiding it (its image dropped).
  std::function<PixelRect()> frozen_monitor;
  std::function<void()> reset_overlay;

  // Windows, events and notices; each may be called from any thread.
  std::function<void(const PixelRect& monitor, const PixelRect& region)> show_rec_area;
  std::function<void()> hide_rec_overlays;
  std::function<void(std::string_view event, const json::Value& payload)> emit;
  std::function<void()> refresh_tray;
  std::function<void(std::string_view kind, std::string_view title, std::string_view detail)> toast;
  std::function<void(std::string_view kind, std::string_view title, std::string_view detail,
                     std::string_view image)>
      toast_with_image;
  std::function<bool(const std::filesystem::path& file)> copy_to_clipboard;

  // The clip library's probe and sized encoder.
  std::function<std::optional<json::Value>(const std::filesystem::path& file)> probe;
  std::function<Result<void>(const editor::OnlineEncode& encode, const editor::Progress& progress)>
      encode_for_online;

  // Runs blocking work on the blocking pool and waits for it.
  std::function<void(std::function<void()> work)> run_blocking = [](std::function<void()> work) {
    work();
  };
};

}  // namespace quenda::recorder
