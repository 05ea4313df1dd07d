/*
 * Turns what the platform interfaces report on monitors, windows, processes, sound endpoints and
 * adapters into the engine's own types and their JSON. Program names share one path: `foreground`
 * and `processes` both end in the private `program` overload, which hands the executable path, and
 * for Wine's loader the command line, to `program_name`. Fullscreen is judged by comparing the
 * window's edges with those of the nearest display. The class holds references and no results, so
 * each query asks the platform anew.
 */
#include "engine/system.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <tuple>

namespace quenda::engine {
namespace {

// One past the last column, widened before the addition so that it cannot wrap in 32 bits: x -1920
// and width 1920 give 0.
int64_t right(const platform::ScreenRect& rect) {
  return int64_t{rect.x} + rect.width;
}
int64_t bottom(const platform::ScreenRect& rect) {
  return int64_t{rect.y} + rect.height;
}

// Overlap area, or minus the squared gap when apart: larger is nearer.
int64_t nearness(const platform::ScreenRect& window, const platform::ScreenRect& display) {
  // Negative when the two are apart: a window over 0 to 800 and a display over 1920 to 3840 give
  // 800 - 1920 = -1120, a gap of 1120.
  int64_t overlap_x =
      std::min(right(window), right(display)) - std::max<int64_t>(window.x, display.x);
  int64_t overlap_y =
      std::min(bottom(window), bottom(display)) - std::max<int64_t>(window.y, display.y);
  // Both must be positive, since two negative overlaps would multiply into a false area.
  if (overlap_x > 0 && overlap_y > 0) return overlap_x * overlap_y;
  int64_t gap_x = std::max<int64_t>(0, -overlap_x);
  int64_t gap_y = std::max<int64_t>(0, -overlap_y);
  // Gaps of 3 and 4 give -25. Rectangles that only touch give 0, which ranks below any overlap and
  // above any gap.
  return -(gap_x * gap_x + gap_y * gap_y);
}

// The display nearest to a window, as the window's own monitor.
const platform::DisplayMonitor* nearest(const std::vector<platform::DisplayMonitor>& displays,
                                        const platform::ScreenRect& window) {
  const platform::DisplayMonitor* best = nullptr;
  int64_t best_nearness = std::numeric_limits<int64_t>::min();
  for (const auto& display : displays) {
    int64_t value = nearness(window, display.rect);
    // On a tie the earlier display stays. The result points into `displays`, so that list must
    // outlive it; an empty list gives null.
    if (best == nullptr || value > best_nearness) {
      best = &display;
      best_nearness = value;
    }
  }
  return best;
}

}  // namespace

json::Value to_value(const Monitor& monitor) {
  return json::Object{{"deviceId", monitor.device_id},
                      {"height", monitor.height},
                      {"index", monitor.index},
                      {"name", monitor.name},
                      {"primary", monitor.primary},
                      {"width", monitor.width},
                      {"x", monitor.x},
                      {"y", monitor.y}};
}

json::Value to_value(const AudioDevice& device) {
  return json::Object{{"id", device.id}, {"isDefault", device.is_default}, {"name", device.name}};
}

// The match is exact and the names are lower-case, so `exe` must come lower-cased. Keep the array
// size equal to the number of names: spare entries would be empty and match an empty `exe`.
bool never_captured(std::string_view exe) {
  constexpr std::array<std::string_view, 17> programs = {
      "quenda.exe",   "audiodg.exe",   "quenda-engine.exe", "msedgewebview2.exe",
      "quenda",       "quenda-engine", "webkitwebprocess",  "pulseaudio",
      "wineserver",   "services.exe",  "winedevice.exe",    "plugplay.exe",
      "explorer.exe", "rpcss.exe",     "svchost.exe",       "conhost.exe",
      "start.exe"};
  return std::find(programs.begin(), programs.end(), exe) != programs.end();
}

bool covers(const platform::ScreenRect& window, const platform::ScreenRect& display) {
  // A right edge at 1918 passes against 1920 and one at 1917 does not. An edge that overshoots by
  // more than 2 fails too.
  auto near = [](int64_t a, int64_t b) { return std::llabs(a - b) <= 2; };
  return near(window.x, display.x) && near(window.y, display.y) &&
         near(right(window), right(display)) && near(bottom(window), bottom(display));
}

Foreground SystemQueries::foreground() {
  std::optional<platform::ForegroundWindow> window = windows_.current();
  if (!window) return {};
  Foreground found;
  ProgramName name = program(window->pid);
  found.exe = std::move(name.exe);
  found.path = std::move(name.path);
  found.window = window->window;
  std::vector<platform::DisplayMonitor> displays = monitors_.list();
  // Null when no display is listed, and the window then does not count as fullscreen.
  const platform::DisplayMonitor* display = nearest(displays, window->rect);
  found.fullscreen = display != nullptr && covers(window->rect, display->rect);
  return found;
}

std::string SystemQueries::process_path(uint32_t pid) {
  return processes_.executable_path(pid);
}

ProgramName SystemQueries::program(uint32_t pid) {
  // Pid 0 is not looked up and goes on with an empty path.
  return program(pid, pid != 0 ? processes_.executable_path(pid) : std::string());
}

ProgramName SystemQueries::program(uint32_t pid, const std::string& path) {
  // Only Wine's processes need their command line read.
  bool wine = is_wine_loader(exe_name(path));
  return program_name(path, wine ? processes_.command_line(pid) : std::vector<std::string>());
}

std::set<std::string> SystemQueries::processes() {
  std::set<std::string> names;
  // The list already carries each path, so the overload that takes it saves a second lookup.
  for (const auto& process : processes_.list())
    names.insert(program(process.pid, process.path).exe);
  // Processes without a readable name all collapse into one empty entry, removed here.
  names.erase(std::string());
  return names;
}

uint32_t SystemQueries::high_performance_adapter() {
  return adapters_.high_performance_adapter();
}

std::vector<AudioDevice> SystemQueries::endpoints(platform::AudioDirection direction) {
  platform::AudioEndpointList list = audio_.endpoints(direction);
  std::vector<AudioDevice> devices;
  for (auto& endpoint : list.endpoints) {
    // An endpoint whose id cannot be read is not the default, even when no default is known.
    bool is_default = !endpoint.id.empty() && endpoint.id == list.default_id;
    // The id is moved out here, so the comparison with the default has to come first.
    devices.push_back({std::move(endpoint.id), std::move(endpoint.name), is_default});
  }
  return devices;
}

std::vector<AudioDevice> SystemQueries::audio_outputs() {
  return endpoints(platform::AudioDirection::Output);
}

std::vector<AudioDevice> SystemQueries::audio_inputs() {
  return endpoints(platform::AudioDirection::Input);
}

std::vector<Monitor> SystemQueries::monitors() {
  std::vector<platform::DisplayMonitor> displays = monitors_.list();
  std::stable_sort(displays.begin(), displays.end(), [](const auto& a, const auto& b) {
    // False sorts before true, hence the negation. A primary at x 0 with others at -1920 and 1920
    // comes out as 0, -1920, 1920; full ties keep the platform's order.
    return std::tuple(!a.primary, a.rect.x, a.rect.y) < std::tuple(!b.primary, b.rect.x, b.rect.y);
  });
  std::vector<Monitor> sorted;
  for (auto& display : displays) {
    Monitor monitor;
    // The size before the push is this monitor's position, counted from 0.
    monitor.index = sorted.size();
    monitor.name = display.description.empty() ? display.device_name : display.description;
    monitor.device_id = display.device_id;
    monitor.width = display.rect.width;
    monitor.height = display.rect.height;
    monitor.x = display.rect.x;
    monitor.y = display.rect.y;
    monitor.primary = display.primary;
    sorted.push_back(std::move(monitor));
  }
  return sorted;
}

std::vector<platform::AudioSession> SystemQueries::audio_sessions() {
  return audio_.sessions();
}

std::string SystemQueries::default_output() {
  return audio_.default_output();
}

json::Value SystemQueries::devices() {
  // The item type picks the `to_value` overload, so one lambda serves both monitors and sound
  // devices.
  auto values = [](const auto& items) {
    json::Array array;
    for (const auto& item : items)
      array.push_back(to_value(item));
    return array;
  };
  return json::Object{{"inputs", values(audio_inputs())},
                      {"monitors", values(monitors())},
                      {"outputs", values(audio_outputs())}};
}

SystemQueries& SystemQueries::real() {
  // Built on the first call and shared by all later ones; it stores references, so the platform
  // objects must live as long.
  static SystemQueries queries(platform::monitors(), platform::foreground_windows(),
                               platform::running_processes(), platform::audio_devices(),
                               platform::graphics_adapters());
  return queries;
}

}  // namespace quenda::engine
