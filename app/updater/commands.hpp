#pragma once

#include "app/bridge/bridge.hpp"
#include "app/updater/updater.hpp"

namespace quenda::updater {

// "update_state", "update_check", "update_download" and "update_install".
void register_updater_commands(app::CommandBridge& bridge, app::TaskRuntime& runtime,
                               Updater& updater);

}  // namespace quenda::updater
