#pragma once

// The questions the engine asks of the system outside libobs. None fails: a query that cannot
// be answered gives an empty or default answer.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/value.hpp"
#include "common/programs.hpp"
#include "common/text_case.hpp"
#include "platform/audio_devices.hpp"
#include "platform/foreground_window.hpp"
#include "platform/graphics_adapters.hpp"
#include "platform/monitors.hpp"
#include "platform/running_processes.hpp"

namespace quenda::engine {

struct Foreground {
  std::string exe;   // executable file name, lower-cased; empty when unknown
  std::string path;  // full executable path, case kept; empty when unknown
  bool fullscreen = false;
  uint32_t window = 0;  // the window's id; 0 when there is none

  friend bool operator==(const Foreground&, const Foreground&) = default;
};

struct Monitor {
  uint64_t index = 0;  // position in the sorted list
  std::string name;
  std::string device_id;
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t x = 0;
  int32_t y = 0;
  bool primary = false;

  friend bool operator==(const Monitor&, const Monitor&) = default;
};

struct AudioDevice {
  std::string id;
  std::string name;
  bool is_default = false;

  friend bool operator==(const AudioDevice&, const AudioDevice&) = default;
};

json::Value to_value(const Monitor& monitor);
json::Value to_value(const AudioDevice& device);

// The programs that are never captured: the sound system's, Wine's own helpers, and ours.
bool never_captured(std::string_view exe);

// Whether a window covers a display: every edge within 2 pixels.
bool covers(const platform::ScreenRect& window, const platform::ScreenRect& display);

class SystemQueries {
 public:
  SystemQueries(platform::Monitors& monitors, platform::ForegroundWindows& windows,
                platform::RunningProcesses& processes, platform::AudioDevices& audio,
                platform::GraphicsAdapters& adapters)
      : monitors_(monitors),
        windows_(windows),
        processes_(processes),
        audio_(audio),
        adapters_(adapters) {}

  // The machine's real system.
  static SystemQueries& real();

  Foreground foreground();
  std::string process_path(uint32_t pid);
  // `program_name` of a running process; empty names when it cannot be read.
  ProgramName program(uint32_t pid);
  // Lower-case executable names of every running process.
  std::set<std::string> processes();
  uint32_t high_performance_adapter();
  std::vector<AudioDevice> audio_outputs();
  std::vector<AudioDevice> audio_inputs();
  // Primary first, then by left edge, then by top edge; numbered in that order.
  std::vector<Monitor> monitors();
  std::vector<platform::AudioSession> audio_sessions();
  // The id of the default output endpoint; empty when there is none.
  std::string default_output();

  // The "devices" reply: {"inputs":[...],"monitors":[...],"outputs":[...]}.
  json::Value devices();

 private:
  std::vector<AudioDevice> endpoints(platform::AudioDirection direction);
  ProgramName program(uint32_t pid, const std::string& path);

  platform::Monitors& monitors_;
  platform::ForegroundWindows& windows_;
  platform::RunningProcesses& processes_;
  platform::AudioDevices& audio_;
  platform::GraphicsAdapters& adapters_;
};

}  // namespace quenda::engine
