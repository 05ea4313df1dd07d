/*
 * Carries one screen recording at a time from the request to the saved file. start() claims
 * `active_`, counts down, opens the session and puts it in `session_`, then starts a thread that
 * watches for the capture breaking off. Whoever swaps the session out under `session_mutex_`, be
 * it stop(), the watcher or start() itself, is the one that runs finish(), so a session is
 * finished once. A stop that finds no session leaves `stop_requested_` for start() to see.
 * finish() saves or discards, returns to idle and tells the user.
 */
#include "app/recorder/recorder.hpp"

#include <algorithm>

#include "app/bridge/events.hpp"
#include "app/recorder/finish.hpp"
#include "app/recorder/recovery.hpp"

namespace quenda::recorder {

namespace {

using namespace std::chrono_literals;

constexpr std::int32_t kSmallestSide = 16;
constexpr auto kWatchPoll = 50ms;

// Rounds toward zero: 101 becomes 100 and -3 becomes -2, so a negative size still fails the
// smallest-side check.
std::int32_t even(std::int32_t value) {
  return value - value % 2;
}

// A recording that broke off: what was saved of it, or where its work files were kept.
void tell_fault(const RecorderHost& host, const std::string& fault, const FinishOutcome& outcome) {
  if (auto* failure = std::get_if<Error>(&outcome)) {
    host.toast("error", "Recording failed", fault + " \u00B7 " + failure->text());
  } else if (auto* finished = std::get_if<FinishedRecording>(&outcome)) {
    host.emit(app::events::shots_changed, finished->path.string());
    host.toast(
        "error", "Recording failed",
        fault + " \u00B7 What was recorded was saved as " + finished->path.filename().string());
  }
}

}  // namespace

// The new generation makes the watcher's test fail and the notify ends its wait, so the join need
// not wait for a capture to break off. If the watcher is already finishing a session, the join
// waits until that is done.
Recorder::~Recorder() {
  {
    std::lock_guard lock(session_mutex_);
    ++generation_;
  }
  session_taken_.notify_all();
  if (watcher_.joinable()) watcher_.join();
}

void Recorder::start_watching() {
  // Assigning over a joinable std::thread ends the program. The old watcher may still be showing
  // its last notice, since `active_` is cleared before that.
  if (watcher_.joinable()) watcher_.join();
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(session_mutex_);
    generation = generation_;
  }
  watcher_ = std::thread([this, generation] { watch(generation); });
}

void Recorder::watch(std::uint64_t generation) {
  std::optional<RecorderSession> broken;
  {
    std::unique_lock lock(session_mutex_);
    for (;;) {
      // An empty slot means that someone else took the session; another generation means that the
      // slot holds a newer one or the recorder is being destroyed.
      if (!session_ || generation_ != generation) return;
      if (capture_broke_off(*session_)) break;
      // A break gives no signal of its own, so it is polled for; the notify is for a stop, which
      // then need not wait out the poll.
      session_taken_.wait_for(lock, kWatchPoll);
    }
    // Taken under the lock, so a stop arriving now finds the slot empty. finish() must run after
    // the lock is released, as it blocks for long.
    broken.swap(session_);
  }
  finish(std::move(*broken), false);
}

Result<PixelRect> recording_region(const PixelRect& monitor, const records::StartReq& request) {
  // Taken in 64 bits, since the distance between two 32-bit edges can overflow 32 bits.
  const std::int64_t width = std::int64_t{monitor.right} - monitor.left;
  const std::int64_t height = std::int64_t{monitor.bottom} - monitor.top;
  // A monitor this small (none frozen yet is all 0) would invert the clamp below.
  if (width < kSmallestSide || height < kSmallestSide) {
    return Error("That area is too small to record");
  }
  // The request counts from the monitor's corner. On a monitor from 1920 to 3840, x = 100 and w =
  // 301 give x0 = 2020 and a width of 300, so the region ends at 2320. With x = 1915 only 5 pixels
  // are left, and the size check below refuses it.
  const auto x0 =
      static_cast<std::int32_t>(monitor.left + std::clamp<std::int64_t>(request.x, 0, width - 2));
  const auto y0 =
      static_cast<std::int32_t>(monitor.top + std::clamp<std::int64_t>(request.y, 0, height - 2));
  const std::int32_t w = even(std::min(monitor.right - x0, request.w));
  const std::int32_t h = even(std::min(monitor.bottom - y0, request.h));
  if (w < kSmallestSide || h < kSmallestSide) return Error("That area is too small to record");
  return PixelRect{x0, y0, x0 + w, y0 + h};
}

