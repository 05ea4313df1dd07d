#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/shell/app.hpp"
#include "app/updater/updater.hpp"

namespace quenda::updater {

// The update address this build was made with (the signer's public key is built in).
UpdateEndpoint built_in_endpoint();

// The endpoint given on a command line as "--update-url URL", "--update-key HEX" and
// "--update-ca FILE", over the built-in values.
UpdateEndpoint endpoint_from_arguments(const std::vector<std::string>& args);

// Update-helper mode over the real system, before anything else starts: the exit code, or
// nothing for an ordinary start.
std::optional<int> run_update_helper_mode(const std::vector<std::string>& args);

// At an ordinary start, before anything else: finishes or rolls back a swap that was stopped
// part way, leaving its outcome for the update thread to report.
void recover_interrupted_update();

// Makes the process's one updater over the real system and registers its commands. Called once,
// before setup.
Updater& install_updater(app::App& app, UpdateEndpoint endpoint);

// Starts the update thread (detached, for the life of the process).
void spawn_update_thread(Updater& updater);

}  // namespace quenda::updater
