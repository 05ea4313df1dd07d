#pragma once

#include <string>
#include <vector>

#include "app/settings/settings.hpp"
#include "common/json/value.hpp"

namespace quenda::records {

// The capture engine's configuration object of these settings: the 20 capture members, copied as
// they are. "mode" is never sent; the engine takes its own default for it.
json::Value engine_config(const Settings& settings);

// The titles of a new clip's audio tracks, in the order the engine records them.
std::vector<std::string> audio_track_titles(const Settings& settings);

}  // namespace quenda::records
