/*
 * Registers the shell's commands on the bridge and carries them out. Each handler reads its
 * arguments first and returns the error before anything has changed. Sync commands touch windows
 * directly, whereas task commands pass window work to on_main. Settings changes go through the
 * shared commit, and the key remapper is then brought in line with what was stored.
 */
#include "app/shell/shell_commands.hpp"

#include <chrono>
#include <thread>
#include <vector>

#include "app/replay/capture_control.hpp"
#include "app/replay/replay_state.hpp"
#include "app/settings/key_rules.hpp"
#include "app/shell/hotkeys/actions.hpp"
#include "app/shell/key_remap/key_remap.hpp"
#include "app/shell/overlays/overlays.hpp"
#include "app/shell/settings_commit.hpp"
#include "app/shell/startup.hpp"
#include "app/shell/windows/windows.hpp"

namespace quenda::app {
namespace {

// Between hiding the launcher and grabbing the screen, so the picture does not show it.
constexpr auto kLauncherFadeTime = std::chrono::milliseconds(120);

// Window work of a task runs on the main thread.
void on_main(App& app, std::function<void()> work) {
  // Only queues the work: the caller goes on before it has run and learns nothing of its outcome.
  app.shell().post(std::move(work));
}

Result<JsonText> launcher_action(App& app, const CommandCall& call) {
  auto id = call.required<std::string>("action");
  if (!id) return id.take_error();
  // Queued before the action is looked up, so the launcher goes away for an unknown action too.
  on_main(app, [&app] { hide_launcher_window(app); });
  const Action* action = find_action(ActionSurface::launcher, *id);
  if (!action) {
    // An unknown action is no error to the page: the user sees a toast and the command replies
    // null.
    toast(app, "neutral", "Coming soon", *id + " is planned for a later version");
    return null_reply();
  }
  // Holds up this task only; the main thread must stay free meanwhile to carry out the queued
  // hide.
  if (action->grabs_screen) std::this_thread::sleep_for(kLauncherFadeTime);
  if (auto ran = run_on_task(app, *action); !ran) return ran.take_error();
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
  // Read back because sanitising may have changed the rules: the remapper and the reply must both
  // use the stored values, not the arguments. After a failed save these still hold the new rules,
  // so they take effect now.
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
  // The handlers keep a reference to the app, which must outlive the bridge's use of them.
  auto& bridge = app.bridge();
  bridge.add("quit", CommandKind::sync, [&app](const CommandCall&) -> Result<JsonText> {
    quit_app(app);
    return null_reply();
  });
  bridge.add("open_editor", CommandKind::task, [&app](const CommandCall& call) -> Result<JsonText> {
    auto path = call.optional<std::string>("path");
    if (!path) return path.take_error();
    // Copies the optional out of the result, since the work runs after this handler has returned.
    // Inside, a missing path means the last clip; it is not an error.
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
  // A task, as the action may sleep before a screen grab and would otherwise freeze the windows.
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
