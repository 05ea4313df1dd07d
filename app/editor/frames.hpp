#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/editor/editor.hpp"

namespace quenda::editor {

// One frame of the input at `seconds` as a JPEG `width` pixels wide; true when the destination
// exists afterwards, made now or before.
bool grab_frame_jpeg(Editor& editor, std::string_view input, double seconds, std::uint32_t width,
                     const std::filesystem::path& destination);

// The clip tile's picture (320 wide, at a fifth of the clip, at most 5 s in).
std::optional<std::filesystem::path> make_thumbnail(Editor& editor, std::string_view clip);

// `count` frames 240 wide from the middles of equal slices of the clip, grabbed on three
// threads; every frame's path in index order, made or not.
std::vector<std::filesystem::path> make_filmstrip(Editor& editor, std::string_view clip,
                                                  std::uint64_t count);

// The keyframe times of ffprobe's "pts_time,flags" lines, ascending, relative to the first.
std::vector<double> keyframes_from_packets(std::string_view lines);

// The keyframe times of the clip's first video stream, the first at 0; cached per clip state.
std::vector<double> read_keyframes(Editor& editor, std::string_view clip);

}  // namespace quenda::editor
