#pragma once

#include "app/shell/app.hpp"

namespace quenda::app {

// The shell's own commands: quit, get_state, hide_launcher, hide_toast.
void register_shell_commands(App& app);

// The state snapshot of get_state from the parts the program has: "settings", "caps", "devices".
JsonText state_snapshot(App& app);

}  // namespace quenda::app
