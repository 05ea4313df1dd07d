#pragma once

#include "app/settings/settings.hpp"
#include "app/shell/app.hpp"

namespace quenda::app {

// get_state, set_settings and set_capture_prefs.
void register_state_commands(App& app);

// The snapshot every window reads when it starts; keys sorted at every level.
json::Value state_snapshot(App& app);

// The keys other commands own: `settings` gets them from `owner`.
void keep_owned_keys(records::Settings& settings, const records::Settings& owner);

}  // namespace quenda::app