// The two locks are taken one after the other, never nested. An empty phase stands for idle.
json::Value Recorder::state_json() const {
  std::string phase;
  {
    std::lock_guard lock(phase_mutex_);
    phase = phase_.empty() ? "idle" : phase_;
  }
  std::lock_guard lock(started_at_mutex_);
  return json::Object{{"phase", phase}, {"startedAt", started_at_}};
}

// The phase is stored first because the payload is built from state_json(), which takes the same
// lock; holding it here would deadlock. `extra` is added beside "phase" and "startedAt".
void Recorder::set_phase(const std::string& phase, json::Object extra) {
  {
    std::lock_guard lock(phase_mutex_);
    phase_ = phase == "idle" ? "" : phase;
  }
  json::Value payload = state_json();
  for (const auto& member : extra)
    payload.as_object().set(member.key, member.value);
  host_.emit(app::events::rec_state, payload);
  host_.refresh_tray();
}

// The order matters: the start time is cleared first so that the idle event carries 0, and
// `active_` last so that no new start can set its phase before this idle is sent.
void Recorder::end_recording() {
  host_.hide_rec_overlays();
  {
    std::lock_guard lock(started_at_mutex_);
    started_at_ = 0;
  }
  set_phase("idle");
  active_ = false;
}

void Recorder::fail_start(const std::string& text) {
  end_recording();
  host_.toast("error", "Couldn't start recording", text);
}

// Three numbers of ten 100 ms waits make 3 s, with a stop noticed after at most one wait.
bool Recorder::count_down() {
  for (int n = 3; n >= 1; --n) {
    set_phase("countdown", json::Object{{"n", n}});
    for (int tenth = 0; tenth < 10; ++tenth) {
      host_.sleep(100ms);
      if (stop_requested_) return false;
    }
  }
  return true;
}

Result<void> Recorder::start(const records::StartReq& request) {
  host_.reset_overlay();
  // Claims the recorder in one step. `stop_requested_` is cleared after the claim, or a refused
  // second start would wipe out a stop meant for the first.
  if (active_.exchange(true)) return Error("A screen recording is already running");
  stop_requested_ = false;
  const PixelRect monitor = host_.frozen_monitor();
  auto region = recording_region(monitor, request);
  if (!region) {
    active_ = false;
    return region.take_error();
  }
  const records::Settings settings = host_.settings();
  const bool gif = settings.rec_format == "gif";
  SessionStart start;
  start.encoder_family = host_.encoder_family();
  start.gif = gif;
  // A GIF is captured at 30 fps at most, so a setting of 60 becomes 30; video takes the setting as
  // it is.
  start.capture = {*region, monitor,
                   gif ? std::min<std::uint32_t>(settings.rec_fps, 30) : settings.rec_fps,
                   settings.rec_cursor};
  start.online = gif ? "" : settings.rec_online;
  start.system_audio = settings.rec_system_audio;
  start.microphone = settings.rec_mic;
  host_.show_rec_area(monitor, *region);
  {
    std::lock_guard lock(started_at_mutex_);
    started_at_ = 0;
  }
  // A countdown that was stopped is not an error, so the caller gets success.
  if (settings.rec_countdown && !count_down()) {
    end_recording();
    return {};
  }
  set_phase("starting");
  const std::string stamp = host_.stamp();
  start.work_dir = host_.work_dir();
  start.video = start.work_dir / ("rec-" + std::to_string(host_.unix_millis()) + ".mkv");
  const std::string& studio_device = settings.voice.recording_device;
  // Voice Studio's device is used just while it runs and has one set; otherwise the general
  // microphone setting applies.
  start.mic_device =
      !studio_device.empty() && host_.voice_active() ? studio_device : settings.mic_device;

  std::optional<Result<RecorderSession>> started;
  host_.run_blocking([&] { started.emplace(start_recording_session(host_, start)); });
  // Covers a `run_blocking` that came back without running the work.
  if (!started) started.emplace(Error("The recording could not be started"));
  if (!started->ok()) {
    const std::string text = started->error().text();
    fail_start(text);
    return Error(text);
  }
  {
    // Set before the phase, so that the "recording" event carries the start time.
    std::lock_guard lock(started_at_mutex_);
    started_at_ = host_.unix_millis();
  }
  // In the slot before the flag is read, so a stop between the two is never lost.
  {
    std::lock_guard lock(session_mutex_);
    session_.emplace(std::move(*started).value());
    ++generation_;
  }
  // Sent before the watcher exists, or its "finishing" could be followed by a late "recording".
  set_phase("recording", json::Object{{"name", "Screen recording " + stamp}});
  start_watching();
  if (stop_requested_) {
    std::optional<RecorderSession> taken;
    {
      std::lock_guard lock(session_mutex_);
      taken.swap(session_);
    }
    // The watcher or another stop may have taken the session first; then the slot is empty and
    // there is nothing left to do.
    if (taken) finish(std::move(*taken), true);
  }
  return {};
}

