#pragma once

// Turning captured video into clips: saving the replay buffer and game recordings, filed in the
// clip library, with the last clip, toasts and "library://changed".

#include <cstdint>
#include <string>
#include <string_view>

#include "app/replay/capture_app.hpp"
#include "common/error.hpp"
#include "common/json/value.hpp"

namespace quenda::app {

// Saves the replay buffer, one save at a time: {"game", "path"} of the filed clip.
Result<json::Value> save_last_replay(CaptureApp& app);
// Stops a running game recording ({"path"} of the filed file, empty when none), or starts one
// (the engine's "record.start" reply); one change at a time.
Result<json::Value> toggle_recording(CaptureApp& app);
// Starts the engine when needed, then a recording.
Result<json::Value> start_engine_recording(CaptureApp& app);
// Files a finished recording; its final path, or empty when there is no file to file.
std::string finish_recording(CaptureApp& app, const json::Value& path, const json::Value& game,
                             const json::Value& apps, std::string_view title);
// After the engine ended a recording by itself: the engine ran only for it when Instant Replay
// is off.
void after_recording_ended(CaptureApp& app);

// "488 KB", "1 MB", "2.79 GB".
std::string format_clip_size(std::uint64_t bytes);

}  // namespace quenda::app
