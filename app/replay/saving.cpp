/*
 * Turns what the engine writes into clips in the library, for replay saves and for recordings,
 * however these end. Both follow one path: the file must exist and last about as long as the
 * engine counted, then it is filed, remembered as the last clip and announced by toast and event.
 * The flags `saving` and `recording_change` keep out a second save or toggle while the engine is
 * called without the lock. A recording's length is judged by the last status, so it must be
 * finished before stop_capture clears that status.
 */
#include "app/replay/saving.hpp"

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "app/replay/capture_control.hpp"
#include "app/replay/json_members.hpp"
#include "app/replay/replay_state.hpp"
#include "common/json/utf8.hpp"

namespace quenda::app {
namespace {

const char* const separator = " \u00b7 ";

// Zero when the file cannot be looked up; the size is only shown in toasts.
std::uint64_t file_size(CaptureApp& app, const std::string& path) {
  auto info = app.files().info(path);
  return info ? info->size_bytes : 0;
}

bool file_exists(CaptureApp& app, const std::string& path) {
  auto info = app.files().info(path);
  // A directory at that path does not count as a saved file.
  return info && info->kind == platform::FileKind::file;
}

void end_save(ReplayState& replay) {
  std::lock_guard lock(replay.mutex);
  replay.saving = false;
}

// A buffer restarted on a running encoder begins at its next keyframe, up to this much after
// the time it counts from.
constexpr double kKeyframeInterval = 2.0;

// libobs reports files its muxer could not finish (a full disk): the file must read as media
// and hold, within 1 s and a keyframe interval, the seconds captured. Fails with the reason.
Result<void> check_clip(CaptureApp& app, const std::string& path, std::uint64_t seconds) {
  std::optional<double> duration = app.media_duration(path);
  // For 60 seconds captured the file must hold at least 57: 57.4 passes, 56.9 fails. At 3 seconds
  // or fewer the bound is zero or below, so a file that reads as media passes. Computed in double
  // because the unsigned count would wrap.
  double expected = static_cast<double>(seconds) - 1.0 - kKeyframeInterval;
  if (duration && *duration >= expected) return {};
  // Asked first, since a full disk explains both an unreadable file and a short one.
  if (app.volume_full(path)) return Error("The disk is full");
  if (!duration) return Error("The saved file does not read as a video");
  return Error("The saved file holds " + std::to_string(std::lround(*duration)) + " of the " +
               std::to_string(seconds) + " seconds captured");
}

Error failed_save(CaptureApp& app, Error error) {
  // Shows windows that the save is over, so `saving` must be lowered before this is called.
  emit_replay_state(app);
  app.toast("error", "Could not save the replay", error.text());
  return error;
}

}  // namespace

Result<json::Value> save_last_replay(CaptureApp& app) {
  records::Settings settings = app.current_settings();
  ReplayState& replay = app.replay();
  std::uint64_t seconds_before = 0;
  bool refused;
  {
    // The check, the raising of `saving` and the reading of the buffered length share one lock, so
    // of two simultaneous saves only one gets through. Toasts wait until it is released.
    std::lock_guard lock(replay.mutex);
    if (replay.saving) return Error("A save is already in progress");
    // A running recording does not count: an engine that only records has no replay buffer.
    refused = !replay.engine || !settings.replay_enabled;
    if (!refused) {
      replay.saving = true;
      const json::Value* buffered = replay.status.find("bufferedSeconds");
      if (buffered && buffered->is_unsigned()) seconds_before = buffered->as_unsigned();
    }
  }
  if (refused) {
    app.toast("neutral", "Instant Replay is off",
              "Press " + settings.hotkey_toggle + " to turn it on");
    return Error("Instant Replay is off");
  }
  emit_replay_state(app);
  app.toast("saving", "Saving last " + format_buffer_length(seconds_before), "Capture continues");

  auto reply = engine_call(replay.mutex, replay.engine, engine::Operation::save, json::Object(),
                           engine_timeouts::save);
  // Lowered as soon as the engine has answered, ahead of the outcome, so that no failure path
  // below leaves saving blocked.
  end_save(replay);
  if (!reply) return failed_save(app, reply.take_error());
  std::string path = text_member(*reply, "path");
  // A success that names no file that exists saved nothing the library could file.
  if (path.empty() || !file_exists(app, path))
    return failed_save(app, Error("The capture engine saved no file"));
  const json::Value* saved_seconds = reply->find("seconds");
  // Without a usable count in the reply, the length buffered before the save is the measure. That
  // may be 0, and then the length check passes any readable file.
  std::uint64_t seconds =
      saved_seconds && saved_seconds->is_unsigned() ? saved_seconds->as_unsigned() : seconds_before;
  if (auto whole = check_clip(app, path, seconds); !whole) {
    return failed_save(app, whole.take_error());
  }
  std::string game = text_member(*reply, "game");
  std::string final_path =
      app.file_saved_clip(path, game, settings, "replay", value_member(*reply, "apps"));

  // The library tells where the clip is after filing, which need not be the engine's path; from
  // here on only the final path is used.
  set_last_clip(replay, final_path);
  emit_replay_state(app);
  app.emit_to("indicator", "indicator://saved", json::Value());
  std::uint64_t size = file_size(app, final_path);
  std::string label = game.empty() ? "Desktop" : app.game_display_name(game);
  app.toast("success", "Replay saved" + std::string(separator) + format_buffer_length(seconds),
            label + separator + format_clip_size(size) + separator + settings.hotkey_edit_last +
                " to edit");
  app.emit("library://changed", json::Object{{"path", json::Value(final_path)}});
  return json::Value(json::Object{{"game", json::Value(game)}, {"path", json::Value(final_path)}});
}

Result<json::Value> toggle_recording(CaptureApp& app) {
  ReplayState& replay = app.replay();
  {
    std::lock_guard lock(replay.mutex);
    if (replay.recording_change) return Error("Recording is already changing state");
    // Both branches below must reach the end of the function, where this is lowered; an early
    // return between would refuse every later toggle.
    replay.recording_change = true;
  }
  Result<json::Value> result = json::Value();
  if (is_recording(replay)) {
    auto stopped = engine_call(replay.mutex, replay.engine, engine::Operation::record_stop,
                               json::Object(), engine_timeouts::record_stop);
    {
      std::lock_guard lock(replay.mutex);
      // Lowered even if the stop failed, so the next toggle starts a recording instead of
      // repeating the stop.
      replay.recording = false;
    }
    if (!stopped) {
      app.toast("error", "Recording failed", stopped.error().text());
      result = stopped.take_error();
    } else {
      std::string final_path =
          finish_recording(app, value_member(*stopped, "path"), value_member(*stopped, "game"),
                           value_member(*stopped, "apps"), "Recording saved");
      // An engine that ran only for the recording has no more work. The recording is finished
      // first because stop_capture clears the status its length is checked against, and with the
      // flag already down the stop does not file it again.
      if (!app.current_settings().replay_enabled) stop_capture(app);
      // The path is empty when finish_recording filed nothing; the result is a success all the
      // same.
      result = json::Value(json::Object{{"path", json::Value(final_path)}});
    }
  } else {
    result = start_engine_recording(app);
  }
  {
    std::lock_guard lock(replay.mutex);
    replay.recording_change = false;
  }
  emit_replay_state(app);
  return result;
}

Result<json::Value> start_engine_recording(CaptureApp& app) {
  // Succeeds at once when an engine is held. Otherwise it starts one, even with the replay buffer
  // turned off in the settings.
  auto started = start_capture(app);
  if (!started) return started.take_error();
  ReplayState& replay = app.replay();
  auto reply = engine_call(replay.mutex, replay.engine, engine::Operation::record_start,
                           json::Object(), engine_timeouts::record_start);
  if (!reply) return reply.take_error();
  {
    std::lock_guard lock(replay.mutex);
    // Raised only after the engine has confirmed, so a refused start leaves no recording to stop.
    replay.recording = true;
  }
  app.toast("recording", "Recording started",
            "Press " + app.current_settings().hotkey_record + " to stop");
  return reply;
}

// Returns an empty string when nothing was filed. A missing file passes without a toast, a damaged
// or short one shows an error. Callers lower `recording` beforehand.
std::string finish_recording(CaptureApp& app, const json::Value& path, const json::Value& game,
                             const json::Value& apps, std::string_view title) {
  if (!path.is_string() || path.as_string().empty() || !file_exists(app, path.as_string()))
    return "";
  // The count comes from the last status, so it may trail the real length, which only makes the
  // check milder. Without a count it stays 0 and the file just has to read as media.
  std::uint64_t seconds = 0;
  {
    std::lock_guard lock(app.replay().mutex);
    const json::Value* running = app.replay().status.find("recordingSeconds");
    if (running && running->is_unsigned()) seconds = running->as_unsigned();
  }
  if (auto whole = check_clip(app, path.as_string(), seconds); !whole) {
    app.toast("error", "Recording failed", whole.error().text());
    return "";
  }
  std::string game_text = game.is_string() ? game.as_string() : std::string();
  std::string final_path =
      app.file_saved_clip(path.as_string(), game_text, app.current_settings(), "recording", apps);
  set_last_clip(app.replay(), final_path);
  // A file name may hold bytes that are not valid UTF-8, so it is cleaned for the toast; the event
  // carries the path as it is.
  std::string name = json::sanitize_utf8(std::filesystem::path(final_path).filename().string());
  app.toast("success", title, name + separator + format_clip_size(file_size(app, final_path)));
  app.emit("library://changed", json::Object{{"path", json::Value(final_path)}});
  return final_path;
}

void after_recording_ended(CaptureApp& app) {
  // With the buffer on, the engine keeps running and only the ended recording needs publishing.
  // Otherwise stop_capture releases the engine and publishes the state itself.
  if (app.current_settings().replay_enabled) {
    emit_replay_state(app);
    return;
  }
  stop_capture(app);
}

std::string format_clip_size(std::uint64_t bytes) {
  constexpr double kib = 1024.0;
  constexpr std::uint64_t mib = 1ull << 20;
  constexpr std::uint64_t gib = 1ull << 30;
  // Units are powers of 1024. 1610612736 bytes gives "1.50 GB", while one byte less than a full
  // unit rounds up within the smaller one: 1073741823 gives "1024 MB".
  if (bytes >= gib) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f GB", static_cast<double>(bytes) / gib);
    return text;
  }
  // llround takes halves away from zero: 1536 bytes is 1.5 and shows as "2 KB", and fewer than 512
  // bytes show as "0 KB".
  if (bytes < mib) return std::to_string(std::llround(static_cast<double>(bytes) / kib)) + " KB";
  return std::to_string(std::llround(static_cast<double>(bytes) / mib)) + " MB";
}

}  // namespace quenda::app
