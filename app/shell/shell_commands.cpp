#include "app/shell/shell_commands.hpp"

#include "app/shell/startup.hpp"
#include "app/shell/windows.hpp"
#include "common/json/write.hpp"

namespace quenda::app {

JsonText state_snapshot(App& app) {
  AppState& state = app.state();
  records::Settings settings = state.settings();
  json::Value caps, devices;
  {
    std::lock_guard lock(state.caps_mutex);
    caps = state.caps_cache;
  }
  {
    std::lock_guard lock(state.devices_mutex);
    devices = state.devices_cache;
  }
  // Keys in alphabetical order; the settings record keeps its own declared order.
  std::string out = "{\"caps\":";
  json::write_compact(caps, out);
  out += ",\"devices\":";
  json::write_compact(devices, out);
  out += ",\"settings\":";
  record::write_compact(settings, out);
  out += "}";
  return JsonText{std::move(out)};
}

void register_shell_commands(App& app) {
  auto& bridge = app.bridge();
  bridge.add("quit", CommandKind::sync, [&app](const CommandCall&) -> Result<JsonText> {
    quit_app(app);
    return null_reply();
  });
  bridge.add("get_state", CommandKind::sync,
             [&app](const CommandCall&) -> Result<JsonText> { return state_snapshot(app); });
  bridge.add("hide_launcher", CommandKind::sync, [&app](const CommandCall&) -> Result<JsonText> {
    hide_launcher_window(app);
    return null_reply();
  });
  bridge.add("hide_toast", CommandKind::sync, [&app](const CommandCall&) -> Result<JsonText> {
    hide_toast_window(app);
    return null_reply();
  });
}

}  // namespace quenda::app
