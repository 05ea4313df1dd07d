#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/editor/editor.hpp"

namespace quenda::editor {

// Per bucket of equal slices of the samples, the square root of its loudest magnitude relative
// to full scale; 0 for a bucket past the samples.
std::vector<float> peaks_from_samples(std::span<const std::int16_t> samples, std::uint64_t buckets);

// The peaks as a JSON array, each in the shortest form that reads back as the same float.
std::string peaks_json(const std::vector<float>& peaks);

// The waveform of one audio track: decoded at 8 kHz mono from its stem when there is one, else
// from the clip, and cached per clip state, track and bucket count. Empty when FFmpeg cannot
// start; zeros (not cached) when nothing was decoded.
std::vector<float> compute_peaks(Editor& editor, std::string_view clip, std::uint64_t track,
                                 std::uint64_t buckets);

}  // namespace quenda::editor
