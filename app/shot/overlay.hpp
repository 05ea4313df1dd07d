#pragma once

// The capture overlay's backend and the screenshots: the frozen monitor, the opening of the
// "shot" window, its acknowledgement and watchdog, the uploads of marked-up areas and whole
// monitors, and their end on the clipboard, in a toast and in the captures folder.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/app.hpp"
#include "common/error.hpp"
#include "platform/clipboard.hpp"
#include "platform/file_manager.hpp"
#include "platform/monitors.hpp"
#include "platform/process.hpp"
#include "platform/screen_grab.hpp"
#include "platform/top_windows.hpp"
#include "platform/trash.hpp"

namespace quenda::shot {

// Left, top, right, bottom in virtual-screen pixels.
struct MonitorRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  friend bool operator==(const MonitorRect&, const MonitorRect&) = default;
};

struct ShotFacilities {
  platform::ScreenGrab& screen;
  platform::Monitors& monitors;
  platform::TopWindows& windows;
  platform::Clipboard& clipboard;
  platform::Trash& trash;
  platform::FileManager& file_manager;
  platform::ProcessLauncher& launcher;
  // This process, whose own windows are never offered.
  uint32_t own_pid = 0;
};

// The process's one overlay state and the screenshot threads. The frozen image itself is the
// shell's slot that the image scheme serves at "/shot".
class Shots {
 public:
  Shots(app::App& app, ShotFacilities facilities);
  // Ends the watchdogs early and waits for running screenshots.
  ~Shots();
  Shots(const Shots&) = delete;
  Shots& operator=(const Shots&) = delete;

  app::App& app() { return app_; }
  ShotFacilities& facilities() { return facilities_; }

  // The screen recorder's say in an opening, asked right after the visibility check with the
  // bar flag: true when it handled the request itself (a running recording stopped and kept),
  // which ends the opening.
  void set_recorder_step(std::function<bool(bool bar)> step);

  // Freezes the monitor under the pointer and opens the overlay on it; from any thread.
  void open_capture_overlay(const std::string& mode, bool bar);
  // On the main thread, for shot_take: "area", "record" or the capture bar.
  void open_overlay_action(const std::string& kind);
  // shot_cancel.
  void cancel_capture_overlay();
  // As cancel, but leaves the main window hidden; whether the capture had hidden it.
  bool reset_capture_overlay();
  void restore_main_window();
  // shot_take hid the main window for this capture.
  void mark_main_hidden() { main_hidden_for_capture_.store(true); }
  // shot_ready: clears the pending stamp when it is this one.
  void acknowledge(uint64_t stamp);
  uint64_t pending_stamp() const { return overlay_stamp_.load(); }
  MonitorRect frozen_monitor_rect();
  // On the main thread, posted by the watchdog.
  void reset_unresponsive_overlay(uint64_t stamp);

  void spawn_full_screenshot();
  void full_screenshot();
  // shot_finish: checks the upload, closes the overlay and finishes the picture on a thread.
  Result<void> finish_shot_upload(const std::shared_ptr<const std::string>& body,
                                  const std::map<std::string, std::string>& headers);
  // Clipboard, toast and (with save or the setting) the PNG file; R, G, B, A rows.
  void finish_screenshot(uint32_t width, uint32_t height, const platform::SharedPixels& pixels,
                         bool save);

 private:
  std::optional<platform::DisplayMonitor> monitor_under_pointer();
  // The monitor under the pointer and its picture; on failure the main window comes back and
  // the user is told.
  struct GrabbedMonitor {
    platform::DisplayMonitor monitor;
    platform::BgraImage picture;
  };
  std::optional<GrabbedMonitor> grab_monitor_under_pointer();
  void close_overlay_window();
  void overlay_watchdog(uint64_t stamp);
  // A detached thread that the destructor waits for.
  void start_thread(std::function<void()> work);

  app::App& app_;
  ShotFacilities facilities_;
  std::function<bool(bool)> recorder_step_;
  std::mutex monitor_mutex_;
  MonitorRect frozen_monitor_;
  std::atomic<uint64_t> overlay_stamp_{0};
  std::atomic<bool> main_hidden_for_capture_{false};
  std::mutex threads_mutex_;
  std::condition_variable threads_changed_;
  int running_threads_ = 0;
  bool stopping_ = false;
};

// The frozen image: a BMP file of the grab, rows top to bottom.
std::string make_bmp(const platform::BgraImage& grab);

// The "windows" of "shot://open": the visible windows on the monitor, clipped to it, at least
// 48 x 32, relative to its corner, at most 64, in the given order.
json::Value visible_windows(const std::vector<platform::TopWindow>& windows,
                            const MonitorRect& monitor, uint32_t own_pid);

// Whole milliseconds since the Unix epoch; 0 before it.
uint64_t stamp_now();

}  // namespace quenda::shot
