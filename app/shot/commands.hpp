#pragma once

#include "app/shell/app.hpp"
#include "app/shot/overlay.hpp"

namespace quenda::shot {

// The screenshot and captures-folder commands: shot_take, shot_ready, shot_finish, shot_cancel,
// list_shots, copy_capture, delete_capture, open_shot, open_shot_folder, set_shot_prefs.
void register_shot_commands(app::App& app, Shots& shots);

// Makes the process's one overlay state, lends the shell its openings (tray, hotkeys,
// launcher) and registers the commands. Called once, before setup.
Shots& install_shots(app::App& app, ShotFacilities facilities);

// The Shots install_shots made.
Shots& process_shots();

}  // namespace quenda::shot
