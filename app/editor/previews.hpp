#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/editor/editor.hpp"
#include "common/error.hpp"
#include "common/json/value.hpp"

namespace quenda::editor {

// A video file of the clip the web view can play: the clip itself (MP4, MOV), a copy of its
// first video stream in MP4, or a re-encoded proxy at most 1280 wide and 30 fps; all without
// sound. Nothing when no copy could be made.
std::optional<std::string> make_preview_copy(Editor& editor, std::string_view path,
                                             bool force_proxy);

// One file per audio track of the clip, copied out of it into the cache; the empty text for a
// track that could not be copied. Empty when the clip cannot be probed.
std::vector<std::string> extract_audio_stems(Editor& editor, std::string_view path);

// The editor's load result {"meta", "path", "probe", "size", "stems", "video"}, or "Could not
// read this clip". The stems are copied on a thread of their own beside the preview copy.
Result<json::Value> load_editor_clip(Editor& editor, std::string_view path, bool force_proxy);

}  // namespace quenda::editor
