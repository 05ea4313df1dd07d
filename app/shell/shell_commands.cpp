#include "app/shell/shell_commands.hpp"

#include <chrono>
#include <thread>
#include <vector>

#include "app/bridge/events.hpp"
#include "app/replay/capture_control.hpp"
#include "app/replay/replay_state.hpp"
#include "app/replay/saving.hpp"
#include "app/settings/key_rules.hpp"
#include "app/shell/actions.hpp"
#include "app/shell/key_remap.hpp"
#include "app/shell/overlays.hpp"
#include "app/shell/settings_commit.hpp"
#include "app/shell/startup.hpp"
#include "app/shell/windows.hpp"

namespace quenda::app {
namespace {

// Between hiding the launcher and grabbing the screen, so the picture does not show it.
constexpr auto kLauncherFadeTime = std::chrono::milliseconds(120);

// Window work of a task runs on the main thread.
void on_main(App& app, std::function<void()> work) {
  app.shell().post(std::move(work));
}

void open_overlay_after_launcher(App& app, const std::string& mode) {
  std::this_thread::sleep_for(kLauncherFadeTime);
  if (app.hooks().open_capture_overlay) app.hooks().open_capture_overlay(mode, true);
}

Result<JsonText> launcher_action(App& app, const CommandCall& call) {
  auto action = call.required<std::string>("action");
  if (!action) return action.take_error();
  const std::string& id = *action;
  on_main(app, [&app] { hide_launcher_window(app); });
  CaptureApp* capture = app.capture();
  if (id == "toggle") {
    if (capture) toggle_replay(*capture);
  } else if (id == "save") {
    if (!capture) return Error("Instant Replay is off");
    auto saved = save_last_replay(*capture);
    if (!saved) return saved.take_error();
  } else if (id == "editor") {
    on_main(app, [&app] { edit_last_clip(app); });
  } else if (id == "clips" || id == "replay" || id == "keymap" || id == "settings") {
    on_main(app, [&app, id] {
      show_main_window(app);
      app.emit_to("main", events::main_navigate, value_reply(json::Value(id)));
    });
  } else if (id == "record") {
    toggle_recording_with_toast(app);
  } else if (id == "keys") {
    toggle_key_remap(app);
  } else if (id == "audio") {
    on_main(app, [&app] { toggle_mixer_action(app); });
  } else if (id == "shot") {
    open_overlay_after_launcher(app, app.state().settings().capture_mode);
  } else if (id == "screenrec") {
    open_overlay_after_launcher(app, "record");
  } else if (id == "displays") {
    start_displays_off(app);
  } else {
    toast(app, "neutral", "Coming soon", id + " is planned for a later version");
  }
  return null_reply();
}

Result<JsonText> set_key_remap(App& app, const CommandCall& call) {
  auto enabled = call.required<bool>("enabled");
  if (!enabled) return enabled.take_error();
  auto rules = call.required<std::vector<records::KeyRule>>("rules");
  if (!rules) return rules.take_error();
  commit_settings_with_toast(
      app, [on = *enabled, list = std::move(rules).value()](records::Settings& settings) {
        settings.key_remap_enabled = on;
        settings.key_remaps = list;
      });
  records::Settings stored = app.state().settings();
  if (KeyRemapper* remapper = app.key_remapper())
    remapper->install_key_remap(stored.key_remap_enabled, stored.key_remaps);
  if (CaptureApp* capture = app.capture()) emit_replay_state(*capture);
  return record_reply(stored);
}

}  // namespace

void clear_key_remap_pause(App& app) {
  if (KeyRemapper* remapper = app.key_remapper()) remapper->set_paused(false);
}

void register_shell_commands(App& app) {
  auto& bridge = app.bridge();
  bridge.add("quit", CommandKind::sync, [&app](const CommandCall&) -> Result<JsonText> {
    quit_app(app);
    return null_reply();
  });
  bridge.add("open_editor", CommandKind::task, [&app](const CommandCall& call) -> Result<JsonText> {
    auto path = call.optional<std::string>("path");
    if (!path) return path.take_error();
    on_main(app, [&app, path = *path] {
      if (path) {
        open_editor_window(app, *path);
      } else {
        edit_last_clip(app);
      }
    });
    return null_reply();
  });
  bridge.add("hide_launcher", CommandKind::sync, [&app](const CommandCall&) -> Result<JsonText> {
    hide_launcher_window(app);
    return null_reply();
  });
  bridge.add("hide_toast", CommandKind::sync, [&app](const CommandCall&) -> Result<JsonText> {
    hide_toast_window(app);
    return null_reply();
  });
  bridge.add("launcher_action", CommandKind::task,
             [&app](const CommandCall& call) { return launcher_action(app, call); });
  bridge.add("set_key_remap", CommandKind::sync,
             [&app](const CommandCall& call) { return set_key_remap(app, call); });
  bridge.add("key_remap_pause", CommandKind::sync,
             [&app](const CommandCall& call) -> Result<JsonText> {
               auto paused = call.required<bool>("paused");
               if (!paused) return paused.take_error();
               if (KeyRemapper* remapper = app.key_remapper()) remapper->set_paused(*paused);
               return null_reply();
             });
}

}  // namespace quenda::app
