#pragma once

#include <string_view>

namespace quenda::app::events {

// Every event the backend sends to the pages: an area and a topic joined by "://".
// Sent to every window.
inline constexpr std::string_view settings = "app://settings";
inline constexpr std::string_view caps = "app://caps";
inline constexpr std::string_view replay_state = "replay://state";
inline constexpr std::string_view replay_status = "replay://status";
inline constexpr std::string_view rec_state = "rec://state";
inline constexpr std::string_view rec_progress = "rec://progress";
inline constexpr std::string_view library_changed = "library://changed";
inline constexpr std::string_view shots_changed = "shots://changed";
inline constexpr std::string_view export_progress = "export://progress";
inline constexpr std::string_view highlights_progress = "highlights://progress";
inline constexpr std::string_view editor_open = "editor://open";
inline constexpr std::string_view voice_state = "voice://state";
inline constexpr std::string_view voice_meters = "voice://meters";
inline constexpr std::string_view mixer_state = "mixer://state";
inline constexpr std::string_view voicecmd_state = "voicecmd://state";
inline constexpr std::string_view update_state = "update://state";
// Sent to one window, named beside each.
inline constexpr std::string_view recframe_area = "recframe://area";        // "recframe"
inline constexpr std::string_view editor_close = "editor://close";          // "editor"
inline constexpr std::string_view launcher_open = "launcher://open";        // "launcher"
inline constexpr std::string_view launcher_release = "launcher://release";  // "launcher"
inline constexpr std::string_view launcher_close = "launcher://close";      // "launcher"
inline constexpr std::string_view hud_toast = "hud://toast";                // "hud"
inline constexpr std::string_view indicator_state = "indicator://state";    // "indicator"
inline constexpr std::string_view indicator_saved = "indicator://saved";    // "indicator"
inline constexpr std::string_view shot_open = "shot://open";                // "shot"
inline constexpr std::string_view shot_cancel = "shot://cancel";            // "shot"
inline constexpr std::string_view main_navigate = "main://navigate";        // "main"

}  // namespace quenda::app::events
