#pragma once

// The tray icon "main": its menu, its two handlers and the refresh from the replay state.

#include <string>
#include <vector>

#include "app/shell/app.hpp"
#include "common/error.hpp"
#include "common/json/value.hpp"

namespace quenda::app {

// The eleven items and the separator, in display order, with their texts at creation.
std::vector<platform::TrayMenuEntry> tray_menu();

// Builds the icon and fills the slot of the items that change.
Result<void> build_tray(App& app);

void on_tray_menu(App& app, const std::string& item_id);
void on_tray_icon(App& app, platform::TrayIconEvent event);

// From any thread: the main thread refreshes the tray from this replay state.
void schedule_update_tray(App& app, const json::Value& replay_state);
// On the main thread.
void update_tray(App& app, const json::Value& replay_state);

// The tooltip for a replay state, the settings and the Voice Studio state.
std::string tray_tooltip(const json::Value& replay_state, const records::Settings& settings,
                         const json::Value& voice_state, bool screen_recording);

}  // namespace quenda::app
