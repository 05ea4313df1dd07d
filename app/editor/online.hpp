#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/editor/editor.hpp"
#include "app/editor/runner.hpp"
#include "common/error.hpp"

namespace quenda::editor {

// A chat service's attachment size cap.
struct OnlineTarget {
  std::string_view id;
  std::string_view label;
  std::uint64_t cap;
};

inline constexpr OnlineTarget online_targets[] = {
    {"discord", "Discord", 10'000'000},
    {"messenger", "Messenger", 25'000'000},
    {"nitro", "Nitro Basic", 50'000'000},
};

// The target whose id is exactly `id`; nothing otherwise.
std::optional<OnlineTarget> online_target(std::string_view id);

// What one stretch of a clip needs to be encoded for a chat service.
struct OnlineEncode {
  std::string input;
  double start = 0;
  // Raised to 0.25 s when shorter.
  double length = 0;
  // Reads the audio of input 0 and ends in "[aout]"; none for a file without sound.
  std::optional<std::string> audio_graph;
  std::uint64_t cap = 0;
  std::string label;
  std::filesystem::path output;
};

// Re-encodes to an H.264 MP4 under the cap, lowering the rate over at most four passes, with
// the first encoder of the hardware-to-software ladder that works here. The progress gets each
// attempt's fractions and 1.0 before the file takes its name.
Result<void> encode_for_online(Editor& editor, const OnlineEncode& encode,
                               const Progress& progress);

}  // namespace quenda::editor