void Recorder::stop(bool discard) {
  std::optional<RecorderSession> taken;
  {
    std::lock_guard lock(session_mutex_);
    taken.swap(session_);
    // Set under the lock that start() fills the slot with, so a stop either finds the session or
    // leaves a flag that start() reads afterwards. A flag set while idle is cleared by the next
    // start.
    if (!taken) stop_requested_ = true;
  }
  session_taken_.notify_all();
  if (!taken) return;
  finish(std::move(*taken), discard);
}

void Recorder::recover_left() {
  const std::filesystem::path folder = host_.settings().shot_dir;
  host_.run_blocking([&] { recover_left_recordings(host_, folder); });
}

// The caller must have taken the session out of the slot and released the lock. It returns when
// the file is saved or dropped.
void Recorder::finish(RecorderSession session, bool discard) {
  std::optional<editor::OnlineTarget> target;
  if (!session.gif && !discard) target = editor::online_target(session.online);
  // Reads the session before it is moved into stop_capture() below.
  set_phase("finishing", json::Object{{"gif", session.gif && !discard},
                                      {"online", target ? json::Value(std::string(target->label))
                                                        : json::Value(nullptr)}});
  const std::filesystem::path folder = host_.settings().shot_dir;
  std::optional<FinishOutcome> outcome;
  std::optional<std::string> fault;
  // The work writes to these locals by reference, which holds because `run_blocking` waits for it.
  host_.run_blocking([&] {
    StoppedCapture stopped = stop_capture(std::move(session));
    fault = stopped.fault;
    outcome.emplace(finish_recording(host_, stopped, target, discard, folder));
  });
  end_recording();
  if (!outcome) {
    host_.toast("error", "Recording failed", "The recording could not be finished");
    return;
  }
  // After a discard a fault no longer matters, so the user hears just that nothing was saved.
  if (fault && !std::holds_alternative<Discarded>(*outcome)) {
    tell_fault(host_, *fault, *outcome);
  } else if (auto* failure = std::get_if<Error>(&*outcome)) {
    host_.toast("error", "Recording failed", failure->text());
  } else if (std::holds_alternative<Discarded>(*outcome)) {
    host_.toast("neutral", "Recording discarded", "Nothing was saved");
  } else {
    const auto& finished = std::get<FinishedRecording>(*outcome);
    // A note comes with a file that was saved but not shrunk, so it is told as a warning in place
    // of the usual announcement.
    if (finished.note) {
      host_.emit(app::events::shots_changed, finished.path.string());
      host_.toast("warning", "Saved full size, not shrunk", *finished.note);
    } else {
      announce_recording(host_, finished.path, finished.seconds, finished.image);
    }
  }
}

}  // namespace quenda::recorder
