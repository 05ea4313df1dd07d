#pragma once

// The small actions the hotkeys, the tray and the launcher share.

#include "app/shell/app.hpp"

namespace quenda::app {

// Starts or stops a game recording; a refusal or failure becomes a "Recording" toast.
void toggle_recording_with_toast(App& app);
// Opens the last clip in the editor, else the newest clip of the output folder, else toasts.
void edit_last_clip(App& app);
// Flips the audio mixer, or sends the user to the Audio page when it has nothing to play on.
void toggle_mixer_action(App& app);
// Flips the key remapper, saves the switch, installs the rules and says so in a toast.
void toggle_key_remap(App& app);

}  // namespace quenda::app
