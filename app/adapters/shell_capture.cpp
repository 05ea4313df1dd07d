/*
 * Connects capture control to the running program: settings, events, toasts, tasks and the cached
 * engine lists go to the App, while saved clips and their durations go to the process's library.
 * The replay and engine functions receive a ShellCapture and call back through it, so they need
 * not know the App. startup_capture runs the first engine work, and register_capture_commands
 * gives the page the same operations. The capability and device caches live in the App's state,
 * each behind its own mutex. install_library has to run before a clip is filed or probed here.
 */
#include "app/adapters/shell_capture.hpp"

#include "app/adapters/app_library.hpp"
#include "app/bridge/events.hpp"
#include "app/engine_host/temporary_engine.hpp"
#include "app/library/names.hpp"
#include "app/replay/capture_control.hpp"
#include "app/replay/saving.hpp"
#include "app/settings/engine_config.hpp"
#include "app/settings/store.hpp"
#include "app/shell/overlays/overlays.hpp"
#include "app/shell/settings_commit.hpp"
#include "app/shell/tray/tray.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/volume_space.hpp"

namespace quenda::app {

// The running program's path is read once, at construction, but the engine's path is worked out
// each time the function is called, and a failure to find it comes back as its Result.
ShellCapture::ShellCapture(App& app)
    : ShellCapture(app, platform::real_process_launcher(),
                   [&app, main_program = platform::running_program_path()] {
                     auto& files = app.files();
                     return engine_exe_path(
                         files, obs_runtime_folder(files, app.environment(), main_program),
                         main_program);
                   }) {}

// The engine setup keeps a function that captures this, so the object has to stay at one address
// and outlive any work started through it.
ShellCapture::ShellCapture(App& app, platform::ProcessLauncher& launcher,
                           std::function<Result<std::filesystem::path>()> engine_program)
    : app_(app),
      engines_{launcher, std::move(engine_program), real_clock(),
               [this](std::function<void()> work) {
                 (void)app_.runtime().spawn_blocking(std::move(work));
               }} {
  // Done in the body, when the replay state and the engine setup are already built, because the
  // app can reach both through this pointer.
  app.attach_capture(this);
}

void ShellCapture::commit_settings(const std::function<void(records::Settings&)>& change) {
  // The qualifier is needed: inside the class the plain name finds this method and hides the free
  // function.
  app::commit_settings(app_, change);
}

// Storing and announcing are separate callbacks, so caps_mutex is released when the first one
// returns and is not held while the event goes out.
void ShellCapture::reload_caps(const json::Value& caps) {
  app::reload_caps(
      app_.files(), records::data_dir(app_.environment()), caps,
      [this](const json::Value& value) {
        std::lock_guard lock(app_.state().caps_mutex);
        app_.state().caps_cache = value;
      },
      [this](const json::Value& value) { emit(events::caps, value); });
}

void ShellCapture::emit(std::string_view event, const json::Value& payload) {
  app_.emit(event, value_reply(payload));
}

void ShellCapture::emit_to(std::string_view window, std::string_view event,
                           const json::Value& payload) {
  app_.emit_to(window, event, value_reply(payload));
}

// One published state feeds both the on-screen indicator and the tray, which keeps the two in
// step.
void ShellCapture::replay_state_published(const json::Value& state) {
  push_indicator_state(app_, state);
  schedule_update_tray(app_, state);
}

void ShellCapture::toast(std::string_view kind, std::string_view title, std::string_view detail) {
  app::toast(app_, kind, title, detail);
}

std::string ShellCapture::file_saved_clip(std::string_view path, std::string_view game,
                                          const records::Settings& settings, std::string_view mode,
                                          const json::Value& apps) {
  return library::file_saved_clip(library::process_library().filing(), path, game, settings, mode,
                                  apps);
}

std::string ShellCapture::game_display_name(std::string_view executable) {
  return library::game_display_name(executable);
}

// Gives nothing when the probe fails, when it has no "duration" member or when that member is not
// a number, so a caller cannot mistake an unknown length for zero.
std::optional<double> ShellCapture::media_duration(std::string_view path) {
  std::optional<media::ClipProbe> probe = library::process_library().probes().probe_clip(path);
  const json::Value* duration = probe ? probe->find("duration") : nullptr;
  if (duration == nullptr || !duration->is_number()) return std::nullopt;
  return duration->as_number().to_double();
}

bool ShellCapture::volume_full(std::string_view path) {
  return platform::volume_full(platform::real_volumes(), std::filesystem::path(path));
}

void ShellCapture::spawn(std::function<void()> task) {
  app_.runtime().spawn(std::move(task));
}

// Returns a copy made under the lock, so the caller can read it while another thread replaces the
// cache.
json::Value ShellCapture::cached_caps() {
  std::lock_guard lock(app_.state().caps_mutex);
  return app_.state().caps_cache;
}

void ShellCapture::store_devices(const json::Value& devices) {
  std::lock_guard lock(app_.state().devices_mutex);
  app_.state().devices_cache = devices;
}

// Failures here do not stop start-up: the result of the device listing and that of the probe are
// both dropped. With Instant Replay on, the probe is skipped even if no capabilities are cached.
void startup_capture(ShellCapture& capture) {
  (void)list_engine_devices(capture.engines(), [&capture](const json::Value& devices) {
    capture.store_devices(devices);
  });
  // Taken after the device listing. The toast further down reads the settings again, so it shows
  // the buffer length that holds once capture has started.
  records::Settings settings = capture.current_settings();
  if (settings.replay_enabled) {
    // A failed start shows in the replay state.
    if (start_capture(capture))
      capture.toast(
          "success", "Instant Replay ready",
          "Buffer: last " + format_buffer_length(capture.current_settings().buffer_seconds));
  } else if (capture.cached_caps().is_null()) {
    (void)probe_engine_caps(capture.engines(), records::engine_config(settings),
                            [&capture](const json::Value& caps) { capture.reload_caps(caps); });
  }
  // Sent on every path, so the page learns the state whether capture started, failed or is
  // switched off.
  emit_replay_state(capture);
}

namespace {

// Turns an engine or replay outcome into a command's reply; an error passes through unchanged.
Result<JsonText> reply_of(Result<json::Value> outcome) {
  if (!outcome) return outcome.take_error();
  return value_reply(*outcome);
}

}  // namespace

// The handlers keep a reference to the capture object, so it has to outlive the bridge's use of
// them.
void register_capture_commands(App& app, ShellCapture& capture) {
  CommandBridge& bridge = app.bridge();
  bridge.add("probe_caps", CommandKind::task, [&capture](const CommandCall&) {
    return reply_of(
        probe_engine_caps(capture.engines(), records::engine_config(capture.current_settings()),
                          [&capture](const json::Value& caps) { capture.reload_caps(caps); }));
  });
  bridge.add("set_replay_enabled", CommandKind::task,
             [&capture](const CommandCall& call) -> Result<JsonText> {
               // A missing or unusable argument ends the command here, before the replay state is
               // touched.
               auto enabled = call.required<bool>("enabled");
               if (!enabled) return enabled.take_error();
               auto applied = apply_replay_enabled(capture, *enabled);
               if (!applied) return applied.take_error();
               return null_reply();
             });
  bridge.add("toggle_recording_cmd", CommandKind::task,
             [&capture](const CommandCall&) { return reply_of(toggle_recording(capture)); });
  bridge.add("save_replay", CommandKind::task,
             [&capture](const CommandCall&) { return reply_of(save_last_replay(capture)); });
}

}  // namespace quenda::app
