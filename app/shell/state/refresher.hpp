#pragma once

// The once-a-second state refresher and the audio settings sync it runs on a change.

#include <string>

#include "app/shell/app.hpp"

namespace quenda::app {

// Seven parts joined by "|": the PC cable's playback id, the default recording id, the Voice
// Studio state, the replay state, the default playback id, the voice recording device and the
// voice input device. Only compared, never shown.
std::string state_fingerprint(App& app);

// One pass of the refresher: syncs when the fingerprint differs from `previous`, which then
// takes the new one. True when it synced.
bool refresh_once(App& app, std::string& previous);

// Starts the refresher thread; it runs for the life of the process.
void start_state_refresher(App& app);

// Hands the current settings to the mixer and to clip by voice; a mixer that changed its
// configuration has the change saved and announced.
void sync_audio_settings(App& app);

}  // namespace quenda::app
