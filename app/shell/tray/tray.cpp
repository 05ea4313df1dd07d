/*
 * Builds the tray icon and keeps its menu and tooltip in step with the app. The menu comes from
 * the shared table of actions, and a click is looked up in that table again by its id and run.
 * Replay changes arrive through schedule_update_tray, which moves the refresh to the main thread,
 * where update_tray reads the other state and rewrites the items. The icon lives in a slot guarded
 * by tray_mutex, so build_tray must have filled it before a refresh has any effect.
 */
#include "app/shell/tray/tray.hpp"

#include "app/replay/capture_control.hpp"
#include "app/replay/json_members.hpp"
#include "app/shell/hotkeys/actions.hpp"
#include "app/shell/overlays/overlays.hpp"
#include "app/shell/windows/windows.hpp"

namespace quenda::app {
namespace {

constexpr char kMiddleDot[] = " \u00b7 ";

// A missing state, or one that is not a string, counts as "disabled".
std::string replay_state_name(const json::Value& replay_state) {
  const json::Value* state = replay_state.find("state");
  return state && state->is_string() ? state->as_string() : "disabled";
}

// The port's function may be unset, and then no screen recording is reported.
bool screen_recording(App& app) {
  auto& active = app.ports().screen_recorder.active;
  return active && active();
}

// Text that does not parse as a hotkey gives no accelerator instead of an error.
std::optional<platform::Hotkey> accelerator(const std::string& text) {
  auto parsed = platform::parse_hotkey(text);
  return parsed ? std::optional<platform::Hotkey>(*parsed) : std::nullopt;
}

}  // namespace

// Actions without a tray id are left out. A separator is an entry with empty id and text, placed
// before the action that asks for it.
std::vector<platform::TrayMenuEntry> tray_menu() {
  std::vector<platform::TrayMenuEntry> menu;
  for (const Action& action : actions()) {
    if (!action.tray.id) continue;
    if (action.tray.separated) menu.push_back({"", ""});
    menu.push_back({action.tray.id, action.tray.text});
  }
  return menu;
}

Result<void> build_tray(App& app) {
  DesktopServices* desktop = app.desktop();
  // Without desktop services there is no tray, and that counts as success.
  if (!desktop) return {};
  platform::TrayIconSpec spec;
  spec.id = "main";
  spec.tooltip = "Quenda";
  spec.menu = tray_menu();
  // Both handlers keep a reference to the app, so the app must outlive the icon.
  spec.on_menu = [&app](const std::string& id) { on_tray_menu(app, id); };
  spec.on_icon = [&app](platform::TrayIconEvent event) { on_tray_icon(app, event); };
  auto icon = desktop->tray.create(std::move(spec));
  if (!icon) return icon.take_error();
  std::lock_guard lock(app.slots().tray_mutex);
  app.slots().tray = std::move(icon).value();
  return {};
}

void on_tray_menu(App& app, const std::string& id) {
  // An id that matches no tray action is ignored.
  if (const Action* action = find_action(ActionSurface::tray, id)) run_on_main(app, *action);
}

void on_tray_icon(App& app, platform::TrayIconEvent event) {
  if (event == platform::TrayIconEvent::left_release ||
      event == platform::TrayIconEvent::left_double_click) {
    show_main_window(app);
  }
}

void schedule_update_tray(App& app, const json::Value& replay_state) {
  // The replay state is copied into the task, because the caller's value may be gone when the main
  // thread runs it.
  app.shell().post([&app, replay_state] { update_tray(app, replay_state); });
}

// Joins the parts that apply with middle dots, voice first. Muted voice during a recording with
// replay off gives "Quenda · Voice muted · Recording"; with no parts the text ends in "Idle".
std::string tray_tooltip(const json::Value& replay_state, const records::Settings& settings,
                         const json::Value& voice, bool screen_recording) {
  std::vector<std::string> parts;
  if (text_member(voice, "state") == "active")
    parts.push_back(settings.voice.muted ? "Voice muted" : "Voice Studio on");
  const std::string state = replay_state_name(replay_state);
  // An error or a recovery replaces the replay and recording parts, but the voice part stays.
  if (state == "error") {
    parts.push_back("Capture error");
  } else if (state == "recovering") {
    parts.push_back("Recovering capture");
  } else {
    if (state == "active" && settings.replay_enabled)
      parts.push_back("Replay on" + std::string(kMiddleDot) +
                      format_buffer_length(settings.buffer_seconds) + " buffer");
    if (json::holds_true(replay_state, "recording")) parts.push_back("Recording");
    if (screen_recording) parts.push_back("Recording the screen");
  }
  if (parts.empty()) return std::string("Quenda") + kMiddleDot + "Idle";
  std::string tooltip = "Quenda";
  for (const auto& part : parts)
    tooltip += kMiddleDot + part;
  return tooltip;
}

// Gathers the settings, voice and recorder state before taking the lock, so tray_mutex is held
// only while the icon itself is changed.
void update_tray(App& app, const json::Value& replay_state) {
  records::Settings settings = app.state().settings();
  // Saving needs both a running replay and the setting switched on, so the item is disabled as
  // soon as either is missing.
  const bool replay_on = replay_state_name(replay_state) == "active" && settings.replay_enabled;
  const bool recording = json::holds_true(replay_state, "recording");
  json::Value voice = voice_state(app.ports());
  const bool screen = screen_recording(app);
  std::lock_guard lock(app.slots().tray_mutex);
  platform::TrayIcon* icon = app.slots().tray.get();
  // The slot is empty before build_tray succeeds, and a refresh then does nothing.
  if (!icon) return;
  icon->set_tooltip(tray_tooltip(replay_state, settings, voice, screen));
  (void)icon->set_item_text(
      "toggle", settings.replay_enabled ? "Turn Instant Replay off" : "Turn Instant Replay on");
  (void)icon->set_item_enabled("save", replay_on);
  (void)icon->set_item_text("record", recording ? "Stop recording" : "Start recording");
  (void)icon->set_item_text(
      "keys", settings.key_remap_enabled ? "Turn Key Remap off" : "Turn Key Remap on");
  (void)icon->set_item_text("voice", json::holds_true(voice, "enabled") ? "Turn Voice Studio off"
                                                                        : "Turn Voice Studio on");
  (void)icon->set_item_accelerator("save", accelerator(settings.hotkey_save));
  (void)icon->set_item_accelerator("toggle", accelerator(settings.hotkey_toggle));
  (void)icon->set_item_accelerator("record", accelerator(settings.hotkey_record));
  (void)icon->set_item_text("screen", screen ? "Stop screen recording" : "Record the screen\u2026");
  (void)icon->set_item_accelerator("screen", accelerator(settings.hotkey_rec_screen));
}

}  // namespace quenda::app
