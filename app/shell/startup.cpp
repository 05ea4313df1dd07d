/*
 * Brings the desktop program up, decides what closing a window means and takes the program down.
 * The hooks go in first; app_setup then loads the settings, installs the state and starts what
 * depends on it, ending early only if the windows or the tray fail. Closing the main window merely
 * hides it, so the program ends through quit_app, which runs the shutdown steps on the task
 * runtime and then leaves the event loop.
 */
#include "app/shell/startup.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <thread>

#include "app/assets/embedded.hpp"
#include "app/bridge/events.hpp"
#include "app/shell/hotkeys/hotkeys.hpp"
#include "app/shell/key_remap/key_remap.hpp"
#include "app/shell/overlays/overlays.hpp"
#include "app/shell/settings_commit.hpp"
#include "app/shell/shell_commands.hpp"
#include "app/shell/state/refresher.hpp"
#include "app/shell/state/state_commands.hpp"
#include "app/shell/tray/tray.hpp"
#include "app/shell/watchers/folder_watch.hpp"
#include "app/shell/watchers/game_watch.hpp"
#include "app/shell/windows/image_scheme.hpp"
#include "app/shell/windows/windows.hpp"
#include "common/json/parse.hpp"
#include "common/log.hpp"

namespace quenda::app {
namespace {

namespace fs = std::filesystem;

// Whatever JSON value "caps.json" holds; null when it is missing, unreadable or not JSON.
json::Value read_cached_caps(App& app) {
  auto text = app.files().read(records::data_dir(app.environment()) / "caps.json");
  if (!text.ok()) return nullptr;
  auto parsed = json::parse(*text);
  return parsed.ok() ? std::move(parsed).value() : json::Value(nullptr);
}

// Each step runs to its end whatever the one before it did; the exit comes in every case.
void shutdown_task(App& app) {
  const auto& steps = app.shutdown_steps();
  // The order comes from this list, not from the order in which the steps were registered.
  for (ShutdownStep step : kShutdownOrder) {
    auto it = steps.find(step);
    // A step may be unregistered or hold an empty function; calling an empty one would throw.
    if (it == steps.end() || !it->second) continue;
    try {
      it->second();
    } catch (const std::exception& failure) {
      log::warning(std::string("A shutdown step failed: ") + failure.what());
    }
  }
  app.shell().exit(0);
}

}  // namespace

bool has_switch(const std::vector<std::string>& args, const std::string& name) {
  return std::find(args.begin(), args.end(), name) != args.end();
}

platform::SchemeResponse serve_pages(const platform::SchemeRequest& request) {
  return serve_embedded(embedded_ui_files(), request);
}

void install_shell_hooks(App& app, platform::SchemeHandler pages) {
  auto& shell = app.shell();
  shell.set_app_scheme(kPageScheme, std::move(pages));
  // The scope is consulted at each request, so folders that app_setup allows later are covered as
  // well.
  shell.register_media_scheme(kLocalFileScheme, [&app](const platform::SchemeRequest& request) {
    return serve_local_file(app.asset_scope(), request);
  });
  shell.register_scheme(kImageScheme, [&app](const platform::SchemeRequest& request) {
    return image_protocol_handler(app, request);
  });
  shell.set_close_handler(
      [&app](const std::string& label) { return on_window_event_close(app, label); });
  shell.set_invoke_handler(
      [&app](platform::Invocation call) { app.bridge().handle(std::move(call)); });
  register_shell_commands(app);
  register_state_commands(app);
}

void remember_first_run(App& app) {
  // Spares every later start a needless save and settings event.
  if (app.state().settings().first_run_done) return;
  commit_settings(app, [](records::Settings& edited) { edited.first_run_done = true; });
}

Result<void> app_setup(App& app, bool background) {
  auto& store = app.settings_store();
  // Comes before the load, so that the settings are read from the directories as the migration
  // leaves them.
  store.migrate_legacy_dirs();
  records::Settings settings = store.load_settings();
  json::Value caps = read_cached_caps(app);
  std::error_code ignored;
  // With an error code a failure does not throw: start-up goes on even if the folder cannot be
  // made.
  fs::create_directories(settings.output_dir, ignored);
  // Must precede the refresher, whose thread reads the state at once, and whatever else below uses
  // the settings.
  app.install_state(std::make_unique<AppState>(settings, std::move(caps)));
  start_state_refresher(app);
  start_game_watch(app);

  fs::path data = records::data_dir(app.environment());
  // The folders are allowed before the windows are created, since a page may ask for local files
  // as soon as it loads.
  auto& scope = app.asset_scope();
  scope.allow_tree(data);
  if (auto videos = app.environment().folder(platform::KnownFolder::videos))
    scope.allow_tree(*videos);
  scope.allow_tree(settings.output_dir);
  fs::create_directories(data / "cache", ignored);
  scope.allow_tree(data / "cache");
  scope.allow_folder(settings.shot_dir);

  // The last argument is false only for a background start after the first run. A background start
  // with first_run_done still false passes true, so a new user sees the program.
  if (auto windows = create_windows(app, !(background && settings.first_run_done)); !windows)
    return windows;
  if (auto tray = build_tray(app); !tray) return tray;
  // A refused hotkey is only reported by a toast; setup continues, unlike a failure of the windows
  // or the tray.
  if (auto refused = register_hotkeys(app))
    toast(app, "warning", "Global hotkey unavailable", *refused);
  if (KeyRemapper* remapper = app.key_remapper())
    remapper->install_key_remap(settings.key_remap_enabled, settings.key_remaps);
  start_folder_watch(app, settings.output_dir);
  // Either port may be empty. Both run on the task runtime, so a slow start of the voice or a
  // recovery does not hold up setup.
  if (app.ports().voice.start) app.runtime().spawn(app.ports().voice.start);
  if (app.ports().screen_recorder.recover) app.runtime().spawn(app.ports().screen_recorder.recover);
  return {};
}

void prepare_hidden_editor(App& app) {
  // Blocks the calling thread, so this must not run on the main one. The window is looked for
  // after the wait, as a clip opened in the meantime has already created the editor.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  if (!app.shell().has_window("editor")) create_editor_window(app, "", false);
}

void single_instance_callback(App& app, const std::vector<std::string>& args) {
  if (has_switch(args, "--quit")) {
    quit_app(app);
  } else {
    show_main_window(app);
  }
}

bool on_window_event_close(App& app, const std::string& label) {
  if (label == "main") {
    (void)app.shell().hide("main");
    // The hidden window keeps its page, so a pause set there would otherwise last while the user
    // cannot see it.
    clear_key_remap_pause(app);
    return true;
  }
  if (label == "editor") {
    app.emit_to("editor", events::editor_close, null_reply());
    return true;
  }
  return false;
}

void quit_app(App& app) {
  // The exit is requested at the end of that task, so the app must stay alive until then.
  app.runtime().spawn([&app] { shutdown_task(app); });
}

}  // namespace quenda::app
