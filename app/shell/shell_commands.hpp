#pragma once

#include "app/shell/app.hpp"

namespace quenda::app {

// quit, open_editor, hide_launcher, hide_toast, launcher_action, set_key_remap and
// key_remap_pause.
void register_shell_commands(App& app);

// Every remap works again: the Key Remap page that paused it to pick a key is gone or reloading.
void clear_key_remap_pause(App& app);

}  // namespace quenda::app
