/*
 * Opens the capture overlay on a frozen picture of the monitor under the pointer, and closes or
 * resets it again. An opening grabs the monitor, puts the picture in the shell's slot as a BMP,
 * sends the page its data, records a stamp and starts a watchdog thread. An acknowledgement or a
 * close sets the stamp back to 0; if it is still there after the delay, the watchdog has the
 * overlay hidden and reloaded. A separate flag remembers that the main window was hidden for the
 * capture, and background threads are counted so that destruction can wait for them.
 */
#include "app/shot/overlay.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/bridge/events.hpp"
#include "app/shell/overlays/overlays.hpp"
#include "app/shell/windows/windows.hpp"

namespace quenda::shot {
namespace {

constexpr char kShotWindow[] = "shot";
// How long an opening may stay unacknowledged before the watchdog acts.
constexpr auto kWatchdogDelay = std::chrono::milliseconds(3500);
constexpr std::size_t kMostWindows = 64;

// Writes the lowest byte first, as BMP fields need, whatever the machine's own byte order: 54 in
// four bytes becomes 54, 0, 0, 0.
void put(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// The sums are made in 64 bits because x and y can be negative on monitors left of or above the
// origin: x -1920 with width 1920 gives right 0.
MonitorRect rect_of(const platform::ScreenRect& rect) {
  return {rect.x, rect.y, static_cast<int32_t>(rect.x + static_cast<int64_t>(rect.width)),
          static_cast<int32_t>(rect.y + static_cast<int64_t>(rect.height))};
}

json::Value open_payload(uint64_t stamp, const platform::BgraImage& grab, const std::string& mode,
                         bool bar, json::Value windows, platform::ScreenPoint cursor,
                         const MonitorRect& monitor, const records::Settings& settings) {
  json::Object rec{{"fps", json::Value(settings.rec_fps)},
                   {"format", json::Value(settings.rec_format)},
                   {"systemAudio", json::Value(settings.rec_system_audio)},
                   {"mic", json::Value(settings.rec_mic)},
                   {"cursor", json::Value(settings.rec_cursor)},
                   {"countdown", json::Value(settings.rec_countdown)},
                   {"online", json::Value(settings.rec_online)}};
  json::Object hotkeys{{"full", json::Value(settings.hotkey_shot_full)},
                       {"area", json::Value(settings.hotkey_shot_area)},
                       {"capture", json::Value(settings.hotkey_capture)},
                       {"record", json::Value(settings.hotkey_rec_screen)}};
  // Relative to the monitor's corner: a pointer at x 2000 on a monitor starting at 1920 is sent as
  // 80. The pointer is read again after the grab, so it may have left the monitor and the values
  // can be negative or beyond its size.
  json::Object at{{"x", json::Value(int64_t{cursor.x} - monitor.left)},
                  {"y", json::Value(int64_t{cursor.y} - monitor.top)}};
  return json::Object{{"stamp", json::Value(stamp)},
                      {"width", json::Value(grab.width)},
                      {"height", json::Value(grab.height)},
                      {"mode", json::Value(mode)},
                      {"bar", json::Value(bar)},
                      {"windows", std::move(windows)},
                      {"cursor", json::Value(std::move(at))},
                      {"rec", json::Value(std::move(rec))},
                      {"hotkeys", json::Value(std::move(hotkeys))}};
}

}  // namespace

std::string make_bmp(const platform::BgraImage& grab) {
  const auto pixel_bytes = static_cast<uint32_t>(grab.pixels.size());
  std::string bmp;
  bmp.reserve(54 + grab.pixels.size());
  bmp += "BM";
  // The pixels start after 54 bytes of headers, 14 for the file and 40 for the picture. A 1920 x
  // 1080 grab has 8,294,400 pixel bytes, so the file size is written as 8,294,454.
  put(bmp, 54 + pixel_bytes, 4);
  put(bmp, 0, 4);
  put(bmp, 54, 4);
  put(bmp, 40, 4);
  put(bmp, grab.width, 4);
  // A negative height tells BMP readers that the rows run top to bottom, so the grab's rows are
  // appended without being reversed.
  put(bmp, static_cast<uint32_t>(-static_cast<int32_t>(grab.height)), 4);
  put(bmp, 1, 2);
  // At 32 bits per pixel each row is a multiple of four bytes already, so BMP's row padding isn't
  // needed.
  put(bmp, 32, 2);
  put(bmp, 0, 4);
  put(bmp, pixel_bytes, 4);
  bmp.append(16, '\0');
  bmp.append(reinterpret_cast<const char*>(grab.pixels.data()), grab.pixels.size());
  return bmp;
}

json::Value visible_windows(const std::vector<platform::TopWindow>& windows,
                            const MonitorRect& monitor, uint32_t own_pid) {
  json::Array listed;
  for (const auto& window : windows) {
    // The cap counts accepted windows, not examined ones, so skipped entries don't use up places.
    if (listed.size() == kMostWindows) break;
    if (!window.visible || window.minimised || window.cloaked || window.desktop) continue;
    if (window.pid == own_pid) continue;
    const int64_t left = std::max(window.left, monitor.left);
    const int64_t top = std::max(window.top, monitor.top);
    // Signed on purpose: a window wholly off the monitor gets a negative width or height and falls
    // to the size test. With a monitor starting at 1920 and a window ending at 1000, the width is
    // -920.
    const int64_t width = int64_t{std::min(window.right, monitor.right)} - left;
    const int64_t height = int64_t{std::min(window.bottom, monitor.bottom)} - top;
    if (width < 48 || height < 32) continue;
    listed.emplace_back(json::Object{{"x", json::Value(left - monitor.left)},
                                     {"y", json::Value(top - monitor.top)},
                                     {"w", json::Value(width)},
                                     {"h", json::Value(height)},
                                     {"title", json::Value(window.title)}});
  }
  return listed;
}

// The result identifies an opening in overlay_stamp_, where 0 means that nothing is pending.
uint64_t stamp_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

Shots::Shots(app::App& app, ShotFacilities facilities) : app_(app), facilities_(facilities) {}

Shots::~Shots() {
  std::unique_lock lock(threads_mutex_);
  // Set under the mutex the watchdogs wait with, so none can miss it between testing the flag and
  // going to sleep. Threads that are already working run to their end.
  stopping_ = true;
  threads_changed_.notify_all();
  threads_changed_.wait(lock, [this] { return running_threads_ == 0; });
}

// Stored without a lock, so it has to be set before an opening can run on another thread.
void Shots::set_recorder_step(std::function<bool(bool bar)> step) {
  recorder_step_ = std::move(step);
}

void Shots::start_thread(std::function<void()> work) {
  {
    // Counted before the thread exists; otherwise the destructor could see zero while work is
    // about to start.
    std::lock_guard lock(threads_mutex_);
    ++running_threads_;
  }
  std::thread([this, work = std::move(work)] {
    work();
    // The count and the notification share one lock, so the destructor can't return and destroy
    // the condition variable while this thread is still using it.
    std::lock_guard lock(threads_mutex_);
    --running_threads_;
    threads_changed_.notify_all();
  }).detach();
}

std::optional<platform::DisplayMonitor> Shots::monitor_under_pointer() {
  // If the pointer can't be read, the monitor nearest to the origin is used.
  const auto pointer = facilities_.screen.cursor().value_or(platform::ScreenPoint{0, 0});
  return platform::display_nearest(facilities_.monitors.list(), pointer);
}

std::optional<Shots::GrabbedMonitor> Shots::grab_monitor_under_pointer() {
  const auto monitor = monitor_under_pointer();
  std::optional<platform::BgraImage> grab;
  if (monitor) grab = facilities_.screen.grab(monitor->rect);
  // No monitor and no picture end the same way. Past this point the monitor is known to be set,
  // because a grab is tried only with one.
  if (!grab) {
    restore_main_window();
    app::toast(app_, "error", "Screenshot failed",
               "The X server didn't hand over the screen image");
    return std::nullopt;
  }
  return GrabbedMonitor{*monitor, std::move(*grab)};
}

void Shots::open_capture_overlay(const std::string& mode, bool bar) {
  auto& shell = app_.shell();
  if (!shell.has_window(kShotWindow)) return;
  // A second request while the overlay is up asks the page to cancel and opens nothing new.
  if (shell.is_visible(kShotWindow)) {
    app_.emit_to(kShotWindow, app::events::shot_cancel, app::null_reply());
    return;
  }
  if (recorder_step_ && recorder_step_(bar)) return;
  // Hidden before the grab to keep the launcher out of the frozen picture.
  app::hide_launcher_window(app_);
  auto grabbed = grab_monitor_under_pointer();
  if (!grabbed) return;
  auto& grab = grabbed->picture;
  const MonitorRect rect = rect_of(grabbed->monitor.rect);
  {
    // Built before the lock is taken, so readers of the slot don't wait for the copying. The slot
    // is filled before shot_open goes out, so the page finds this opening's picture.
    std::string bmp = make_bmp(grab);
    std::lock_guard lock(app_.slots().frozen_screen_mutex);
    app_.slots().frozen_screen = std::move(bmp);
  }
  {
    std::lock_guard lock(monitor_mutex_);
    frozen_monitor_ = rect;
  }
  json::Value windows = visible_windows(facilities_.windows.list(), rect, facilities_.own_pid);
  const records::Settings settings = app_.state().settings();
  const uint64_t stamp = stamp_now();
  const auto cursor = facilities_.screen.cursor().value_or(platform::ScreenPoint{0, 0});
  (void)shell.move(kShotWindow, rect.left, rect.top);
  (void)shell.resize(kShotWindow, static_cast<int>(grab.width), static_cast<int>(grab.height));
  app_.emit_to(kShotWindow, app::events::shot_open,
               app::value_reply(open_payload(stamp, grab, mode, bar, std::move(windows), cursor,
                                             rect, settings)));
  overlay_stamp_.store(stamp);
  start_thread([this, stamp] { overlay_watchdog(stamp); });
  (void)shell.show(kShotWindow);
  (void)shell.focus(kShotWindow);
}

// A kind other than "area" and "record" opens the bar in the mode kept in the settings.
void Shots::open_overlay_action(const std::string& kind) {
  if (kind == "area") {
    open_capture_overlay("shot", false);
  } else if (kind == "record") {
    open_capture_overlay("record", true);
  } else {
    open_capture_overlay(app_.state().settings().capture_mode, true);
  }
}

void Shots::close_overlay_window() {
  // Clearing the stamp first makes this opening's watchdog find nothing to reset.
  overlay_stamp_.store(0);
  (void)app_.shell().hide(kShotWindow);
  std::lock_guard lock(app_.slots().frozen_screen_mutex);
  app_.slots().frozen_screen.clear();
}

void Shots::cancel_capture_overlay() {
  close_overlay_window();
  restore_main_window();
}

bool Shots::reset_capture_overlay() {
  close_overlay_window();
  // Reads and clears the flag in one step, so a later restore_main_window won't show the window;
  // the caller decides with the returned value.
  return main_hidden_for_capture_.exchange(false);
}

void Shots::restore_main_window() {
  // The exchange lets one caller win, so the various endings may each call this and the window is
  // shown once per capture.
  if (main_hidden_for_capture_.exchange(false)) app::show_main_window(app_);
}

void Shots::acknowledge(uint64_t stamp) {
  // A late acknowledgement of an earlier opening doesn't match and leaves the newer stamp pending.
  // The local copy is needed because a failed exchange overwrites it.
  uint64_t expected = stamp;
  overlay_stamp_.compare_exchange_strong(expected, 0);
}

MonitorRect Shots::frozen_monitor_rect() {
  std::lock_guard lock(monitor_mutex_);
  return frozen_monitor_;
}

void Shots::overlay_watchdog(uint64_t stamp) {
  {
    std::unique_lock lock(threads_mutex_);
    // Finishing threads also notify this condition; the predicate sends the watchdog back to
    // waiting for the rest of the delay unless destruction has begun.
    if (threads_changed_.wait_for(lock, kWatchdogDelay, [this] { return stopping_; })) return;
  }
  // A different value means this opening was acknowledged, closed or followed by a newer one.
  if (overlay_stamp_.load() != stamp) return;
  app_.shell().post([this, stamp] { reset_unresponsive_overlay(stamp); });
}

void Shots::reset_unresponsive_overlay(uint64_t stamp) {
  uint64_t expected = stamp;
  // Checked again, since an acknowledgement can arrive between the watchdog's post and this call.
  // Taking the stamp by exchange lets just one of the two succeed.
  if (!overlay_stamp_.compare_exchange_strong(expected, 0)) return;
  (void)app_.shell().hide(kShotWindow);
  (void)app_.shell().reload(kShotWindow);
  {
    std::lock_guard lock(app_.slots().frozen_screen_mutex);
    app_.slots().frozen_screen.clear();
  }
  restore_main_window();
  app::toast(app_, "warning", "Capture didn't respond",
             "Quenda reset the capture overlay. Try again.");
}

}  // namespace quenda::shot
