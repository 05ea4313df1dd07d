#pragma once

// What the shell's overlays, tray, hotkeys and start-up tasks use of the desktop, and the ports
// through which the other modules lend them their operations.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/settings/mixer.hpp"
#include "app/shell/watchers/watched_folder.hpp"
#include "common/error.hpp"
#include "common/json/value.hpp"
#include "platform/audio_devices.hpp"
#include "platform/display_power.hpp"
#include "platform/file_manager.hpp"
#include "platform/foreground_window.hpp"
#include "platform/global_shortcuts.hpp"
#include "platform/monitors.hpp"
#include "platform/running_processes.hpp"
#include "platform/screen_grab.hpp"
#include "platform/tray.hpp"
#include "platform/work_area.hpp"
#include "voice-types/config.hpp"

namespace quenda::app {

struct DesktopServices {
  platform::Monitors& monitors;
  platform::ForegroundWindows& foreground;
  platform::WorkAreas& work_areas;
  platform::ScreenGrab& screen;
  platform::DisplayPower& display_power;
  platform::Tray& tray;
  platform::FileManager& file_manager;
  platform::AudioDevices& audio;
  // Null when the desktop offers no global hotkeys.
  platform::GlobalShortcuts* shortcuts = nullptr;
  // The machine's processes when null.
  platform::RunningProcesses* processes = nullptr;
};

// What the shell needs of the modules around it, one port per module. The composition root
// fills the ports of the modules a program has; an empty one is a module this program lacks: its
// fingerprint part is empty (or null), its items do nothing.

// Voice Studio: its state for the tray, the fingerprint and the snapshot, and the tray's switch.
struct VoiceStudioPort {
  std::function<json::Value()> state;
  std::function<Result<void>(bool enabled)> set_enabled;
  // Started in the background by setup: the watchdog, and Voice Studio itself when it is set to
  // start with the app.
  std::function<void()> start;
};

// The audio mixer and clip by voice, which follow the settings and the sound devices.
struct AudioPort {
  std::function<std::string()> pc_cable_render_id;
  // The applied configuration when it differs from the one given.
  std::function<std::optional<records::MixerConfig>(const records::MixerConfig&,
                                                    const voice_types::Config&, bool voice_active)>
      apply_mixer;
  std::function<void(const records::ClipVoiceConfig&, const std::string& microphone,
                     bool replay_active)>
      apply_clip_voice;
};

// The screen recorder.
struct ScreenRecorderPort {
  std::function<bool()> active;
  // Started in the background by setup: saves what a recording cut off by the program's end left
  // behind.
  std::function<void()> recover;
};

// The screenshot and screen-recording overlays.
struct CaptureOverlayPort {
  std::function<void(const std::string& mode, bool stop_recording)> open;
  std::function<void()> spawn_full_screenshot;
};

// The clip library.
struct ClipLibraryPort {
  // Lets the clip index forget the clips of the folder whose files are gone.
  std::function<void(const std::string& folder)> prune_index;
  // The newest clip below the output folder.
  std::function<std::optional<std::filesystem::path>(const std::filesystem::path&)> newest_clip;
  // {"drive", "free", "total"} of the volume that holds the folder.
  std::function<json::Value(const std::filesystem::path&)> disk_info;
};

// The start-with-the-desktop entry: whether it exists, and writing or removing it.
struct AutostartPort {
  std::function<bool()> enabled;
  std::function<Result<void>(bool enabled)> set;
};

struct ShellPorts {
  VoiceStudioPort voice;
  AudioPort audio;
  ScreenRecorderPort screen_recorder;
  CaptureOverlayPort overlays;
  ClipLibraryPort clips;
  AutostartPort autostart;
};

// The shell's own seams.
struct ShellHooks {
  // Called by set_settings after it took the previous settings and before it stores the next;
  // tests hold it there to run another settings change in between.
  std::function<void()> settings_staged;
};

// Voice Studio's state, null in a program without it.
inline json::Value voice_state(const ShellPorts& ports) {
  return ports.voice.state ? ports.voice.state() : json::Value();
}

// Where the microphone indicator was last put, so an unchanged update does not move it.
struct MicIndicatorPlacement {
  bool shown = false;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t size = 0;
};

// The shell's process-wide slots, each under its own mutex.
struct ShellSlots {
  // The tray icon holds the items whose texts change ("TrayItems").
  std::mutex tray_mutex;
  std::unique_ptr<platform::TrayIcon> tray;
  // The JPEG backdrop of the last launcher opening, served at "/frame".
  std::mutex launcher_frame_mutex;
  std::string launcher_frame;
  // The BMP of the screen frozen under the screenshot overlay, served at "/shot".
  std::mutex frozen_screen_mutex;
  std::string frozen_screen;
  std::mutex mic_placement_mutex;
  MicIndicatorPlacement mic_placement;
  WatchedFolder watched_folder;
  std::jthread game_watch;
  // Last, so that it stops before anything it reads goes away.
  std::jthread refresher;
};

}  // namespace quenda::app
